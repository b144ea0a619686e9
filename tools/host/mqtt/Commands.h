#ifndef QUORLIN_HOST_MQTT_COMMANDS_H
#define QUORLIN_HOST_MQTT_COMMANDS_H

#include "tools/host/screen/ScreenTable.h"

#include <QByteArray>
#include <QString>

namespace quorlin::host::mqtt {

/** A command payload's size limit when none is given. */
constexpr int kMaxCommandBytes = 1024;
/** Characters an id may take: it comes back in every answer. */
constexpr int kMaxIdChars = 128;

/** One write asked for on a set topic. */
struct Command {
    QString value; ///< a number as sent ("5", "-3", "0x1F", "1.5"), "true" or "false"
    QString id;    ///< the sender's id, to be given back; may be empty
    QString error; ///< why the payload is no command, ready for "refused: ..."; empty when fine
};

/** A command payload: a plain value ("5", "-3", "0x1F", "1.5", "true"/"false", "on"/"off") or a
 *  JSON object {"v": number|true/false|text, "id": text|number}, other keys ignored. A payload
 *  that is empty, longer than `maxBytes`, not UTF-8, JSON that is not an object, without "v",
 *  or with a value or id of the wrong kind gives `error`; an id read before the fault is kept, so
 *  that the refusal can still be answered under it. "on" and "off" become "true" and "false". */
Command ParseCommand(const QByteArray& payload, int maxBytes = kMaxCommandBytes);

/** The value text the host's write path ("TYPEADDR@STATION=VALUE") takes to write `c` to `row`:
 *  "0"/"1" for points, a whole number in the range of the row's width and view for registers,
 *  the bits of the single-precision number for a float view of a DRC register. Empty with a
 *  short reason in `why` when `c` has an error or its value does not fit the row. */
QString CommandValueFor(const Row& row, const Command& c, QString& why);

} // namespace quorlin::host::mqtt

#endif
