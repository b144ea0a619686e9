// Captures as decode reads them: hex, readable text and whole trace lines of both programs.
#include "tools/host/analysis/FrameCapture.h"
#include "host/HostTestSupport.h"

#include <QStringList>

#include <algorithm>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

using namespace quorlin::host;
using namespace quorlin::host::test;

// Captured text is followed from single lines to decoded frames. ReadCapturedLine sorts and
// converts one line, CaptureFrames joins the bytes of many lines and cuts them into frames, and
// DecodeCapture explains the frames, matches replies to requests and counts the bad ones.
// CaptureDecoder does the same for input fed in pieces, where Finish must come before the final
// counts. Most tests are tables whose row name appears in the failure message.
TEST(FrameCapture, ReadsHexTraceLinesAndReadableText) {
    struct Case {
        const char* name;
        const char* line;
        CapturedLine kind;
        CapturedFrame::Direction direction;
        // The exact wire bytes. In the row with control bytes the literal is split after \x7F,
        // because the compiler would otherwise take the letters a and b as further hex digits of
        // the escape.
        QByteArray bytes;
        // True for a trace line that records silence: it still counts as a frame, a reply, but has
        // no bytes.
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
        // A line without a frame has only its kind checked; what f then holds is left open.
        if (c.kind != CapturedLine::Frame) continue;
        EXPECT_EQ(f.direction, c.direction) << c.name;
        EXPECT_EQ(f.bytes, c.bytes) << c.name;
        EXPECT_EQ(f.nothing, c.nothing) << c.name;
    }
    CapturedFrame f;
    QString error;
    // The euro sign takes three bytes in UTF-8 and stands for no single wire byte, so the line is
    // unreadable and the message points to the <0xNN> notation.
    EXPECT_EQ(ReadCapturedLine(QString::fromUtf8("<STX>01\xE2\x82\xAC"), f, error),
              CapturedLine::Unreadable);
    EXPECT_TRUE(error.contains(L("<0xNN>"))) << error.toStdString();
}

// A request and what follows it, for every command, right and wrong; each row names the pieces
// that the decoded text must hold and whether the capture counts as bad.
TEST(FrameCapture, DecodesEveryCommandRightAndWrong) {
    struct Case {
        const char* name;
        // The two digits before ETX are the low byte, in hex, of the sum of the bytes from STX up
        // to them. STX and 014602D00100 add up to 0x264, hence 64; STX and 01420 add up to 0xF9.
        std::vector<const char*> lines;
        // The length expected of a reply follows from the request: 9 bytes of framing, station,
        // command, status and checksum, plus 4 digits a word. Two words make 17 bytes, so the 13
        // bytes of a one-word reply are reported as the wrong length.
        std::vector<const char*> pieces;
        // Counts frames, not captures: a bad reply after a sound request gives 1. Silence gives 0,
        // as nothing wrong was received.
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
        const DecodedCapture d = DecodeCapture(lines);
        // Joined into one text so that a piece may be found in whichever line holds it; the order
        // of the pieces is not checked.
        const QString text = d.text.join(QLatin1Char('\n'));
        for (const char* piece : c.pieces)
            EXPECT_TRUE(text.contains(L(piece))) << c.name << ": no \"" << piece << "\" in\n"
                                                 << text.toStdString();
        EXPECT_EQ(d.bad, c.bad) << c.name << "\n" << text.toStdString();
        // Holds because in this table each line is one frame, including the "(nothing)" line and
        // the reply that breaks off without ETX.
        EXPECT_EQ(d.frames, int(c.lines.size())) << c.name;
    }
}

// Of the seven lines only the two with arrows are frames. The others hold numbers and hex values
// too, such as "9600 8N1" and 0x1234, and must not be taken for captured bytes.
TEST(FrameCapture, TakesOnlyTheFrameLinesOfAWholeTrace) {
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
    // The other five lines are passed over quietly; an unreadable line would be counted here.
    EXPECT_EQ(d.unreadable, 0);
}

