// The tools' shared number helpers, as the host's messages use them.
#include "tools/common/Numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

// Only a count of 1 takes the singular, so 0 gives "0 scans". The plural adds an "s" unless a
// third argument gives it, as "tries" needs.
TEST(Counted, GivesTheWordTheFormItTakes) {
    using quorlin::tools::Counted;
    EXPECT_EQ(Counted(1, "scan"), L("1 scan"));
    EXPECT_EQ(Counted(0, "scan"), L("0 scans"));
    EXPECT_EQ(Counted(2, "time"), L("2 times"));
    EXPECT_EQ(Counted(1, "try", "tries"), L("1 try"));
    EXPECT_EQ(Counted(4, "try", "tries"), L("4 tries"));
}

TEST(TimeAndHexText, OneDecimalAndTheWidthAsked) {
    using namespace quorlin::tools;
    // The helpers run while the table is built, and the loop only compares. Seconds takes
    // milliseconds, and UsAsMs leaves out the unit and shows -1 as "-". Hex pads to the width but
    // never cuts: 0x12345678 keeps eight digits at width 4.
    const struct {
        QString text, expected;
    } rows[] = {
        {Seconds(1500), L("1.5 s")},   {Seconds(0), L("0.0 s")},
        {Seconds(61234), L("61.2 s")}, {Ms(17.708), L("17.7 ms")},
        {UsAsMs(17708), L("17.7")},    {UsAsMs(0), L("0.0")},
        {UsAsMs(-1), L("-")},          {Hex(0xBEEF, 4), L("0xBEEF")},
        {Hex(0x5, 4), L("0x0005")},    {Hex(0x12345678u, 4), L("0x12345678")},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.text, r.expected);
}

// The one rule for whole numbers: decimal or one 0x prefix, spaces only around, a minus directly
// before the digits only where negative numbers are.
TEST(WholeNumbers, OneRuleForValuesStationsAndCounts) {
    using namespace quorlin::tools;
    // The two flags differ only in rows with a minus. "-0" is refused by ToInteger from 0 although
    // its value is in range: there the sign itself is not allowed.
    const struct {
        const char* text;
        bool value;      // taken by ParseValue
        qint64 v;        // then its value
        bool unsignedOk; // taken by ToInteger(0, max)
    } rows[] = {
        {"1234", true, 1234, true},
        {" 7 ", true, 7, true},
        {"0x1F", true, 31, true},
        {"0XfF", true, 255, true},
        {"-5", true, -5, false},
        {"-0x10", true, -16, false},
        {"-0", true, 0, false},
        {"0", true, 0, true},
        {"9223372036854775807", true, 9223372036854775807LL, true},
        {"-9223372036854775808", true, std::numeric_limits<qint64>::min(), false},
        {"9223372036854775808", false, 0, false},
        {"0x0x5", false, 0, false},
        {"  -  5", false, 0, false},
        {"- 5", false, 0, false},
        {"+5", false, 0, false},
        {"--5", false, 0, false},
        {"0x-5", false, 0, false},
        {"0x", false, 0, false},
        {"-", false, 0, false},
        {"", false, 0, false},
        {"5 6", false, 0, false},
        {"1e3", false, 0, false},
        {"12a", false, 0, false},
        {"\xd9\xa3", false, 0, false}, // an Arabic-Indic three: a digit to Qt, not here
    };
    for (const auto& r : rows) {
        // Read as UTF-8 because the last row's two bytes are one character; Latin-1 would make two
        // of them.
        const QString text = QString::fromUtf8(r.text);
        // A marker that no row expects, so a failed parse that still writes its result is noticed.
        qint64 v = 42;
        EXPECT_EQ(ParseValue(text, v), r.value) << r.text;
        EXPECT_EQ(v, r.value ? r.v : 42) << r.text;
        qint64 u = 42;
        EXPECT_EQ(ToInteger(text, 0, std::numeric_limits<qint64>::max(), u), r.unsignedOk)
            << r.text;
        // Has to agree with ParseValue on range too: 9223372036854775808 is all digits but one too
        // large.
        EXPECT_EQ(IsWholeNumber(text, true), r.value) << r.text;
    }
    int station = 0;
    // 256 is one past the upper bound and 0xFF is the bound itself, so the range includes its end.
    EXPECT_FALSE(ToInt(QString::fromLatin1("256"), 0, 255, station));
    EXPECT_TRUE(ToInt(QString::fromLatin1("0xFF"), 0, 255, station));
    EXPECT_EQ(station, 255);
    // A lower bound below zero lets the minus through.
    EXPECT_TRUE(ToInt(QString::fromLatin1("-3"), -10, 10, station));
    EXPECT_EQ(station, -3);
}
