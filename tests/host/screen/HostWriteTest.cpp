// --write texts turned into the driver's value layout, and what the PLC cannot take.
#include "tools/host/screen/HostWrite.h"
#include "host/HostTestSupport.h"
#include "tools/host/screen/ScreenTable.h"

using namespace quorlin::host;
using namespace quorlin::host::test;

// Texts go through ParseWrite with the address check from the test support, and the resulting
// type, address, station, count and bytes are compared with what the driver expects. Bytes go low
// one first: one for a point, two for a 16-bit register and four for a DRC register, which counts
// as two. A second table holds texts that must be refused, each with a part of its message. The
// last test covers FloatWriteTexts, which turns a float typed for a float row into two plain
// register writes.
TEST(HostWrite, TurnsEachKindIntoTheDriversLayout) {
    struct Case {
        const char* text;
        const char* type;
        int address, station, count;
        // Each array is given its length because a C string ends at the first zero byte: without
        // it Y3=0 would give no bytes, and 100 would lose its high byte.
        QByteArray bytes;
        quint32 stored;
    } cases[] = {
        {"D100=1234", "D", 100, 1, 1, QByteArray("\xD2\x04", 2), 1234},
        {"m12=1", "M", 12, 1, 1, QByteArray("\x01", 1), 1},
        {"Y3=0", "Y", 3, 1, 1, QByteArray("\x00", 1), 0},
        {"DRC200=70000", "DRC", 0, 1, 2, QByteArray("\x70\x11\x01\x00", 4), 70000},
        {"DRC255=-1", "DRC", 55, 1, 2, QByteArray("\xFF\xFF\xFF\xFF", 4), 0xFFFFFFFFu},
        {"TR5=0x64", "TR", 5, 1, 1, QByteArray("\x64\x00", 2), 100},
        {"F7=-1", "F", 7, 1, 1, QByteArray("\xFF\xFF", 2), 0xFFFF},
        {"R9@3=7", "R", 9, 3, 1, QByteArray("\x07\x00", 2), 7},
        {"M12=1@3", "M", 12, 3, 1, QByteArray("\x01", 1), 1},
        {" D100 = 5 ", "D", 100, 1, 1, QByteArray("\x05\x00", 2), 5},
    };
    // 1234 is 0x04D2 and so gives D2 04; 70000 is 0x00011170 and gives 70 11 01 00. DRC registers
    // are addressed from 200, so DRC255 becomes 55. A 16-bit -1 is stored as 0xFFFF, not widened
    // to 32 bits.
    for (const Case& c : cases) {
        HostWrite w;
        QString error;
        // Several stations are allowed here, so @3 is taken on either side of the equals sign; a
        // text without a station gets the default 1.
        ASSERT_TRUE(ParseWrite(QString::fromLatin1(c.text), Check(), 1, true, w, error))
            << c.text << ": " << error.toStdString();
        EXPECT_EQ(w.type, QLatin1String(c.type)) << c.text;
        EXPECT_EQ(w.address, c.address) << c.text;
        EXPECT_EQ(w.station, c.station) << c.text;
        EXPECT_EQ(w.count, c.count) << c.text;
        EXPECT_EQ(w.bytes, c.bytes) << c.text;
        EXPECT_EQ(w.Stored(), c.stored) << c.text;
    }
}

TEST(HostWrite, RefusesWhatThePlcCannotTake) {
    struct Case {
        const char* text;
        // Part of the message is enough. The numeric ranges run from the lowest signed to the
        // highest unsigned value, so 65536, -32769 and 4294967296 are each one step outside.
        const char* message;
    } cases[] = {
        {"X0=1", "cannot be written"},
        {"T3=1", "cannot be written"},
        {"C3=1", "cannot be written"},
        {"M12=2", "from 0 to 1"},
        {"D100=65536", "from -32768 to 65535"},
        {"D100=-32769", "from -32768 to 65535"},
        {"DRC200=4294967296", "from -2147483648 to 4294967295"},
        {"DRC199=1", "range:200~255"},
        {"D10000=1", "range:0~9999"},
        {"D100", "expected TYPEADDR[@STATION]=VALUE"},
        {"=5", "expected TYPEADDR[@STATION]=VALUE"},
        {"100=5", "expected TYPEADDR[@STATION]=VALUE"},
        {"D100=abc", "is not a number"},
        {"D100=0x-5", "is not a number"},
        {"D100@2=5", "add --multi-station"},
        {"D100@x=5", "station must be"},
    };
    for (const Case& c : cases) {
        HostWrite w;
        QString error;
        // Several stations are off, which is why D100@2=5 is refused. D100@x=5 still gets the
        // message about the number, so the station is read as a number before that rule is
        // applied.
        EXPECT_FALSE(ParseWrite(QString::fromLatin1(c.text), Check(), 1, false, w, error))
            << c.text;
        EXPECT_TRUE(error.contains(QLatin1String(c.message)))
            << c.text << ": " << error.toStdString();
    }
}

TEST(HostWrite, AFloatRowTakesAFloatAsItsTwoRegisters) {
    using namespace quorlin::host;
    // The station defaults to 1, the same default that is passed to FloatWriteTexts below.
    const auto row = [](const char* type, int address, ValueFormat format, int station = 1) {
        Row r;
        r.type = QString::fromLatin1(type);
        r.typedAddress = address;
        r.station = station;
        r.words = 2;
        r.format = format;
        return r;
    };
    // The four rows differ in what decides a match: word order, a format that is no float, and a
    // station other than the default.
    const QVector<Row> rows{row("D", 20, ValueFormat::Float), row("D", 30, ValueFormat::FloatSwap),
                            row("D", 40, ValueFormat::U32), row("R", 5, ValueFormat::Float, 2)};
    const struct {
        const char* text;
        QStringList expected; ///< empty: no float write
    } cases[] = {
        {"D20=1.5", {QString::fromLatin1("D20@1=0x0000"), QString::fromLatin1("D21@1=0x3FC0")}},
        {"d20 = -2.25", {QString::fromLatin1("D20@1=0x0000"), QString::fromLatin1("D21@1=0xC010")}},
        {"D30=1.5", {QString::fromLatin1("D30@1=0x3FC0"), QString::fromLatin1("D31@1=0x0000")}},
        {"R5@2=0.1", {QString::fromLatin1("R5@2=0xCCCD"), QString::fromLatin1("R6@2=0x3DCC")}},
        {"D20=7", {}},    // a whole number writes the register as it did
        {"D40=1.5", {}},  // not a float row
        {"D21=1.5", {}},  // not where the row starts
        {"R5=1.5", {}},   // the row is of station 2
        {"D20=abc", {}},  // not a number: the plain write says so
        {"D20=1e60", {}}, // beyond a float
    };
    // 1.5 is 0x3FC00000 as a float, so D20 takes the low word 0x0000 and D21 the high word 0x3FC0;
    // the swapped row at D30 takes them the other way round. 0.1 is 0x3DCCCCCD, which gives 0xCCCD
    // and then 0x3DCC.
    for (const auto& c : cases) {
        QStringList writes;
        EXPECT_EQ(FloatWriteTexts(QString::fromLatin1(c.text), rows, 1, writes),
                  !c.expected.isEmpty())
            << c.text;
        // The list starts empty for each text, so this also shows that a text which is no float
        // write leaves nothing behind in it.
        EXPECT_EQ(writes, c.expected) << c.text;
    }
}
