// The tools' shared number helpers, as the host's messages use them.
#include "tools/common/Numbers.h"

#include <gtest/gtest.h>

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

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
