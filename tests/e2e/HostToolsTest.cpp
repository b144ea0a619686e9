// The host's tools for integrators on their own: frame decoding against the driver's own
// builders, reading captures, the scan plan (with the real driver, loaded by path) and the
// demotion of a station that does not answer.
#include "Demotion.h"
#include "DriverLoader.h"
#include "FrameCapture.h"
#include "FrameDecoder.h"
#include "ScanPlan.h"
#include "ScreenFile.h"

#include "protocol/Frame.h"
#include "protocol/ReadRequests.h"
#include "protocol/WriteRequests.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <vector>

using namespace quorlin::host;

namespace {

// Checks the host's integrator tools against the driver's own request builders and address rules,
// using fixed inputs and compared texts. Frames made by the builders, or spelled as text and
// passed through Frame(), go to the decoder and the capture reader. Screen variables from Var() or
// ParseScreen go through MakeScanPlan, with the driver table from Api(), into blocks, byte counts
// and a report. The demotion tests pass the time in as a number of milliseconds, so they step
// through seconds of a station's life without waiting.
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// The unnamed namespace keeps this apart from the helper of the same name in HostPartsTest.cpp, so
// both can be linked into one program.
QByteArray Frame(const char* text) {
    QByteArray f(text);
    f.replace("<STX>", QByteArray(1, quorlin::STX));
    f.replace("<ETX>", QByteArray(1, quorlin::ETX));
    return f;
}

const DriverApi& Api() {
    static DriverLoader loader;
    // Stays false after a failed load, so each later call tries again and the failure is recorded
    // in the test that needed the driver.
    static bool loaded = false;
    if (!loaded) {
        QString error;
        loaded = loader.Load(L(QUORLIN_LIBRARY_PATH), error);
        if (!loaded) ADD_FAILURE() << error.toStdString();
    }
    return loader.Api();
}

// Builds a variable by hand with both of its addresses set. For DRC they differ: typed 254 becomes
// index 54. Nothing is range-checked here, so callers have to pass addresses that the driver
// accepts.
ScreenVar Var(const char* type, int typed, int count, int station = 1) {
    ScreenVar v;
    v.type = L(type);
    v.addressText = QString::number(typed);
    v.typedAddress = typed;
    v.address = v.type == QLatin1String("DRC") ? typed - 200 : typed;
    v.count = count;
    v.station = station;
    return v;
}

// The reply a PLC gives to `f` when the data characters are `data`.
QByteArray ReplyTo(const FrameItem& f, const QByteArray& data) {
    QByteArray r;
    r.append(quorlin::STX);
    // Bytes 1 to 4 of the request are its station and command, which a right reply repeats. The
    // "0" after them is the error code for success.
    r.append(f.frame.mid(1, 4));
    r.append('0');
    r.append(data);
    // Must come last: it closes the frame with the checksum over what has been appended so far,
    // and with the ETX.
    quorlin::FinishFrame(r);
    return r;
}

} // namespace

