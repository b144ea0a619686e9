// The value views: what a register, a pair of registers or a DRC register shows in each format.
#include "tools/host/screen/ValueFormat.h"
#include "host/HostTestSupport.h"

using namespace quorlin::host;
using namespace quorlin::host::test;

// Reads each raw value at its width through a parsed format and compares the text shown. A plain
// format follows the width: 65535 at 16 bits and 0xFFFFFFFF at 32 bits are both -1 when signed,
// and hex pads to four or eight digits. The 32-bit formats take a pair of 16-bit registers, and a
// swap format exchanges the halves first, so 0x11700001 becomes 0x00011170, which is 70000.
TEST(ValueFormat, ShowsTheRegistersAsTheViewReadsThem) {
    struct Case {
        const char* name;
        quint32 raw;
        int width;
        const char* format;
        const char* shown;
    } cases[] = {
        {"unsigned", 65535, 16, "unsigned", "65535"},
        {"signed -1", 65535, 16, "signed", "-1"},
        {"signed positive", 0x7FFF, 16, "signed", "32767"},
        {"hex", 0x04D2, 16, "hex", "0x04D2"},
        {"u32, low word first", 0x00011170, 16, "u32", "70000"},
        {"u32, high word first", 0x11700001, 16, "u32-swap", "70000"},
        {"s32", 0xFFFFFFFE, 16, "s32", "-2"},
        {"s32, high word first", 0xFFFEFFFF, 16, "s32-swap", "-2"},
        {"float", 0x4048F5C3, 16, "float", "3.14"},
        {"float, high word first", 0xF5C34048, 16, "float-swap", "3.14"},
        {"DRC signed", 0xFFFFFFFF, 32, "signed", "-1"},
        {"DRC hex", 70000, 32, "hex", "0x00011170"},
        {"DRC float", 0xBF800000, 32, "float", "-1"},
        {"point", 1, 1, "unsigned", "1"},
    };
    for (const Case& c : cases) {
        ValueFormat f;
        ASSERT_TRUE(ParseFormat(L(c.format), f)) << c.name;
        // The name must come back exactly as it was parsed, so parsing and naming have to change
        // together.
        EXPECT_EQ(FormatName(f), L(c.format)) << c.name;
        EXPECT_EQ(FormatValue(c.raw, c.width, f), L(c.shown)) << c.name;
    }
}
