// The decoder behind --trace and decode: requests read back against the driver's own
// builders, replies judged against their requests.
#include "tools/host/analysis/FrameDecoder.h"
#include "host/HostTestSupport.h"

#include "protocol/Frame.h"
#include "protocol/ReadRequests.h"
#include "protocol/WriteRequests.h"

using namespace quorlin::host;
using namespace quorlin::host::test;

namespace {

// The reply a PLC gives to `f` when the data characters are `data`.
QByteArray ReplyTo(const FrameItem& f, const QByteArray& data) {
    const QByteArray command = f.frame.mid(3, 2);
    return quorlin::ReplyFrame(f.frame.mid(1, 2).toInt(nullptr, 16), command.constData(), data);
}

} // namespace

TEST(FrameDecoder, ShowsControlBytesReadably) {
    EXPECT_EQ(ReadableBytes(Frame("<STX>014602D0010064<ETX>")),
              QLatin1String("<STX>014602D0010064<ETX>"));
    EXPECT_EQ(ReadableBytes(QByteArray("\x00\x7F\xFFok", 5)),
              QLatin1String("<0x00><0x7F><0xFF>ok"));
}

TEST(FrameDecoder, SaysWhatEachRequestAsks) {
    struct Case {
        const char* frame;
        const char* meaning;
        int replyLength;
    } cases[] = {
        {"<STX>014602D0010064<ETX>", "read D100 x2", 17},
        {"<STX>014601WX00009D<ETX>", "read X0..15 (1 word)", 13},
        {"<STX>014410T000040<ETX>", "read T0 x16", 25},
        {"<STX>014604DRC0200CC<ETX>", "read DRC200 x2", 25},
        {"<STX>01423Y000318<ETX>", "set Y3", 9},
        {"<STX>01424M00120D<ETX>", "reset M12", 9},
        {"<STX>014701R0001012343C<ETX>", "write R10 x1: 0x1234", 9},
        {"<STX>014702D001001234ABCD39<ETX>", "write D100 x2: 0x1234 0xABCD", 9},
        {"<STX>024701RT0005006465<ETX>", "write TR5 x1: 0x0064", 9},
        {"<STX>014701DRC0200123456786E<ETX>", "write DRC200 x1: 0x12345678", 9},
        {"<STX>014602D0010065<ETX>", "request with bad checksum", 0},
        {"<STX>014602D0010064", "request without ETX", 0},
    };
    for (const Case& c : cases) {
        const RequestMeaning m = DecodeRequest(Frame(c.frame));
        EXPECT_EQ(m.text, QLatin1String(c.meaning)) << c.frame;
        if (m.valid) {
            EXPECT_EQ(m.replyLength, c.replyLength) << c.frame;
        }
    }
}