// Every kind of request the driver makes decodes back to what it was made from, and a right
// reply to it is accepted: the decoder reads frames exactly as the builders write them.
TEST(FrameDecoder, ReadsBackEveryRequestTheDriversBuildersMake) {
    struct Case {
        const char* name;
        const char* type;
        int address; // the driver's (DRC: index)
        // The unit of count depends on the row. X and M reads count 16-point words, so 254 words
        // from M0 end at M4063. T and C reads count groups of 16 points, so 2 means 32 points. A
        // DRC read counts registers, but a DRC write counts 16-bit words, so 4 words are two
        // registers.
        int station, count, access;
        QByteArray data;
        const char* text;
        // What the decoder should report: the address as a user types it, 255 for DRC index 55,
        // and the count in the units of the decoded text. The 256 points of the C row are spelled
        // "00" in the two-digit count field and must come back as 256, not 0.
        int typed, fieldCount;
    } cases[] = {
        {"bit words", "X", 16, 1, 3, 0, {}, "read X16..63 (3 words)", 16, 3},
        {"bit words, many", "M", 0, 2, 254, 0, {}, "read M0..4063 (254 words)", 0, 254},
        {"points", "T", 8, 1, 2, 0, {}, "read T8 x32", 8, 32},
        {"points, 256 as 00", "C", 0, 1, 16, 0, {}, "read C0 x256", 0, 256},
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
        // Value-initialised, so that members the table does not set reach the builder as zeros.
        VarItem item{};
        item.regType = L(c.type);
        item.address = c.address;
        item.station = c.station;
        item.count = c.count;
        item.access = c.access;
        item.data = c.data;
        FrameItem built{};
        // Access 0 is a read and 1 a write, and each has its own builder. Fatal on failure, since
        // the checks below need a built frame.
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
        // Builder and decoder each work out the reply length from their own side. If they
        // disagree, the host would misjudge replies that the driver accepts.
        EXPECT_EQ(m.replyLength, built.replyLength) << c.name;
        EXPECT_EQ(RequestStation(built.frame), c.station) << c.name;
        // "1" is both a hex digit and a valid point state, so one filler suits word and point
        // replies alike. A reply without data gets an empty field.
        const ReplyMeaning r =
            DecodeReply(&m, ReplyTo(built, QByteArray(built.replyDataLength, '1')));
        EXPECT_TRUE(r.ok) << c.name << ": " << r.text.toStdString();
    }
}

// Each faulty field is one that a builder never writes: 0x11 is 17 points, no multiple of 16;
// three words cannot hold whole 32-bit DRC registers; a count of 02 needs eight data digits where
// only four follow. The decoder has to refuse such frames, not round them to something readable.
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
            // Drops the two "x" characters and the ETX, which FinishFrame then writes anew. The
            // size test lets through the shortest such row, the 8 bytes of the unknown command.
            // The row without STX is left as it is, because its fault is the missing start.
            f.chop(3);
            quorlin::FinishFrame(f);
        }
        const RequestMeaning m = DecodeRequest(f);
        EXPECT_FALSE(m.valid) << c.name;
        EXPECT_TRUE(m.text.contains(L(c.text))) << c.name << ": " << m.text.toStdString();
    }
}