// The captures a user has at hand: each row's lines give the same two frames, a read of D100
// and its reply, however the capture breaks them up.
TEST(FrameCapture, CutsEveryCaptureFormatIntoItsFrames) {
    const QByteArray request = Frame("<STX>014602D0010064<ETX>");
    const QByteArray reply = Frame("<STX>014601234ABCDD1<ETX>");
    struct Case {
        const char* name;
        // Headers, "--", offsets and the text column must add no bytes. In the first row the reply
        // comes as 10 + 7 = 17 bytes; in the hexdump the request fills the 16 bytes of the first
        // row, and the reply ends at offset 0x21 = 16 + 17.
        std::vector<const char*> lines;
    } cases[] = {
        {"socat -x -v, a reply in two reads",
         {"> 2026/12/24 07:01:52.000486931  length=16 from=0 to=15",
          " 02 30 31 34 36 30 32 44 30 30 31 30 30 36 34 03  .014602D0010064.", "--",
          "< 2026/12/24 07:01:52.000487073  length=10 from=0 to=9",
          " 02 30 31 34 36 30 31 32 33 34                    .0146012345", "--",
          "< 2026/12/24 07:01:52.000487099  length=7 from=10 to=16",
          " 41 42 43 44 44 31 03                             ABCDD1.", "--"}},
        {"socat -x -v, a reply over two rows",
         {"> 2026/12/24 07:01:52.000486931  length=16 from=0 to=15",
          " 02 30 31 34 36 30 32 44 30 30 31 30 30 36 34 03  .014602D0010064.", "--",
          "< 2026/12/24 07:01:52.000487073  length=17 from=0 to=16",
          " 02 30 31 34 36 30 31 32 33 34 41 42 43 44 44 31  .014601234ABCDD1",
          " 03                                               .", "--"}},
        {"hexdump -C",
         {"00000000  02 30 31 34 36 30 32 44  30 30 31 30 30 36 34 03  |.014602D0010064.|",
          "00000010  02 30 31 34 36 30 31 32  33 34 41 42 43 44 44 31  |.014601234ABCDD1|",
          "00000020  03                                                |.|", "00000021"}},
        {"0x bytes, a frame over two lines",
         {"0x02, 0x30, 0x31, 0x34, 0x36, 0x30, 0x32, 0x44, 0x30, 0x30, 0x31, 0x30",
          "0x30 0x36 0x34 0x3 0x02 0x30 0x31 0x34 0x36 0x30 31 32 33 34 41 42 43 44 44 31 03"}},
        {"both frames on one line",
         {"02 30 31 34 36 30 32 44 30 30 31 30 30 36 34 03 "
          "02 30 31 34 36 30 31 32 33 34 41 42 43 44 44 31 03"}},
        {"readable text in pieces", {"<STX>014602D00", "10064<ETX><STX>0146", "01234ABCDD1<ETX>"}},
    };
    for (const Case& c : cases) {
        QStringList lines;
        for (const char* l : c.lines)
            lines << L(l);
        QStringList unreadable;
        const QList<CapturedFrame> frames = CaptureFrames(lines, unreadable);
        EXPECT_TRUE(unreadable.isEmpty())
            << c.name << ": " << unreadable.join(L("; ")).toStdString();
        // Stops the test before at(0) and at(1) are read from a shorter list.
        ASSERT_EQ(frames.size(), 2) << c.name;
        EXPECT_EQ(frames.at(0).bytes, request) << c.name;
        EXPECT_EQ(frames.at(1).bytes, reply) << c.name;
        // The same lines again through the whole decoder: these formats need not name a direction,
        // yet the second frame must be recognized as the reply to the first.
        const DecodedCapture d = DecodeCapture(lines);
        EXPECT_EQ(d.bad, 0) << c.name << "\n" << d.text.join(L("\n")).toStdString();
        EXPECT_TRUE(d.text.join(L("\n")).contains(L("reply to 1: ok"))) << c.name;
    }
}

