// Frame format, register kinds, request builders and the reply check, tested as pure functions.
#include "protocol/Frame.h"
#include "protocol/ReadRequests.h"
#include "protocol/RegisterTypes.h"
#include "protocol/ResponseCheck.h"
#include "protocol/WriteRequests.h"
#include "support/ScriptedPlc.h"

#include <gtest/gtest.h>

#include <climits>

using namespace quorlin;

namespace {

// Pins down the exact bytes of requests and the verdict on replies. A VarItem goes through
// BuildReadRequest or BuildWriteRequest into a FrameItem, which carries the frame, the expected
// reply layout and a copy of the item; CheckResponse judges a reply against such a FrameItem. The
// rows write the control bytes at both ends of a frame as dots, which Dots turns into real bytes.
// Read and write items differ in one unit: a DRC read counts 32-bit registers, a DRC write counts
// words.
struct ReadRow {
    const char* what;
    VarItem item;
    const char* frame;
    int replyDataLength;
};

TEST(ReadRequests, WorkedExamplesByteForByte) {
    // Checksum of the first row: STX (0x02) and the characters 014602D00100 sum to 0x264, and the
    // low byte gives 64. Bit words and words return four hex digits per word, so M x8 gives 32. T
    // and C items count groups of 16 points, asked for as 0x10 points per group and answered with
    // one character per point. A DRC index is sent as register 200 + index.
    const ReadRow rows[] = {
        {"D 100 x2", Item("D", 100, 2), "·014602D0010064·", 8},
        {"X 0 one word", Item("X", 0, 1), "·014601WX00009D·", 4},
        {"T 0 one group", Item("T", 0, 1), "·014410T000040·", 16},
        {"F 123 station 2", Item("F", 123, 10, 2), "·02460AF001237B·", 40},
        {"CR as RC", Item("CR", 10, 4), "·014604RC001087·", 16},
        {"M 16 x8", Item("M", 16, 8), "·014608WM0016A0·", 32},
        {"Y 40 station 31", Item("Y", 40, 1, 31), "·1F4601WY0040B8·", 4},
        {"C 8 two groups", Item("C", 8, 2), "·014420C000838·", 32},
        // DRC items count 32-bit registers: the count field says twice as many words.
        {"DRC one register", Item("DRC", 0, 1), "·014602DRC0200CA·", 8},
        {"DRC three registers", Item("DRC", 1, 3), "·014606DRC0201CF·", 24},
        {"TR as RT", Item("TR", 5, 1), "·014601RT000599·", 4},
        {"station 255 as FF", Item("D", 0, 1, 255), "·FF4601D000008D·", 4},
        {"station 10 as 0A", Item("D", 0, 1, 10), "·0A4601D0000072·", 4},
    };
    for (const ReadRow& row : rows) {
        FrameItem f{};
        ASSERT_TRUE(BuildReadRequest(row.item, f)) << row.what;
        EXPECT_EQ(Shown(f.frame), Shown(Dots(row.frame))) << row.what;
        EXPECT_EQ(f.frameLength, f.frame.size()) << row.what;
        EXPECT_EQ(f.replyDataLength, row.replyDataLength) << row.what;
        // Nine bytes surround the data: STX, two for the station, two for the command and one more
        // character in front, which puts the data at offset 6, then two checksum digits and ETX.
        EXPECT_EQ(f.replyLength, 9 + row.replyDataLength) << row.what;
        EXPECT_EQ(f.replyDataOffset, 6) << row.what;
        // source keeps the item's own count: a DRC item of one register stays 1 although its frame
        // asks for 02 words.
        EXPECT_EQ(f.source.count, row.item.count) << row.what;
        EXPECT_EQ(f.source.regType, row.item.regType) << row.what;
    }
}

TEST(ReadRequests, UnknownTypesBuildNothing) {
    for (const char* type : {"x", "Tr", "", "DRCX", "d"}) {
        FrameItem f{};
        EXPECT_FALSE(BuildReadRequest(Item(type, 0, 1), f)) << type;
    }
}

// Each field's limit for each kind of read, on both sides: a field the frame cannot spell
// exactly builds nothing, so no frame ever names another register, PLC or reply size.
TEST(ReadRequests, FieldsTheFrameCannotSpellBuildNothing) {
    struct Row {
        const char* what;
        VarItem item;
        bool builds;
    };
    // The leading digit of an address may run up to F, so four digits end at 15999 and five at
    // 159999. DRC adds 200 first: 15799 becomes 15999. The count field ends at FF, which allows 15
    // groups (240 points) but not 16 (256), and 127 DRC registers (254 words). The values near
    // INT_MAX would overflow if they were multiplied or offset in int before being checked.
    const Row rows[] = {
        {"M 15999, the last 4-digit address", Item("M", 15999, 1), true},
        {"M 16000", Item("M", 16000, 1), false},
        {"T 15999", Item("T", 15999, 1), true},
        {"C 16000", Item("C", 16000, 1), false},
        {"TR 15999", Item("TR", 15999, 1), true},
        {"CR 16000", Item("CR", 16000, 1), false},
        {"D 159999, the last 5-digit address", Item("D", 159999, 1), true},
        {"F 160000", Item("F", 160000, 1), false},
        {"R -1", Item("R", -1, 1), false},
        {"X -8", Item("X", -8, 1), false},
        {"DRC index 15799 is register 15999", Item("DRC", 15799, 1), true},
        {"DRC index 15800", Item("DRC", 15800, 1), false},
        {"DRC index -200 is register number 0", Item("DRC", -200, 1), true},
        {"DRC index -201", Item("DRC", -201, 1), false},
        {"DRC index at the top of int", Item("DRC", INT_MAX - 9, 1), false},
        {"station 255", Item("D", 0, 1, 255), true},
        {"station 256", Item("D", 0, 1, 256), false},
        {"station -1", Item("D", 0, 1, -1), false},
        {"255 words", Item("D", 0, 255), true},
        {"256 words", Item("D", 0, 256), false},
        {"255 words of bits", Item("Y", 0, 255), true},
        {"256 words of bits", Item("Y", 0, 256), false},
        {"15 groups of points, 240", Item("T", 0, 15), true},
        {"16 groups of points, 256", Item("T", 0, 16), false},
        {"127 DRC registers, 254 words", Item("DRC", 0, 127), true},
        {"128 DRC registers", Item("DRC", 0, 128), false},
        {"negative count", Item("D", 0, -1), false},
        {"count of INT_MAX", Item("T", 0, INT_MAX), false},
        {"count of INT_MIN", Item("M", 0, INT_MIN), false},
    };
    for (const Row& row : rows) {
        FrameItem f{};
        f.reserved[1] = 7;
        EXPECT_EQ(BuildReadRequest(row.item, f), row.builds) << row.what;
        // The predicate and the builder must agree, or an item could pass the one and fail the
        // other.
        EXPECT_EQ(ReadRequestBuildable(row.item), row.builds) << row.what;
        if (row.builds) {
            EXPECT_EQ(f.reserved[1], 0) << row.what << ": reserved is zeroed";
        }
    }
}

// The kinds the parsers and builders switch on and the type predicates must say the same of
// every type, or a type would be read one way and written another.
TEST(RegisterTypes, KindAgreesWithTheTypePredicates) {
    // The loop goes one pass beyond the last real type: that value is labelled None here instead
    // of through RegTypeText, and must be of kind Unknown.
    for (int i = 0; i <= kRegTypeCount; ++i) {
        const RegType t = static_cast<RegType>(i);
        const RegKind kind = KindOf(t);
        const char* text = i < kRegTypeCount ? RegTypeText(t) : "None";
        EXPECT_EQ(kind == RegKind::BitWord, IsBitWordType(t)) << text;
        EXPECT_EQ(kind == RegKind::Point, IsPointType(t)) << text;
        EXPECT_EQ(kind == RegKind::Word, IsWordType(t)) << text;
        EXPECT_EQ(kind == RegKind::Drc, t == RegType::DRC) << text;
        EXPECT_EQ(kind == RegKind::Unknown, t == RegType::None) << text;
    }
}

TEST(Frame, ChecksumOfAMultipleOf256IsZeroZero) {
    // STX + "0146" + "01D00" ... sums chosen so that the total is 0x100.
    const char bytes[] = {char(0x80), char(0x80)};
    EXPECT_EQ(FrameChecksum(bytes, 2), 0);
    QByteArray frame(bytes, 2);
    // Appends the two checksum digits and ETX; a zero byte is still written as two characters, as
    // the field width is fixed.
    FinishFrame(frame);
    EXPECT_EQ(frame.mid(2), QByteArray("00\x03"));
}

TEST(Frame, DecimalFieldKeepsTheFirstQuotientUnreduced) {
    auto field = [](int value, int digits) {
        char out[10];
        return QByteArray(out, PutDecimal(out, value, digits) - out);
    };
    EXPECT_EQ(field(42, 4), "0042");
    // 10000 / 1000 is 10, written as the single digit A; the remainder follows as 000. 15 is the
    // largest quotient one digit can show, which gives 15 x 1000 + 999 as the maximum for four
    // digits.
    EXPECT_EQ(field(10000, 4), "A000");
    EXPECT_EQ(field(15999, 4), "F999");
    EXPECT_EQ(field(99999, 5), "99999");
    EXPECT_EQ(field(159999, 5), "F9999");
    EXPECT_EQ(DecimalFieldMax(4), 15999);
    EXPECT_EQ(DecimalFieldMax(5), 159999);
}

// From '0' to '?' the value is the code minus 0x30, and for the letters listed it is the code
// minus 0x37, so 'a' gives 42, more than a nibble. HexValue still reads abcd correctly because the
// low four bits of 42 are 10. 0xC1 is a negative char where char is signed and has to give 0 as
// well.
TEST(Frame, DigitValueFollowsTheCharacterTable) {
    const struct {
        char c;
        int v;
    } rows[] = {{'0', 0},  {'9', 9},  {':', 10}, {'?', 15}, {'@', 0},
                {'A', 10}, {'F', 15}, {'a', 42}, {' ', 0},  {char(0xC1), 0}};
    for (auto r : rows)
        EXPECT_EQ(DigitValue(r.c), r.v) << int(r.c);
    EXPECT_EQ(HexValue("abcd", 4), 0xABCDu) << "lower case reads as its nibble";
}

struct WriteRow {
    const char* what;
    VarItem item;
    QByteArray data;
    const char* frame;
};

TEST(WriteRequests, WorkedExamplesByteForByte) {
    // A bit write spells its value in the character after command 42: 3 sets and 4 resets, and of
    // the values here only 1 sets. Its frame has no count field. Word data arrive low byte first
    // and are sent high digit first: 34 12 becomes 1234, and for a DRC register 78 56 34 12
    // becomes 12345678. The count field holds words, but registers for DRC, so count 2 is sent as
    // 01.
    const WriteRow rows[] = {
        {"reset M12", Item("M", 12, 1, 1, 1), QByteArray::fromHex("00"), "·01424M00120D·"},
        {"set M12", Item("M", 12, 1, 1, 1), QByteArray::fromHex("01"), "·01423M00120C·"},
        {"value 2 resets", Item("M", 12, 1, 1, 1), QByteArray::fromHex("02"), "·01424M00120D·"},
        {"value FF resets", Item("M", 12, 1, 1, 1), QByteArray::fromHex("ff"), "·01424M00120D·"},
        {"set Y3", Item("Y", 3, 1, 1, 1), QByteArray::fromHex("01"), "·01423Y000318·"},
        {"D 100, the write that a host makes first", Item("D", 100, 1, 1, 1),
         QByteArray::fromHex("3412"), "·014701D0010012342E·"},
        {"R 10", Item("R", 10, 1, 1, 1), QByteArray::fromHex("3412"), "·014701R0001012343C·"},
        {"D 100 x2", Item("D", 100, 2, 1, 1), QByteArray::fromHex("3412cdab"),
         "·014702D001001234ABCD39·"},
        {"TR 5 station 2", Item("TR", 5, 1, 2, 1), QByteArray::fromHex("6400"),
         "·024701RT0005006465·"},
        {"F 7", Item("F", 7, 1, 1, 1), QByteArray::fromHex("ffff"), "·014701F00007FFFF84·"},
        {"DRC 0", Item("DRC", 0, 2, 1, 1), QByteArray::fromHex("78563412"),
         "·014701DRC0200123456786E·"},
        {"DRC 55", Item("DRC", 55, 2, 1, 1), QByteArray::fromHex("ffffffff"),
         "·014701DRC0255FFFFFFFF04·"},
        {"DRC count 1 is one register", Item("DRC", 0, 1, 1, 1), QByteArray::fromHex("78563412"),
         "·014701DRC0200123456786E·"},
        {"DRC count 3 is one register", Item("DRC", 0, 3, 1, 1),
         QByteArray::fromHex("785634120000"), "·014701DRC0200123456786E·"},
        {"16-bit count 0", Item("D", 0, 0, 1, 1), QByteArray(), "·014700D0000062·"},
    };
    for (WriteRow row : rows) {
        row.item.data = row.data;
        FrameItem f{};
        ASSERT_TRUE(BuildWriteRequest(row.item, f)) << row.what;
        EXPECT_EQ(Shown(f.frame), Shown(Dots(row.frame))) << row.what;
        EXPECT_EQ(f.frameLength, f.frame.size()) << row.what;
        EXPECT_EQ(f.replyLength, 9) << row.what;
        EXPECT_EQ(f.replyDataOffset, 0) << row.what;
        EXPECT_EQ(f.replyDataLength, 0) << row.what;
        EXPECT_EQ(f.source.data, row.data) << row.what;
    }
    VarItem four = Item("DRC", 0, 4, 1, 1);
    four.data = QByteArray(8, '\0');
    FrameItem f{};
    ASSERT_TRUE(BuildWriteRequest(four, f));
    // Offset 5 is the count field, after STX, station and command.
    EXPECT_EQ(f.frame.mid(5, 2), "02") << "count 4 is two registers";
}

TEST(WriteRequests, ItemsThatCannotBecomeACompleteFrameBuildNothing) {
    // A bit write must be for exactly one point, since its frame has no count to say otherwise.
    // DRC count 1 still needs the four bytes of a full register, and 512 words are 256 registers,
    // one more than FF.
    const struct {
        const char* what;
        VarItem item;
        QByteArray data;
    } rows[] = {
        {"X is never written", Item("X", 0, 1, 1, 1), QByteArray(1, 1)},
        {"T is never written", Item("T", 0, 1, 1, 1), QByteArray(1, 1)},
        {"C is never written", Item("C", 0, 1, 1, 1), QByteArray(1, 1)},
        {"unknown text", Item("d", 0, 1, 1, 1), QByteArray(2, 1)},
        {"bit write without data", Item("M", 0, 1, 1, 1), QByteArray()},
        {"words short of data", Item("D", 0, 2, 1, 1), QByteArray(3, 1)},
        {"DRC count 1 with two bytes", Item("DRC", 0, 1, 1, 1), QByteArray(2, 1)},
        {"negative count", Item("D", 0, -1, 1, 1), QByteArray(2, 1)},
        {"count the field cannot carry", Item("D", 0, 256, 1, 1), QByteArray(512, 1)},
        {"DRC registers the field cannot carry", Item("DRC", 0, 512, 1, 1), QByteArray(1024, 1)},
        {"bit write of three points", Item("M", 10, 3, 1, 1), QByteArray::fromHex("010101")},
        {"bit write of no point", Item("M", 10, 0, 1, 1), QByteArray::fromHex("01")},
        {"Y 16000", Item("Y", 16000, 1, 1, 1), QByteArray(1, 1)},
        {"D 160000", Item("D", 160000, 1, 1, 1), QByteArray(2, 1)},
        {"TR -1", Item("TR", -1, 1, 1, 1), QByteArray(2, 1)},
        {"DRC index at the top of int", Item("DRC", INT_MAX, 2, 1, 1), QByteArray(4, 1)},
        {"station 256", Item("D", 100, 1, 256, 1), QByteArray(2, 1)},
    };
    for (auto row : rows) {
        row.item.data = row.data;
        FrameItem f{};
        EXPECT_FALSE(BuildWriteRequest(row.item, f)) << row.what;
        EXPECT_FALSE(WriteRequestBuildable(row.item)) << row.what;
    }
    VarItem largest = Item("D", 0, 255, 1, 1);
    largest.data = QByteArray(510, 1);
    FrameItem f{};
    EXPECT_TRUE(BuildWriteRequest(largest, f)) << "255 words, the most the field carries";
    EXPECT_EQ(f.frame.mid(5, 2), "FF");
    // 16 fixed characters: STX, station, command and count take 7, the register 6, checksum and
    // ETX 3. A word adds four digits.
    EXPECT_EQ(f.frame.size(), 16 + 4 * 255);
    VarItem last = Item("DRC", 0, 510, 1, 1);
    last.data = QByteArray(1020, 1);
    EXPECT_TRUE(BuildWriteRequest(last, f)) << "255 DRC registers still fit the field";
    EXPECT_EQ(f.frame.mid(5, 2), "FF");
}

// request is the frame that was sent and access the item's direction, 0 for a read and 1 for a
// write; expected depends on both.
struct CheckRow {
    const char* what;
    const char* request;
    int access;
    QByteArray reply;
    int expected;
};

TEST(ResponseCheck, JudgesEtxChecksumSenderAndAccess) {
    const QByteArray good = Dots("·014601234ABCDD1·");
    // The reply must come from the station and carry the command named in the request. Station
    // 0x11 shares its low digit with station 01, so both digits have to be compared.
    const CheckRow rows[] = {
        {"bit write acknowledged", "·01424M00120D·", 1, Dots("·01420F9·"), kWriteReply},
        {"read of two words", "·014602D0010064·", 0, good, kReadReply},
        {"lower-case checksum digit", "·014602D0010064·", 0, Dots("·014601234ABCDd1·"), kRejected},
        // The trailing byte moves ETX into the checksum field, so the checksum refuses it too.
        {"one byte after ETX", "·014602D0010064·", 0, good + "0", kRejected},
        {"right checksum, last byte not ETX", "·014602D0010064·", 0,
         good.left(good.size() - 1) + "0", kRejected},
        {"four bytes ending in ETX", "·014602D0010064·", 0,
         QByteArray("\x02"
                    "0\x03\x03",
                    4),
         kRejected},
        {"checksum digit in range 0A", "·01420F9·", 1, ReplyFrame(1, "42", ""), kWriteReply},
        {"another station", "·024602D0010065·", 0, good, kRejected},
        {"another station, same low digit", "·014602D0010064·", 0,
         ReplyFrame(0x11, "46", "1234ABCD"), kRejected},
        {"another command", "·014402D0010062·", 0, good, kRejected},
        {"access 2 is never valid", "·014602D0010064·", 2, good, kRejected},
    };
    for (const CheckRow& row : rows) {
        FrameItem head{};
        // Only these two fields are filled: the frame tells station and command, and access tells
        // which kind of reply fits.
        head.frame = Dots(row.request);
        head.source.access = row.access;
        EXPECT_EQ(CheckResponse(head, row.reply, int(row.reply.size())), row.expected) << row.what;
    }
    // A checksum field "0A" where the sum's low byte is 0x0A is accepted; "0a" is not.
    // Hex data, as a word reply must hold: STX and "01460" sum to 0xFD, "CCCD" to 0x10D.
    const QByteArray r = Dots("·01460") + "CCCD";
    FrameItem head{};
    head.frame = Dots("·014602D0010064·");
    QByteArray upper = r + "0A\x03", lower = r + "0a\x03";
    // 0xFD + 0x10D is 0x20A. Asserted first, because otherwise the next two checks would not test
    // a letter digit.
    ASSERT_EQ(FrameChecksum(r.constData(), int(r.size())), 0x0A);
    EXPECT_EQ(CheckResponse(head, upper, int(upper.size())), kReadReply);
    EXPECT_EQ(CheckResponse(head, lower, int(lower.size())), kRejected);
}

// A word reply's data decode as hex whatever the bytes are, so the check refuses any other byte;
// a point reply's data are points ('1' or anything else) and keep the older rule.
TEST(ResponseCheck, WordRepliesHoldHexDigitsOnly) {
    FrameItem drc{};
    ASSERT_TRUE(BuildReadRequest(Item("DRC", 0, 1), drc));
    // Both are 17 bytes, so length alone cannot tell an echo of the request from its reply. Read
    // as a reply, the echo carries 2DRC0200 as data, and the R is what gets it refused; 2DAC0200
    // passes.
    ASSERT_EQ(drc.frame.size(), drc.replyLength) << "the one request as long as its reply";
    const struct {
        const char* what;
        VarItem item;
        QByteArray reply;
        int expected;
    } rows[] = {
        {"ZZZZ with a right checksum", Item("D", 100, 1), ReplyFrame(1, "46", "ZZZZ"), kRejected},
        {"one non-hex character among two words", Item("D", 100, 2),
         ReplyFrame(1, "46", "12340G00"), kRejected},
        {"a space", Item("D", 100, 1), ReplyFrame(1, "46", "12 4"), kRejected},
        {"a byte past 0x7F", Item("D", 100, 1),
         ReplyFrame(1, "46",
                    "12\xC1"
                    "4"),
         kRejected},
        {"lower-case hex", Item("D", 100, 1), ReplyFrame(1, "46", "abcd"), kReadReply},
        {"mixed case", Item("D", 100, 2), ReplyFrame(1, "46", "aBcD09Ef"), kReadReply},
        {"upper-case hex", Item("D", 100, 1), ReplyFrame(1, "46", "09AF"), kReadReply},
        {"the echo of a DRC x1 read", Item("DRC", 0, 1), drc.frame, kRejected},
        {"a DRC reply of hex digits", Item("DRC", 0, 1), ReplyFrame(1, "46", "2DAC0200"),
         kReadReply},
        {"bit words as words", Item("M", 0, 1), ReplyFrame(1, "46", "00X0"), kRejected},
        {"points keep their rule", Item("T", 0, 1), ReplyFrame(1, "44", "10Z0100110011001"),
         kReadReply},
    };
    for (const auto& row : rows) {
        FrameItem head{};
        // The real builder fills head, so source names the register type, which decides between
        // the hex rule and the point rule.
        ASSERT_TRUE(BuildReadRequest(row.item, head)) << row.what;
        EXPECT_EQ(CheckResponse(head, row.reply, int(row.reply.size())), row.expected) << row.what;
    }
}

} // namespace