TEST(FrameCapture, ReadsHexTraceLinesAndReadableText) {
    struct Case {
        const char* name;
        const char* line;
        CapturedLine kind;
        // Taken from the arrow or from the word tx. A simulator plays the PLC, so what it
        // transmits is a reply. Bare hex or readable text says nothing about direction and gives
        // Unknown.
        CapturedFrame::Direction direction;
        // In the row of control bytes the literal is split before "ab", because a and b are hex
        // digits and would otherwise be read as part of the \x7F escape.
        QByteArray bytes;
        // True for a trace line that records silence. Such a line is still a captured reply, with
        // no bytes, which sets it apart from a line that holds no frame.
        bool nothing;
    } cases[] = {
        {"readable", "<STX>01420F9<ETX>", CapturedLine::Frame, CapturedFrame::Unknown,
         Frame("<STX>01420F9<ETX>"), false},
        {"hex with spaces", "02 30 31 34 32 30 46 39 03", CapturedLine::Frame,
         CapturedFrame::Unknown, Frame("<STX>01420F9<ETX>"), false},
        {"hex in one run", "023031343230463903", CapturedLine::Frame, CapturedFrame::Unknown,
         Frame("<STX>01420F9<ETX>"), false},
        {"host trace request", "16:47:06.578 -> <STX>01423Y000318<ETX>  set Y3",
         CapturedLine::Frame, CapturedFrame::Request, Frame("<STX>01423Y000318<ETX>"), false},
        {"host trace reply", "16:47:06.578 <- <STX>01420F9<ETX>  ok  [accepted, 0 ms]",
         CapturedLine::Frame, CapturedFrame::Reply, Frame("<STX>01420F9<ETX>"), false},
        {"host trace silence", "16:47:07.180 <- (nothing)  no reply  [retry 1 of 3, 201 ms]",
         CapturedLine::Frame, CapturedFrame::Reply, QByteArray(), true},
        {"simulator trace", "     0.125 tx <STX>01420F9<ETX>  (ok)", CapturedLine::Frame,
         CapturedFrame::Reply, Frame("<STX>01420F9<ETX>"), false},
        {"control bytes both ways", "<0x1B><7F>ab", CapturedLine::Frame, CapturedFrame::Unknown,
         QByteArray("\x1B\x7F"
                    "ab",
                    4),
         false},
        {"trace event", "16:47:06.979 write D101=7: queued", CapturedLine::None,
         CapturedFrame::Unknown, QByteArray(), false},
        {"comment", "  # a capture", CapturedLine::None, CapturedFrame::Unknown, QByteArray(),
         false},
        {"blank", "   ", CapturedLine::None, CapturedFrame::Unknown, QByteArray(), false},
    };
    for (const Case& c : cases) {
        CapturedFrame f;
        QString error;
        EXPECT_EQ(int(ReadCapturedLine(L(c.line), f, error)), int(c.kind)) << c.name;
        // The remaining fields mean something only when the line held a frame.
        if (c.kind != CapturedLine::Frame) continue;
        EXPECT_EQ(f.direction, c.direction) << c.name;
        EXPECT_EQ(f.bytes, c.bytes) << c.name;
        EXPECT_EQ(f.nothing, c.nothing) << c.name;
    }
    CapturedFrame f;
    QString error;
    // Built from UTF-8 because L() would turn the three bytes of the sign into three Latin-1
    // characters. The sign itself lies outside what one byte can hold, so the line is unreadable
    // and the message shows how to spell a byte.
    EXPECT_EQ(ReadCapturedLine(QString::fromUtf8("<STX>01\xE2\x82\xAC"), f, error),
              CapturedLine::Unreadable);
    EXPECT_TRUE(error.contains(L("<0xNN>"))) << error.toStdString();
}

