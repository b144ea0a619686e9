// Broker command payloads as anyone on the broker may send them, and the value each kind of row
// would be written with.
#include "FuzzInput.h"

#include "tools/common/Numbers.h"
#include "tools/host/mqtt/Commands.h"

#include <limits>

namespace {

using quorlin::host::Row;
using quorlin::host::ValueFormat;

Row MakeRow(const char* type, int address, int width, ValueFormat format, int words = 1) {
    Row r;
    r.type = QString::fromLatin1(type);
    r.typedAddress = address;
    r.width = width;
    r.format = format;
    r.words = words;
    return r;
}

const Row kRows[] = {
    MakeRow("M", 12, 1, ValueFormat::Unsigned),     MakeRow("X", 0, 1, ValueFormat::Unsigned),
    MakeRow("D", 100, 16, ValueFormat::Unsigned),   MakeRow("D", 101, 16, ValueFormat::Signed),
    MakeRow("F", 2, 16, ValueFormat::Hex),          MakeRow("D", 10, 16, ValueFormat::U32, 2),
    MakeRow("DRC", 200, 32, ValueFormat::Unsigned), MakeRow("DRC", 201, 32, ValueFormat::Signed),
    MakeRow("DRC", 202, 32, ValueFormat::Float),
};

// The first byte picks the size limit: the default, a small one, none at all and a large one.
constexpr int kLimits[] = {quorlin::host::mqtt::kMaxCommandBytes, 16, 0, 8192};

/** What the write path takes: "0"/"1" for points, otherwise a whole number in the range of the
 *  register's width. */
void CheckWriteValue(const Row& row, const QString& write) {
    qint64 v = 0;
    fuzz::Require(quorlin::tools::ParseValue(write, v), "a write value is a number");
    if (row.width == 1) {
        fuzz::Require(write == QLatin1String("0") || write == QLatin1String("1"), "points 0 or 1");
    } else if (row.width == 16) {
        fuzz::Require(v >= -32768 && v <= 65535, "a 16-bit value in range");
    } else {
        fuzz::Require(v >= std::numeric_limits<qint32>::min() &&
                          v <= std::numeric_limits<quint32>::max(),
                      "a 32-bit value in range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int limit = kLimits[in.Byte() % 4];
    const QByteArray payload = in.Bytes(in.left());
    const quorlin::host::mqtt::Command c = quorlin::host::mqtt::ParseCommand(payload, limit);
    fuzz::Require(c.error.isEmpty() != c.value.isEmpty(), "a value or an error, not both");
    fuzz::Require(payload.size() <= limit || !c.error.isEmpty(), "the size limit holds");
    fuzz::Require(c.id.size() <= quorlin::host::mqtt::kMaxIdChars || !c.error.isEmpty(),
                  "ids are bounded");
    for (const Row& row : kRows) {
        QString why;
        const QString write = quorlin::host::mqtt::CommandValueFor(row, c, why);
        fuzz::Require(write.isEmpty() != why.isEmpty(), "a write value or a reason");
        if (!write.isEmpty()) CheckWriteValue(row, write);
    }
    return 0;
}
