#ifndef QUORLIN_HOST_SCREEN_SCREENTABLE_H
#define QUORLIN_HOST_SCREEN_SCREENTABLE_H

#include "tools/host/loader/DriverLoader.h"
#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ScreenFile.h"
#include "tools/host/screen/ValueFormat.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <QVector>

namespace quorlin::host {

/** One row of the live table: one point or register of the screen, or the pair of registers
 *  that a two-word view shows as one value. */
struct Row {
    QString type;
    int typedAddress = 0;
    int station = 1;
    int width = 16; ///< 1 for points, 16 or 32 bits
    int words = 1;  ///< registers the value takes: 2 for the two-word views
    ValueFormat format = ValueFormat::Unsigned;
    QString tag; ///< the screen's name for it, may be empty
    /** What the PLC said in the last accepted reply that covered it, as GetRegisterData gave it
     *  right after that reply; for two words the lower address's register in the low half.
     *  Valid once `known`. */
    quint32 value = 0;
    unsigned seenWords = 0;   ///< bit per register: a reply covered it
    qint64 lastUpdateMs = -1; ///< when a reply last covered it, -1 never
    int updates = 0;          ///< accepted replies that covered it
    int readsGivenUp = 0;     ///< reads of it that the driver gave up
    /** A write of it that no read has confirmed yet ("writing 5", "written 5, not read back",
     *  "write 5 given up"); empty when none. */
    QString mark;
    bool Known() const { return seenWords == (1u << words) - 1; }
    QString Name() const { return type + QString::number(typedAddress); }
};

/** The table the user watches: a row for each point or register of the screen, filled only from
 *  replies the driver accepted, with the writes that no read has confirmed yet marked beside
 *  their rows. The live view, the plain output and the report read it; the poll loop fills it. */
class ScreenTable {
  public:
    /** A row for each value the screen shows; the same register in the same view is one row,
     *  whichever lines name it. */
    explicit ScreenTable(const QList<ScreenVar>& vars);

    const QVector<Row>& Rows() const { return rows; }
    /** Right after DataCom accepted the answer to the read `request`: the rows it covered take
     *  the driver's copy of their registers, which is then what the PLC just said. Returns the
     *  rows it covered. */
    QVector<int> TakeValues(const DriverApi& api, const QByteArray& request, qint64 nowMs);
    /** The driver gave the read `request` up: the rows it covers were asked for in vain. */
    void ReadGivenUp(const QByteArray& request);
    /** The rows no reply covered, "D100", or "D100@2" when the screen has several stations;
     *  `givenUpOnly`: only those whose read was given up, not those never asked for. */
    QStringList NeverRead(bool givenUpOnly) const;
    /** Per station of the screen, when a reply last covered one of its rows; -1: never. */
    QMap<int, qint64> NewestValues() const;
    /** Marks the rows that show the register `write` went to; `mark` has a %1 for the value. */
    void MarkWrite(const HostWrite& write, const QString& mark);
    /** The report's "variables". */
    QJsonArray Report() const;

  private:
    /** Each row the read `request` covers, with the bits of its registers it covers. */
    QMap<int, unsigned> Covered(const QByteArray& request) const;

    QVector<Row> rows;
    QMultiHash<QString, int> rowsOfRegister; ///< "D100@1" -> the rows that show it
};

} // namespace quorlin::host

#endif