// A request and what follows it, for every command, right and wrong; each row names the pieces
// that the decoded text must hold and whether the capture counts as bad.
TEST(FrameCapture, DecodesEveryCommandRightAndWrong) {
    struct Case {
        const char* name;
        // One capture, line by line. Most rows carry no direction, so the decoder has to tell
        // requests from replies by itself. The numbers in the expected text, as in "reply to 1",
        // refer back to these lines.
        std::vector<const char*> lines;
        std::vector<const char*> pieces;
        // Counts frames that are damaged, do not fit their request or use an unknown command.
        // Silence is not counted, as no frame arrived. A lone reply is not bad either, but with no
        // request to name its registers the values come without names and the points as offsets,
        // "+0 +15". A checksum in lower case is bad even when its value is right.
        int bad;
    } cases[] = {
        {"read words",
         {"<STX>014602D0010064<ETX>", "<STX>014601234ABCDD1<ETX>"},
         {"read D100 x2 | station 1 | command 46 read words | register D100 | count 2",
          "reply 17 bytes | checksum 64 right", "reply to 1: ok",
          "values D100=0x1234 D101=0xABCD | checksum D1 right"},
         0},
        {"read bits as words",
         {"<STX>014601WX00009D<ETX>", "<STX>014600009C6<ETX>"},
         {"read X0..15 (1 word)", "values X0..15=0x0009"},
         0},
        {"read points",
         {"<STX>014410T000040<ETX>", "<STX>014401000000000000001FD<ETX>"},
         {"command 44 read points", "count 16", "values T0..15 on: T0 T15"},
         0},
        {"read DRC",
         {"<STX>014602DRC0200CA<ETX>", "<STX>014600001E24099<ETX>"},
         {"register DRC200 | count 1", "values DRC200=0x0001E240"},
         0},
        {"set a point",
         {"<STX>01423Y000318<ETX>", "<STX>01420F9<ETX>"},
         {"set Y3 | station 1 | command 42 set or reset a point", "reply to 1: ok"},
         0},
        {"write words",
         {"<STX>014702D001001234ABCD39<ETX>", "<STX>01470FE<ETX>"},
         {"write D100 x2: 0x1234 0xABCD", "values 0x1234 0xABCD", "reply to 1: ok"},
         0},
        {"write DRC",
         {"<STX>014701DRC0200123456786E<ETX>", "<STX>01470FE<ETX>"},
         {"write DRC200 x1: 0x12345678", "reply 9 bytes"},
         0},
        {"hex capture",
         {"02 30 31 34 36 30 32 44 30 30 31 30 30 36 34 03", "0230313436303132333441424344443103"},
         {"read D100 x2", "values D100=0x1234 D101=0xABCD"},
         0},
        {"request with a bad checksum",
         {"<STX>014602D0010065<ETX>"},
         {"request with bad checksum (read D100 x2)", "checksum 65 wrong, the bytes sum to 64"},
         1},
        {"reply with a bad checksum",
         {"<STX>014602D0010064<ETX>", "<STX>014601234ABCDD2<ETX>"},
         {"reply to 1: bad checksum", "checksum D2 wrong, the bytes sum to D1"},
         1},
        {"reply with a lower-case checksum",
         {"<STX>014602D0010064<ETX>", "<STX>014601234ABCDd1<ETX>"},
         {"bad checksum"},
         1},
        {"reply from another station",
         {"<STX>014602D0010064<ETX>", "<STX>024601234ABCDD2<ETX>"},
         {"wrong station 02 | station 2"},
         1},
        {"reply of the wrong length",
         {"<STX>014602D0010064<ETX>", "<STX>014601234C7<ETX>"},
         {"wrong length: 13 bytes, 17 expected"},
         1},
        {"truncated reply",
         {"<STX>014602D0010064<ETX>", "<STX>0146012"},
         {"truncated: 8 of 17 bytes"},
         1},
        {"noise before the reply",
         {"<STX>014602D0010064<ETX>", "zz<STX>014601234ABCDD1<ETX>"},
         {"2 bytes of garbage before STX"},
         1},
        {"no reply is no bad frame",
         {"16:47:06.578 -> <STX>014602D0010064<ETX>  read D100 x2",
          "16:47:06.779 <- (nothing)  no reply  [retry 1 of 3, 200 ms]"},
         {"2 <- (nothing)", "reply to 1: no reply"},
         0},
        {"lone word reply",
         {"<STX>014601234ABCDD1<ETX>"},
         {"reply with no request before it: ok", "values 0x1234 0xABCD"},
         0},
        {"lone point reply",
         {"<STX>014401000000000000001FD<ETX>"},
         {"values 16 points on: +0 +15"},
         0},
        {"lone write acknowledgement",
         {"<STX>01470FE<ETX>"},
         {"reply with no request before it: ok", "command 47 write words"},
         0},
        {"lone reply to an unknown command",
         {"<STX>01480FF<ETX>"},
         {"reply to unknown command 48"},
         1},
        {"a reply answers only the request before it",
         {"<STX>01423Y000318<ETX>", "<STX>01420F9<ETX>", "<STX>01420F9<ETX>"},
         {"2 <- ", "reply to 1: ok", "3 <- ", "reply with no request before it: ok"},
         0},
    };
    for (const Case& c : cases) {
        QStringList lines;
        for (const char* l : c.lines)
            lines << L(l);
        // The whole list goes in at once because a reply is judged by the request before it. A
        // request is used up by its first reply: in the last row the second acknowledgement finds
        // none left.
        const DecodedCapture d = DecodeCapture(lines);
        const QString text = d.text.join(QLatin1Char('\n'));
        for (const char* piece : c.pieces)
            EXPECT_TRUE(text.contains(L(piece))) << c.name << ": no \"" << piece << "\" in\n"
                                                 << text.toStdString();
        EXPECT_EQ(d.bad, c.bad) << c.name << "\n" << text.toStdString();
        // Lines of silence are counted as frames too, so the total equals the number of lines.
        EXPECT_EQ(d.frames, int(c.lines.size())) << c.name;
    }
}