// ETX ends a frame, an STX inside an unfinished frame starts a new one, and bytes left over at the
// end still count as a frame. Noise before an STX stays with the frame after it, so the decoder
// can report it.
TEST(FrameCapture, StreamsAreCutAtSTXAndETX) {
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        // Listed in the order in which frames are completed. In the socat row the request's first
        // 8 bytes come before the reply, but its last 8 come after it, so the reply is listed
        // first. In the hexdump row "*" covers offsets 0x10 to 0x2F, two more copies of the
        // 16-byte row, which makes three.
        std::vector<const char*> frames; // readable
    } cases[] = {
        {"a frame cut short by the next STX",
         {"<STX>0146012<STX>014602D0010064<ETX>"},
         {"<STX>0146012", "<STX>014602D0010064<ETX>"}},
        {"noise goes with the frame after it", {"zz<STX>01420F9<ETX>"}, {"zz<STX>01420F9<ETX>"}},
        {"a frame without its end at the end",
         {"<STX>01420F9<ETX>", "<STX>0142"},
         {"<STX>01420F9<ETX>", "<STX>0142"}},
        {"hexdump's * repeats the row before",
         {"00000000  02 30 31 34 36 30 31 57  58 30 30 30 30 39 44 03  |.014601WX00009D.|", "*",
          "00000030  02 30 31 34 32 30 46 39  03                       |.01420F9.|", "00000039"},
         {"<STX>014601WX00009D<ETX>", "<STX>014601WX00009D<ETX>", "<STX>014601WX00009D<ETX>",
          "<STX>01420F9<ETX>"}},
        {"socat's directions are streams of their own",
         {"> 2026/12/24 07:01:52.000486931  length=8 from=0 to=7",
          " 02 30 31 34 36 30 32 44                          .014602D", "--",
          "< 2026/12/24 07:01:52.000486931  length=9 from=0 to=8",
          " 02 30 31 34 32 30 46 39 03                       .01420F9.", "--",
          "> 2026/12/24 07:01:52.000486931  length=8 from=8 to=15",
          " 30 30 31 30 30 36 34 03                          0010064.", "--"},
         {"<STX>01420F9<ETX>", "<STX>014602D0010064<ETX>"}},
    };
    for (const Case& c : cases) {
        QStringList lines;
        for (const char* l : c.lines)
            lines << L(l);
        QStringList unreadable;
        const QList<CapturedFrame> frames = CaptureFrames(lines, unreadable);
        // The loop below indexes frames by the expected count, so a different size must stop the
        // test here.
        ASSERT_EQ(frames.size(), int(c.frames.size())) << c.name;
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(frames.at(int(i)).bytes, Frame(c.frames[i])) << c.name << " frame " << i;
    }
}

namespace {
// A read of two words from D100, 16 bytes on the wire; kAnswer, its matching reply, has 17, so a
// pair is 33 bytes.
const char kRead[] = "<STX>014602D0010064<ETX>";
const char kAnswer[] = "<STX>014601234ABCDD1<ETX>";

QString Hex(const QByteArray& bytes, const char* separator) {
    QStringList pairs;
    // The cast to uchar keeps bytes from 0x80 up from turning negative where char is signed.
    // Padding to two digits matters when the separator is empty: STX has to give "02", or the
    // digits after it would pair up wrongly.
    for (char c : bytes)
        pairs << QString::number(uchar(c), 16).rightJustified(2, QLatin1Char('0'));
    return pairs.join(L(separator));
}

QString Repeated(const QString& piece, int times, const char* separator = "") {
    QStringList all;
    for (int i = 0; i < times; ++i)
        all << piece;
    return all.join(L(separator));
}

// xxd -p: plain hex, 60 characters a line.
QStringList Wrapped(const QString& hex) {
    // 60 characters are 30 bytes, which fits neither the 16 nor the 17 bytes of a frame, so frames
    // run across line ends. Four pairs are 132 bytes or 264 digits: four full lines and one of 24.
    QStringList lines;
    for (int i = 0; i < hex.size(); i += 60)
        lines << hex.mid(i, 60);
    return lines;
}

// Turns the lines back into one byte stream and feeds it chunk bytes at a time, so cuts fall
// inside numbers, markers and line ends. The result is the printed text with the summary as its
// last line.
QString Decoded(const QStringList& lines, int chunk) {
    QByteArray all;
    for (const QString& line : lines)
        all += line.toUtf8() + '\n';
    // Declared before the decoder, whose callback holds a reference to it.
    QStringList text;
    CaptureDecoder decoder([&text](const QString& line) { text << line; });
    // The last piece is cut to what is left. The template argument is spelled out because std::min
    // needs both values in one type.
    for (int i = 0; i < all.size(); i += chunk)
        decoder.Feed(all.constData() + i, std::min<qint64>(chunk, all.size() - i));
    // Finish must come before Summary: a last frame without its end is only settled once the input
    // is known to be over.
    decoder.Finish();
    text << decoder.Summary();
    return text.join(QLatin1Char('\n'));
}
} // namespace

