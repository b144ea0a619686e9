// The host's screen file parser on arbitrary files: every variable it keeps is one the driver
// can poll, every line it refuses gets one message.
#include "FuzzTools.h"

#include "tools/host/screen/ScreenFile.h"

#include <QStringList>

using namespace quorlin::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const quorlin::host::AddressCheck check = fuzz::AddressCheck();
    // The same text is parsed both ways, because the mode changes which stations a line may name.
    // The 1 handed to the parser is the default station, so without multi it is the one station a
    // kept variable may carry.
    for (const bool multi : {true, false}) {
        QStringList errors;
        const QList<ScreenVar> vars =
            ParseScreen(QString::fromLatin1("s.csv"), text, check, 1, multi, errors);
        // The input is cut to 200 characters because it only serves to identify the failing case.
        for (const QString& e : errors)
            fuzz::RequireOneLine(e, text.left(200));
        for (const ScreenVar& v : vars) {
            fuzz::Require(v.count >= 1 && v.count <= 10000, "a count out of range", v.type);
            fuzz::Require(v.station >= 0 && v.station <= 255, "a station out of range", v.type);
            fuzz::Require(multi || v.station == 1, "another station without multi", v.type);
            fuzz::Require(v.address >= 0 && v.typedAddress >= 0, "a negative address", v.type);
            fuzz::Require(v.line >= 1, "a variable without its line", v.type);
            // isDigit also accepts the decimal digits of other scripts, so the bound of 128
            // narrows the test to '0' to '9'.
            for (const QChar c : v.addressText)
                fuzz::Require(c.isDigit() && c.unicode() < 128, "an address not in digits",
                              v.addressText);
        }
    }
    return 0;
}