TEST(FrameDecoder, JudgesAndDecodesReplies) {
    const char* readD = "<STX>014602D0010064<ETX>";
    struct Case {
        const char* request;
        const char* reply;
        const char* meaning;
    } cases[] = {
        {readD, "<STX>014601234ABCDD1<ETX>", "ok D100=0x1234 D101=0xABCD"},
        {readD, "", "no reply"},
        {readD, "<STX>014601234ABCDD2<ETX>", "bad checksum"},
        {readD, "<STX>0146012", "truncated: 8 of 17 bytes"},
        {readD, "<STX>024601234ABCDD2<ETX>", "wrong station 02"},
        {readD, "<STX>01420F9<ETX>", "wrong command 42"},
        {readD, "<STX>014601234C7<ETX>", "wrong length: 13 bytes, 17 expected"},
        {readD, "zz<STX>014601234ABCDD1<ETX>", "2 bytes of garbage before STX"},
        {"<STX>014601WX00009D<ETX>", "<STX>014600009C6<ETX>", "ok X0..15=0x0009"},
        {"<STX>014410T000040<ETX>", "<STX>014401000000000000001FD<ETX>", "ok T0..15 on: T0 T15"},
        {"<STX>014602DRC0200CA<ETX>", "<STX>014600001E24099<ETX>", "ok DRC200=0x0001E240"},
        {"<STX>01423Y000318<ETX>", "<STX>01420F9<ETX>", "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeReply(Frame(c.request), Frame(c.reply)), QLatin1String(c.meaning))
            << c.reply;
}

// Every kind of request the driver makes decodes back to what it was made from, and a right
// reply to it is accepted: the decoder reads frames exactly as the builders write them.
TEST(FrameDecoder, ReadsBackEveryRequestTheDriversBuildersMake) {
    struct Case {
        const char* name;
        const char* type;
        int address; // the driver's (DRC: index)
        int station, count, access;
        QByteArray data;
        const char* text;
        int typed, fieldCount;
    } cases[] = {
        {"bit words", "X", 16, 1, 3, 0, {}, "read X16..63 (3 words)", 16, 3},
        {"bit words, many", "M", 0, 2, 254, 0, {}, "read M0..4063 (254 words)", 0, 254},
        {"points", "T", 8, 1, 2, 0, {}, "read T8 x32", 8, 32},
        {"points, the most one frame asks for", "C", 0, 1, 15, 0, {}, "read C0 x240", 0, 240},
        {"words", "D", 9998, 31, 2, 0, {}, "read D9998 x2", 9998, 2},
        {"TR as RT", "TR", 9999, 1, 1, 0, {}, "read TR9999 x1", 9999, 1},
        {"CR as RC", "CR", 10, 1, 4, 0, {}, "read CR10 x4", 10, 4},
        {"R, five digits", "R", 0, 0, 255, 0, {}, "read R0 x255", 0, 255},
        {"F", "F", 123, 255, 10, 0, {}, "read F123 x10", 123, 10},
        {"DRC register number", "DRC", 55, 1, 1, 0, {}, "read DRC255 x1", 255, 1},
        {"DRC, several", "DRC", 0, 1, 3, 0, {}, "read DRC200 x3", 200, 3},
        {"set", "Y", 3, 1, 1, 1, QByteArray("\x01", 1), "set Y3", 3, 1},
        {"reset", "S", 999, 4, 1, 1, QByteArray("\x00", 1), "reset S999", 999, 1},
        {"write words", "D", 100, 1, 2, 1, QByteArray("\x34\x12\xCD\xAB", 4),
         "write D100 x2: 0x1234 0xABCD", 100, 2},
        {"write TR", "TR", 5, 2, 1, 1, QByteArray("\x64\x00", 2), "write TR5 x1: 0x0064", 5, 1},
        {"write DRC", "DRC", 1, 1, 4, 1, QByteArray("\x78\x56\x34\x12\x01\x00\x00\x00", 8),
         "write DRC201 x2: 0x12345678 0x00000001", 201, 2},
    };
    for (const Case& c : cases) {
        VarItem item{};
        item.regType = L(c.type);
        item.address = c.address;
        item.station = c.station;
        item.count = c.count;
        item.access = c.access;
        item.data = c.data;
        FrameItem built{};
        ASSERT_TRUE(c.access == 0 ? quorlin::BuildReadRequest(item, built)
                                  : quorlin::BuildWriteRequest(item, built))
            << c.name;
        const RequestMeaning m = DecodeRequest(built.frame);
        EXPECT_TRUE(m.valid) << c.name << ": " << m.text.toStdString();
        EXPECT_EQ(m.text, L(c.text)) << c.name;
        EXPECT_EQ(m.station, c.station) << c.name;
        EXPECT_EQ(m.type, L(c.type)) << c.name;
        EXPECT_EQ(m.address, c.typed) << c.name;
        EXPECT_EQ(m.count, c.fieldCount) << c.name;
        EXPECT_EQ(m.replyLength, built.replyLength) << c.name;
        EXPECT_EQ(RequestStation(built.frame), c.station) << c.name;
        const ReplyMeaning r =
            DecodeReply(&m, ReplyTo(built, QByteArray(built.replyDataLength, '1')));
        EXPECT_TRUE(r.ok) << c.name << ": " << r.text.toStdString();
    }
}

TEST(FrameDecoder, RefusesFramesThatTheDriverWouldNotSpell) {
    struct Case {
        const char* name;
        QByteArray frame;
        const char* text;
    } cases[] = {
        {"register the command does not take", Frame("<STX>014601T0000xx<ETX>"), "malformed"},
        {"point count that is no multiple of 16", Frame("<STX>014411T0000xx<ETX>"), "malformed"},
        {"odd word count for DRC", Frame("<STX>014603DRC0200xx<ETX>"), "malformed"},
        {"lower-case count", Frame("<STX>01460aD00100xx<ETX>"), "malformed"},
        {"write shorter than its count", Frame("<STX>014702D001001234xx<ETX>"), "malformed write"},
        {"unknown command", Frame("<STX>0148xx<ETX>"), "unknown command 48"},
        {"bit write with a bad action", Frame("<STX>01425Y0003xx<ETX>"), "malformed bit write"},
        {"no STX", Frame("014602D0010064<ETX>"), "not a request frame"},
    };
    for (const Case& c : cases) {
        QByteArray f = c.frame;
        // "xx" stands for the right checksum, so that only the fault named is in the frame.
        if (f.size() >= 8 && f.at(0) == quorlin::STX) {
            f.chop(3);
            quorlin::FinishFrame(f);
        }
        const RequestMeaning m = DecodeRequest(f);
        EXPECT_FALSE(m.valid) << c.name;
        EXPECT_TRUE(m.text.contains(L(c.text))) << c.name << ": " << m.text.toStdString();
    }
}