// Each form a user has at hand, as the tools write it, whatever its size: the frames, the bad
// ones, the unreadable lines and a piece of the text; the same however the input is cut.
TEST(FrameCapture, DecodesEveryDialectAtAnyLength) {
    const QByteArray pair = Frame(kRead) + Frame(kAnswer);
    // The row is exactly one 16-byte frame, so each repeat that "*" stands for adds one whole
    // frame.
    const QString row = L("00000000  02 30 31 34 36 30 31 57  58 30 30 30 30 39 44 03  "
                          "|.014601WX00009D.|");
    struct Case {
        const char* name;
        // The long lines are sized to pass 64 KiB, the piece in which a long line is read: 1366
        // reads in spaced hex are 1366 x 48 - 1 = 65567 characters against 65536. Frames must come
        // out whole across that border.
        QStringList lines;
        // With "*" up to 0x100 there are 0x100 / 16 = 16 requests and one reply, 17 frames. Up to
        // 0xfffffff0 it would stand for 0xfffffff0 - 0x10 = 4294967264 bytes; that is refused as
        // one unreadable line, and the rows on both sides still give 2 frames. In the long line
        // broken by "zz" the 3000 frames before it count, but the one after it does not.
        int frames, bad, unreadable;
        const char* piece;
    } cases[] = {
        {"hexdump's * up to the next row",
         {row, L("*"),
          L("00000100  02 30 31 34 36 30 30 30  30 39 43 36 03           |.014600009C6.|"),
          L("0000010d")},
         17,
         0,
         0,
         "17 <- <STX>014600009C6<ETX>"},
        {"hexdump's * up to the offset at the end",
         {row, L("*"), L("00000040")},
         4,
         0,
         0,
         "4 -> <STX>014601WX00009D<ETX>"},
        {"hexdump's * past the limit is refused",
         {row, L("*"),
          L("fffffff0  02 30 31 34 36 30 30 30  30 39 43 36 03           |.014600009C6.|")},
         2,
         0,
         1,
         "line 2: \"*\" stands for 4294967264 bytes, over the 16 MiB allowed"},
        {"xxd -p wraps frames over lines", Wrapped(Hex(pair + pair + pair + pair, "")), 8, 0, 0,
         "8 <- <STX>014601234ABCDD1<ETX>"},
        {"a wrapped line that is not hex is text", {L("02303134"), L("zz")}, 1, 1, 0, "<STX>014zz"},
        {"spaced hex, 1366 frames on one line",
         {Hex(Frame(kRead).repeated(1366), " ")},
         1366,
         0,
         0,
         "1366 -> <STX>014602D0010064<ETX>"},
        {"plain hex, 2732 frames on one line",
         {Hex(pair.repeated(1366), "")},
         2732,
         0,
         0,
         "reply to 2731: ok"},
        {"0x bytes, 1366 frames on one line",
         {L("0x") + Hex(Frame(kRead).repeated(1366), ", 0x")},
         1366,
         0,
         0,
         "1366 -> <STX>014602D0010064<ETX>"},
        {"text, 2732 frames on one line",
         {Repeated(L(kRead) + L(kAnswer), 1366)},
         2732,
         0,
         0,
         "reply to 2731: ok"},
        {"text that is not hex all along a long line",
         {Hex(Frame(kRead).repeated(3000), " ") + L(" zz ") + Hex(Frame(kRead), " ")},
         3000,
         0,
         1,
         "line 1: not hex all along this long line"},
        {"no frame at all", {L("hello"), L("# a comment")}, 0, 0, 0, "0 frames, 0 bad"},
        {"a long line with no frame", {Repeated(L("noise "), 40000)}, 0, 0, 0, "0 frames"},
    };
    for (const Case& c : cases) {
        // 1 << 30 is larger than these inputs, so the whole text goes in with one Feed and serves
        // as the reference for the smaller chunks.
        const QString whole = Decoded(c.lines, 1 << 30);
        const DecodedCapture d = DecodeCapture(c.lines);
        // The text can run to thousands of lines, so a failure prints just its first 2000
        // characters.
        EXPECT_EQ(d.frames, c.frames) << c.name << "\n" << whole.left(2000).toStdString();
        EXPECT_EQ(d.bad, c.bad) << c.name;
        EXPECT_EQ(d.unreadable, c.unreadable) << c.name;
        EXPECT_TRUE(whole.contains(L(c.piece))) << c.name << ": no \"" << c.piece << "\"";
        // 1 cuts between all bytes, 7 drifts against the three characters of a spaced hex byte,
        // and 4096 is a common buffer size.
        for (int chunk : {1, 7, 4096})
            EXPECT_EQ(Decoded(c.lines, chunk).toStdString(), whole.toStdString())
                << c.name << ", fed " << chunk << " bytes at a time";
    }
}

