// The host's --read and --write parsers on arbitrary texts, one a line: what they take is a
// variable or a write the driver can take, what they refuse gets one line.
#include "FuzzTools.h"

#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ScreenFile.h"

#include <QStringList>

#include <limits>

using namespace quorlin::host;

namespace {

// A refusal ends the check once its message has proved to be one line; the fields of `v` are held
// to their ranges only after an acceptance.
void Read(const QString& text, const quorlin::host::AddressCheck& check, bool multi) {
    ScreenVar v;
    QString error;
    if (!ParseRead(text, check, 1, multi, v, error)) {
        fuzz::RequireOneLine(error, text);
        return;
    }
    fuzz::Require(v.count >= 1 && v.count <= 10000, "a count out of range", text);
    fuzz::Require(v.station >= 0 && v.station <= 255, "a station out of range", text);
    // Without multi an accepted text must leave the station at 1, whatever station it spells out.
    fuzz::Require(multi || v.station == 1, "another station without multi", text);
    fuzz::Require(v.address >= 0, "a negative address", text);
}

void Write(const QString& text, const quorlin::host::AddressCheck& check, bool multi) {
    HostWrite w;
    QString error;
    if (!ParseWrite(text, check, 1, multi, w, error)) {
        fuzz::RequireOneLine(error, text);
        return;
    }
    fuzz::Require(w.station >= 0 && w.station <= 255, "a station out of range", text);
    fuzz::Require(multi || w.station == 1, "another station without multi", text);
    // The range joins signed and unsigned 32-bit values, from -2147483648 to 4294967295, so -1 and
    // 4294967295 are both allowed.
    fuzz::Require(w.value >= std::numeric_limits<qint32>::min() &&
                      w.value <= std::numeric_limits<quint32>::max(),
                  "a value wider than a register", text);
    fuzz::Require(w.count == 1 || w.count == 2, "a count other than 1 or 2", text);
    fuzz::Require(w.bytes.size() >= 1 && w.bytes.size() <= 4, "bytes of no width", text);
    fuzz::Require(w.address >= 0, "a negative address", text);
}

} // namespace

// Splitting keeps empty parts, so an empty input or a trailing newline still hands the parsers an
// empty text. Bytes that are not valid UTF-8 arrive as replacement characters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const quorlin::host::AddressCheck check = fuzz::AddressCheck();
    for (const QString& line : input.split(QLatin1Char('\n'))) {
        // Each line runs under both settings, so a text naming another station, which multi may
        // accept, is also tried where only station 1 may come out.
        for (const bool multi : {true, false}) {
            Read(line, check, multi);
            Write(line, check, multi);
        }
    }
    return 0;
}
