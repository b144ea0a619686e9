#ifndef QUORLIN_TESTS_HOST_MQTT_MQTTTESTSUPPORT_H
#define QUORLIN_TESTS_HOST_MQTT_MQTTTESTSUPPORT_H

// What the tests of the broker rules share: rows as the screen table makes them.
#include "tools/host/screen/ScreenTable.h"

#include "protocol/RegisterTypes.h"

#include <QString>

namespace quorlin::host::mqtt::test {

inline QString L(const char* text) {
    return QString::fromUtf8(text);
}

/** A row of `type` at `address` ("D", 100), its width from the type, the words from the
 *  format; not known until Known is called. */
inline Row MakeRow(const char* type, int address, const char* tag = "", int station = 1,
                   ValueFormat format = ValueFormat::Unsigned) {
    Row r;
    r.type = QString::fromLatin1(type);
    r.typedAddress = address;
    r.station = station;
    r.width = ValueWidth(RegTypeFromText(r.type));
    r.words = FormatRegisters(format, r.width);
    r.format = format;
    r.tag = L(tag);
    return r;
}

/** `row` as a reply that covered it leaves it. */
inline Row Known(Row row, quint32 value) {
    row.value = value;
    row.seenWords = (1u << row.words) - 1;
    row.lastUpdateMs = 1000;
    row.updates = 1;
    return row;
}

} // namespace quorlin::host::mqtt::test

#endif
