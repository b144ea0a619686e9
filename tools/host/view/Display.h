#ifndef QUORLIN_HOST_VIEW_DISPLAY_H
#define QUORLIN_HOST_VIEW_DISPLAY_H

#include "tools/host/view/LiveView.h"
#include "tools/host/view/Terminal.h"
#include "tools/host/screen/ValueFormat.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <memory>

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
    /** A write of it that no read has confirmed yet ("writing 5", "written 5, not read back",
     *  "write 5 given up"); empty when none. */
    QString mark;
    bool Known() const { return seenWords == (1u << words) - 1; }
    QString Name() const { return type + QString::number(typedAddress); }
};

/** What a never-read value shows: a dash, never a number the PLC did not give. */
QString NeverRead();

/** The counters of the status line. */
struct Status {
    qint64 elapsedMs = 0;
    int scans = 0;
    double framesPerSecond = 0;
    qint64 scanTimeMs = -1;
    int retries = 0;
    int giveUps = 0;
    int scanDone = 0;
    bool lineUp = true;
    QString stations;      ///< each station's state when stations can be taken off scan
    int scansWanted = 0;   ///< --scans, 0 for none: the status shows how far the run is
    qint64 durationMs = 0; ///< --duration, 0 for none
    QString late;          ///< how late the PLC answers, once it was seen answering late
    QString timeouts;      ///< each station's reply timeout and turnarounds
};

QString StatusText(const Status& s);

/** How the live view shows values: as the screen has them, or all in one way. */
enum class ViewFormat { Screen, Unsigned, Signed, Hex };
/** The format named "screen", "unsigned" ("dec"), "signed" or "hex", or the first letter of
 *  one; false for any other name. */
bool ViewFormatFromName(const QString& name, ViewFormat& format);
QString ViewFormatName(ViewFormat format);

/** "1234 0x04D2" style value columns, fixed width: the value in the row's format, then the
 *  register's bits in hex; in another view than the screen's, the value in that view alone
 *  (a pair of registers as one 32-bit value). Dashes while it was never read. */
QString ValueText(const Row& row, ViewFormat view = ViewFormat::Screen);
QString AgeText(const Row& row, qint64 nowMs);

/** The host's output. On a terminal the live view fills the screen (rows paged and filtered,
 *  the status line, the latest events, a command line for typed commands); otherwise values are
 *  printed as lines when they change, with a status line now and then, so that a log or a test
 *  can follow. */
class Display {
  public:
    Display(FILE* out, bool terminal, const QString& title);
    ~Display();
    bool Terminal() const { return terminal; }
    /** What typed writes and a typed quit do; the view handles its own format changes. */
    void SetCommands(const ViewCommands& commands);
    /** Reads the keys typed since the last call and redraws at once when they change what is
     *  shown. Cheap when nothing was typed: call it on every turn of the poll loop. */
    void Poll();
    /** A message with a timestamp: a write's outcome, the line going or coming back. */
    void Event(const QString& text);
    /** A trace line; traces always scroll (no table on screen then). */
    void Trace(const QString& text);
    void Refresh(const QVector<Row>& rows, const Status& status);
    /** The final table (plain mode) and the summary lines. */
    void Finish(const QVector<Row>& rows, const Status& status, const QStringList& summary);

    /** A line as it is, at once (before the table is first drawn). */
    void Print(const QString& line);

  private:
    bool OpenScreen();
    void Draw();
    QString TableLine(const Row& row, qint64 nowMs) const;
    QString ChangeFormat(const QString& name);

    FILE* out;
    bool terminal;
    QString title;
    std::unique_ptr<::quorlin::host::Terminal> screen;
    LiveView view;
    ViewFormat format = ViewFormat::Screen;
    QVector<Row> shownRows;
    Status shownStatus;
    QVector<quint32> printed;
    QVector<bool> printedOnce;
    qint64 lastStatusMs = -1000000;
};

/** Wall-clock time for trace and event lines, "12:34:56.789". */
QString Timestamp();

} // namespace quorlin::host

#endif
