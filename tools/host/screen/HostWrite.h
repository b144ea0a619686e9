#ifndef QUORLIN_HOST_SCREEN_HOSTWRITE_H
#define QUORLIN_HOST_SCREEN_HOSTWRITE_H

#include "tools/host/screen/ScreenFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace quorlin::host {

struct Row;

/** One host write from the command line, "TYPEADDR[@STATION]=VALUE". */
struct HostWrite {
    QString text;         ///< as given
    QString type;         ///< register type text
    int typedAddress = 0; ///< as typed (DRC: 200..255)
    int address = 0;      ///< the driver's address (DRC: index 0..55)
    int station = 1;
    qint64 value = 0; ///< as given, possibly negative
    QByteArray bytes; ///< the value in SetRegisterData's layout
    int count = 1;    ///< SetRegisterData's count: 1 point, 1 register or 2 DRC words
    /** The value as the PLC holds it: 0/1, 16 or 32 bits. */
    quint32 Stored() const;
};

/** Parses one write, "TYPEADDR[@STATION]=VALUE" or "TYPEADDR=VALUE@STATION". Y, M and S take 0
 *  or 1; R, D, F, TR and CR a 16-bit value (-32768..65535), DRC a 32-bit one; decimal or 0x
 *  hex. Returns false with a message that names the problem when the text is not a write the
 *  PLC can take; the message starts with `source` (the option, or nothing for a typed write)
 *  and the text. */
bool ParseWrite(const QString& text, const AddressCheck& check, int defaultStation,
                bool multiStation, HostWrite& out, QString& error, const char* source = "--write");

/** A typed write of a number with a fraction ("D20=1.5") to a row the screen shows as float
 *  or float-swap: the writes of its two registers with the float's words in the row's order
 *  ("D20=0x0000", "D21=0x3FC0"), into `writes`. False, `writes` untouched, when `text` is no
 *  such write: a whole number or any other text is parsed as a write of one register. */
bool FloatWriteTexts(const QString& text, const QVector<Row>& rows, int defaultStation,
                     QStringList& writes);

} // namespace quorlin::host

#endif