TEST(FrameCapture, TakesOnlyTheFrameLinesOfAWholeTrace) {
    // Only the two arrow lines are frames. The others hold digits, hex values and register names
    // that could pass for data, yet they must be skipped without being reported as unreadable.
    const QStringList trace{
        L("quorlin-host: polling /dev/pts/2 9600 8N1, station 1: 2 variables in 1 blocks"),
        L("16:47:06.578 -> <STX>014602D0010064<ETX>  read D100 x2"),
        L("16:47:06.578 <- <STX>014601234ABCDD1<ETX>  ok D100=0x1234 D101=0xABCD  [accepted]"),
        L("16:47:06.580 D100 @1 = 4660 0x1234"),
        L("final values:"),
        L("  D100             1       4660     0x1234     0.0 s"),
        L("summary: 0.0 s on /dev/pts/2 9600 8N1: 1 scans (last 0 ms), 1 frames"),
    };
    const DecodedCapture d = DecodeCapture(trace);
    EXPECT_EQ(d.frames, 2) << d.text.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.bad, 0);
    EXPECT_EQ(d.unreadable, 0);
}

class ScanPlanTest : public ::testing::Test {
  protected:
    // Plans with the real driver, so the blocks follow the driver's own merging. A failure is
    // recorded but does not end the test, since a function that returns a value cannot use the
    // fatal checks.
    ScanPlan Plan(const QList<ScreenVar>& vars, const PlanSettings& s) {
        ScanPlan plan;
        QString error;
        EXPECT_TRUE(MakeScanPlan(Api(), vars, s, plan, error)) << error.toStdString();
        return plan;
    }
};