#if defined(__linux__)
namespace {
// Linux gives ru_maxrss in kilobytes; other systems may use another unit, hence the platform
// check. It is the peak of the whole process and does not fall when memory is freed, so two
// readings show only the growth beyond the earlier peak.
long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

// 10 MB of capture, made as it is read: lines of spaced hex, then one line of text that never
// ends; what the decoder keeps does not grow with either, and frames come out as they go in.
TEST(FrameCapture, DecodesALargeInputInBoundedMemory) {
    // Read before the buffers and the decoder exist, so that their memory is part of the growth
    // measured.
    const long before = PeakKilobytes();
    const QByteArray line = (Hex(Frame(kRead), " ") + L("\n")).toLatin1();
    const QByteArray text = (L(kRead) + L(kAnswer)).toLatin1();
    qint64 printed = 0;
    // The printed lines are counted and dropped; keeping them would make the test's own memory
    // grow with the input.
    CaptureDecoder decoder([&printed](const QString&) { ++printed; });
    qint64 fed = 0, frames = 0;
    QByteArray chunk;
    while (fed < 5000000) {
        // A line is 48 characters with its line end, so a chunk is 48000 bytes, and 105 rounds
        // pass the 5000000.
        chunk = line.repeated(1000);
        decoder.Feed(chunk.constData(), chunk.size());
        fed += chunk.size();
        frames += 1000;
        // Chunks end at a line end, so no frame is left waiting and the count is exact after every
        // Feed.
        ASSERT_EQ(decoder.Frames(), frames);
    }
    while (fed < 10000000) {
        // No line end is ever fed here, so these rounds form a single line of about 5 MB. A pair
        // is 24 + 25 = 49 characters of readable text, and 102 rounds of 49000 bytes pass the
        // 10000000.
        chunk = text.repeated(1000);
        decoder.Feed(chunk.constData(), chunk.size());
        fed += chunk.size();
        // The decoder may lag behind by one piece: 65536 / 49 is about 1337 pairs, or some 2675
        // frames, which the 3000 allowed below covers.
        frames += 2000;
        // A long line is read a piece (64 KiB) at a time.
        ASSERT_GE(decoder.Frames(), frames - 3000);
    }
    decoder.Finish();
    // After Finish the lag is gone: 105 x 1000 + 102 x 2000 = 309000 frames.
    EXPECT_EQ(decoder.Frames(), frames);
    EXPECT_EQ(decoder.Bad(), 0);
    // Each frame prints two lines, the frame itself and its explanation, and no further line such
    // as a warning may come between.
    EXPECT_EQ(printed, 2 * frames);
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "kB more at the peak";
}
#endif