TEST_F(ScanPlanTest, BlocksFiguresAndGapsOfAMergedScreen) {
    PlanSettings s;
    s.maxPerRequest = 64;
    s.turnaroundMs = 3;
    // D100..114 in one block; D180 and D200..204 in a second, with 19 registers read for nobody.
    const ScanPlan plan = Plan({Var("D", 100, 10), Var("D", 105, 10), Var("D", 200, 5),
                                Var("D", 180, 1), Var("X", 3, 1), Var("X", 20, 4)},
                               s);
    struct Expected {
        const char* type;
        // For the last row: D180..204 is 25 registers, of which D180 and D200..204 are wanted, so
        // 19 are unused. The reply takes 9 + 25 * 4 = 109 bytes. X is counted in points here: 48
        // read, 5 wanted, 43 unused, but only 12 data characters, so 21 bytes.
        int first, count, unused, frameBytes, replyBytes;
        bool wasteful;
    } expected[] = {
        {"X", 0, 48, 43, 16, 21, false}, // 12 unused characters are cheaper than a frame
        {"D", 100, 15, 0, 16, 69, false},
        {"D", 180, 25, 19, 16, 109, true},
    };
    ASSERT_EQ(plan.blocks.size(), int(std::size(expected)));
    for (int i = 0; i < plan.blocks.size(); ++i) {
        const PlanBlock& b = plan.blocks.at(i);
        EXPECT_EQ(b.type, L(expected[i].type)) << i;
        EXPECT_EQ(b.first, expected[i].first) << i;
        EXPECT_EQ(b.count, expected[i].count) << i;
        EXPECT_EQ(b.unused, expected[i].unused) << i;
        EXPECT_EQ(b.frame.size(), expected[i].frameBytes) << i;
        EXPECT_EQ(b.replyBytes, expected[i].replyBytes) << i;
        EXPECT_EQ(b.wasteful, expected[i].wasteful) << i;
        EXPECT_EQ(b.station, 1) << i;
    }
    // The gap as characters on the line: 19 registers of four hex digits each.
    EXPECT_EQ(plan.blocks.at(2).unusedChars, 76);
    EXPECT_EQ(plan.scan.frames, 3);
    EXPECT_EQ(plan.scan.sentBytes, 48);
    EXPECT_EQ(plan.scan.receivedBytes, 21 + 69 + 109);
    // Alone: D 49 + 49 + 29 + 13, X3 alone 13, X20..23 alone 13 (one word each).
    EXPECT_EQ(plan.alone.frames, 6);
    EXPECT_EQ(plan.alone.sentBytes, 6 * 16);
    // Overlaps are paid for twice when variables are read alone: D105..109 is in both replies of
    // 49 bytes. That is the figure the merged plan is compared with.
    EXPECT_EQ(plan.alone.receivedBytes, 49 + 49 + 29 + 13 + 13 + 13);
    // bytes x 10 bits / baud, plus the turnaround of each frame.
    EXPECT_NEAR(plan.scan.Ms(s), (48 + 199) * 10 * 1000.0 / 9600 + 3 * 3, 1e-9);
    const QString text = PlanText(plan, s, L("s.csv")).join(QLatin1Char('\n'));
    // The text numbers blocks from 1, so block 3 is index 2 above. It is the only wasteful one,
    // hence the single warning in the JSON.
    EXPECT_TRUE(text.contains(L("block 3 (D180..D204, station 1) reads 19 of its 25 registers")))
        << text.toStdString();
    const QJsonObject json = PlanJson(plan, s, L("s.csv"));
    EXPECT_EQ(json.value(L("scan")).toObject().value(L("bytes")).toInt(), 48 + 199);
    EXPECT_EQ(json.value(L("warnings")).toArray().size(), 1);
}

TEST_F(ScanPlanTest, OtherStationsFollowAndMaxPerRequestCutsTheBlocks) {
    PlanSettings s;
    s.multiStation = true;
    // Low enough to cut the 20 registers of station 2 into 8, 8 and 4, starting at D0, D8 and D16.
    s.maxPerRequest = 8;
    s.baud = 115200;
    const ScanPlan plan =
        Plan({Var("D", 0, 20, 2), Var("D", 0, 1, 1), Var("DRC", 254, 2, 3), Var("M", 0, 8, 2)}, s);
    // Station 1 comes first although it is listed second, then the others in rising order.
    // Comparing whole frames covers address, count and checksum at once: the two DRC registers
    // appear as four words, the eight M points as one.
    struct Expected {
        int station;
        const char* frame;
    } expected[] = {
        {1, "<STX>014601D0000062<ETX>"}, {2, "<STX>024601WM000093<ETX>"},
        {2, "<STX>024608D000006A<ETX>"}, {2, "<STX>024608D0000872<ETX>"},
        {2, "<STX>024604D000166D<ETX>"}, {3, "<STX>034604DRC0254D7<ETX>"},
    };
    ASSERT_EQ(plan.blocks.size(), int(std::size(expected)));
    for (int i = 0; i < plan.blocks.size(); ++i) {
        EXPECT_EQ(plan.blocks.at(i).station, expected[i].station) << i;
        EXPECT_EQ(ReadableBytes(plan.blocks.at(i).frame), L(expected[i].frame)) << i;
    }
    // Each variable alone: the 20 registers still need three requests.
    EXPECT_EQ(plan.alone.frames, 6);
}

TEST_F(ScanPlanTest, RefusedLinesAndTheirWarnings) {
    ScanPlan plan;
    QStringList refused;
    const QString screen = L("D, 0, 1\nD, 10000, 1\nDRC, 199, 1\n");
    // Only the line for D0 gets through. The other two go to refused with the driver's range text,
    // and the planner does not see them.
    const QList<ScreenVar> vars = ParseScreen(
        L("r.csv"), screen,
        [](const QString& type, const QString& text, int* address, int extent, int kind) {
            return Api().CheckAddrCorrect(type, text, address, extent, 1, kind);
        },
        1, false, refused);
    PlanSettings s;
    plan = Plan(vars, s);
    // Has to follow the call to Plan, which replaces the whole object. The planner knows only the
    // accepted variables, so the caller attaches the refused lines for the report.
    plan.refused = refused;
    const QString text = PlanText(plan, s, L("r.csv")).join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(L("r.csv:2: D 10000 x1: Address Format:dddd, range:0~9999")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(L("r.csv:3: DRC 199 x1: Address Format:dddd, range:200~255")))
        << text.toStdString();
    EXPECT_EQ(plan.blocks.size(), 1);
}

// One step of a station's life: at `t` ms a frame for `station`, whether it is sent, and what
// DataCom made of it (crossed: it went out on a working line).
struct Step {
    qint64 t;
    int station;
    // The expected answer of ShouldSend. When it is false the test also clears crossed, whatever
    // the row says.
    bool sent;
    int code;
    bool crossed;
    const char* event; // part of the event text, "" for none
};

struct DemotionCase {
    const char* name;
    // How many give-ups in a row take a station off scan.
    int after;
    std::vector<Step> steps;
    // This and the next field are the expected end state of station 3, whatever other stations the
    // steps contain.
    Demotion::State last;
    int framesNotSent;
};

// Makes gtest print the case name where it would otherwise dump the bytes of the struct.
void PrintTo(const DemotionCase& c, std::ostream* os) {
    *os << c.name;
}

class DemotionTest : public ::testing::TestWithParam<DemotionCase> {};

TEST_P(DemotionTest, FollowsTheStationsReplies) {
    const DemotionCase& c = GetParam();
    // The second argument is the rest in milliseconds. A station taken off at 0 is refused at 500
    // and gets one trial at 1000; if that fails, it is refused at 1999 and tried again at 2001.
    Demotion d(c.after, 1000);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        // Asked before Record at the same time, the order the host's send path needs: this call
        // decides whether a frame goes out, and counts it as not sent if it does not.
        EXPECT_EQ(d.ShouldSend(s.station, s.t), s.sent) << "step " << i;
        // A frame that was held back says nothing about the station, so it must not count as
        // having crossed the line. The same holds for a trial on a dead line: the station stays
        // off, and the next frame is tried again at once. In a trial a first retry, code 0, is
        // already enough to fail, while on scan only a give-up counts.
        const QString event = d.Record(s.station, s.code, s.crossed && s.sent, s.t);
        // An empty text means that no event is expected. It needs its own branch, because
        // contains() is true for an empty string and would let an unwanted event pass.
        if (*s.event)
            EXPECT_TRUE(event.contains(L(s.event))) << "step " << i << ": " << event.toStdString();
        else
            EXPECT_TRUE(event.isEmpty()) << "step " << i << ": " << event.toStdString();
    }
    // Fatal, because the next lines read through the pointer.
    ASSERT_NE(d.Find(3), nullptr);
    EXPECT_EQ(d.Find(3)->state, c.last);
    EXPECT_EQ(d.Find(3)->framesNotSent, c.framesNotSent);
}

// Codes: 1 accepted, 0 retry, 41 given up for no reply.
INSTANTIATE_TEST_SUITE_P(
    Demotion, DemotionTest,
    ::testing::Values(
        DemotionCase{"TwoGiveUpsInARowTakeItOffScan",
                     2,
                     {{0, 3, true, 0, true, ""},
                      {10, 3, true, 41, true, ""},
                      {20, 3, true, 41, true, "station 3 off scan for 1.0 s after 2 give-ups"},
                      {30, 3, false, 0, true, ""},
                      {40, 3, false, 41, true, ""}},
                     Demotion::OffScan,
                     2},
        DemotionCase{
            "AnAcceptedReplyStartsTheCountAgain",
            2,
            {{0, 3, true, 41, true, ""}, {10, 3, true, 1, true, ""}, {20, 3, true, 41, true, ""}},
            Demotion::OnScan,
            0},
        DemotionCase{"GiveUpsWhileTheLineIsDownDoNotCount",
                     1,
                     {{0, 3, true, 41, false, ""}, {10, 3, true, 41, false, ""}},
                     Demotion::OnScan,
                     0},
        DemotionCase{"AnAnsweredTrialBringsItBack",
                     1,
                     {{0, 3, true, 41, true, "off scan"},
                      {500, 3, false, 41, true, ""},
                      {1000, 3, true, 1, true, "station 3 back on scan after 1.0 s off"},
                      {1010, 3, true, 41, true, "off scan"}},
                     Demotion::OffScan,
                     1},
        DemotionCase{"AFailedTrialSendsItOffAgainAndItsRetriesStayUnsent",
                     1,
                     {{0, 3, true, 41, true, "off scan"},
                      {1000, 3, true, 0, true, "still does not answer; off scan for 1.0 s more"},
                      {1001, 3, false, 41, true, ""},
                      {1999, 3, false, 41, true, ""},
                      {2001, 3, true, 0, true, "still does not answer"}},
                     Demotion::OffScan,
                     2},
        DemotionCase{"ATrialOnADeadLineIsTriedAgain",
                     1,
                     {{0, 3, true, 41, true, "off scan"},
                      {1000, 3, true, 0, false, ""},
                      {1010, 3, true, 1, true, "back on scan"}},
                     Demotion::OnScan,
                     0},
        DemotionCase{"OtherStationsAreLeftAlone",
                     1,
                     {{0, 3, true, 41, true, "off scan"},
                      {5, 1, true, 41, true, "station 1 off scan"},
                      {10, 2, true, 1, true, ""},
                      {20, 3, false, 41, true, ""}},
                     Demotion::OffScan,
                     1}),
    [](const ::testing::TestParamInfo<DemotionCase>& i) { return std::string(i.param.name); });

TEST(Demotion, RestsOnlyWhenEveryStationIsOffScan) {
    Demotion d(1, 1000);
    // Makes both stations known before either has a result, so that station 1 counts as on scan
    // and keeps the host from resting.
    d.Watch(1);
    d.Watch(3);
    d.Record(3, 41, true, 0);
    EXPECT_EQ(d.IdleMs(10), 0) << "station 1 may still answer";
    d.Record(1, 41, true, 950);
    // Station 3 went off at 0 and is due at 1000, station 1 at 1950. The earlier trial decides, so
    // 40 ms are left.
    EXPECT_EQ(d.IdleMs(960), 40) << "until station 3's trial";
    // 900 ms remain until the trial, but the rest is cut to 100 so that the caller gets control
    // back soon.
    EXPECT_EQ(d.IdleMs(100), 100) << "at most 100 ms at a time";
    // The times shown are what is left, not what has passed: 990 ms for station 1 and 40 ms for
    // station 3, rounded to a tenth of a second.
    EXPECT_EQ(d.StatusText(960), L("1 off 1.0 s, 3 off 0.0 s"));
}

TEST(Demotion, OffSendsEveryFrameAndSaysNothing) {
    // Built without arguments, demotion is off. Five give-ups in a row then change nothing: frames
    // keep going out, no event or status text appears, and the host is not told to rest.
    Demotion d;
    EXPECT_FALSE(d.Enabled());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(d.ShouldSend(3, i));
        EXPECT_TRUE(d.Record(3, 41, true, i).isEmpty());
    }
    EXPECT_TRUE(d.StatusText(0).isEmpty());
    EXPECT_TRUE(d.SummaryLines(0).isEmpty());
    EXPECT_EQ(d.IdleMs(0), 0);
}
