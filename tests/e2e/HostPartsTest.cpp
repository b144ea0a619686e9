// The host's pieces on their own: screen files, --write texts, frame decoding for the trace,
// reply collection and the read blocks of other stations. Address checks are the real driver's.
#include "DriverLoader.h"
#include "FrameDecoder.h"
#include "HostWrite.h"
#include "Line.h"
#include "ReadPlan.h"
#include "ReplyCollector.h"
#include "ScreenFile.h"

#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace quorlin::host;

namespace {

// Runs the host's parsing, decoding, reply collection and block planning on tables of small inputs
// and compares the results field by field, with no serial line involved. Screen lines and --write
// texts are parsed with the check from Check(), which calls into the driver library that
// Driver::Loader() loads once and keeps for the whole run. The tests of failed loads use loaders
// of their own, so the shared one is left as it was. Frames are spelled as text in the tables and
// go through Frame() to become raw bytes, and the PrintTo overloads turn them back into text when
// a comparison fails.
class Driver : public ::testing::Environment {
  public:
    static DriverLoader& Loader() {
        static DriverLoader loader;
        // Only a load that succeeded is remembered. After a failure the flag stays false, so the
        // next test that asks for the driver tries again and records the error itself. ADD_FAILURE
        // does not leave the function, so the loader is returned either way.
        static bool loaded = false;
        if (!loaded) {
            QString error;
            loaded = loader.Load(QString::fromLatin1(QUORLIN_LIBRARY_PATH), error);
            if (!loaded) ADD_FAILURE() << error.toStdString();
        }
        return loader;
    }
};

// Adapts the driver's six-argument check to the five arguments that the parsers pass, with the
// fifth driver argument held at 1. The lambda refers to the driver's table and does not copy it,
// so it depends on the loader being a function static that outlives the parsers' use of it.
AddressCheck Check() {
    const DriverApi& api = Driver::Loader().Api();
    return [&api](const QString& type, const QString& text, int* address, int extent, int kind) {
        return api.CheckAddrCorrect(type, text, address, extent, 1, kind);
    };
}

// "·" in the readable texts below stands for STX and ETX.
QByteArray Frame(const char* text) {
    // The markers "<STX>" and "<ETX>" each become one byte, wherever they occur, so lengths in the
    // tables count raw bytes: "<STX>01420F9<ETX>" is 9 bytes long. The text ends at its first NUL,
    // as for any C string.
    QByteArray f(text);
    f.replace("<STX>", QByteArray(1, quorlin::STX));
    f.replace("<ETX>", QByteArray(1, quorlin::ETX));
    return f;
}

} // namespace

// gtest finds PrintTo by argument-dependent lookup, so the overloads must be in the namespace of
// QString and QByteArray. The macros open that namespace when Qt is built with one and are empty
// otherwise.
QT_BEGIN_NAMESPACE
// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << ReadableBytes(b).toStdString() << '"';
}
QT_END_NAMESPACE

TEST(DriverLoader, LoadsTheBuildsDriverAndResolvesEveryExport) {
    // A load that fails is already recorded inside Loader(). The three pointers are a sample of
    // the table; a missing export makes Load itself fail, as the next test shows.
    const DriverApi& api = Driver::Loader().Api();
    EXPECT_NE(api.ComCommunication, nullptr);
    EXPECT_NE(api.AddrMutilCopy, nullptr);
    EXPECT_NE(api.SetRegisterData, nullptr);
}

TEST(DriverLoader, NamesTheFirstMissingExport) {
    DriverLoader loader;
    QString error;
    // This library lacks exports on purpose. The message has to name the one that stopped the
    // load, since "cannot load" alone would not tell a user which driver build is wrong.
    EXPECT_FALSE(loader.Load(QString::fromLatin1(QUORLIN_PARTIAL_DRIVER_PATH), error));
    EXPECT_TRUE(error.contains(QLatin1String("does not export RegistCallBackFuncIntf")))
        << error.toStdString();
}

TEST(DriverLoader, SaysWhatToDoWhenTheFileIsMissing) {
    DriverLoader loader;
    QString error;
    EXPECT_FALSE(loader.Load(QString::fromLatin1("/nonexistent/libQuorlin.so"), error));
    EXPECT_TRUE(error.contains(QLatin1String("--library"))) << error.toStdString();
}

TEST(ScreenFile, ReadsTypesAddressesCountsAndStations) {
    const QString text = QString::fromLatin1("type,address,count,station\n"
                                             "# a comment line\n"
                                             "\n"
                                             "D, 100, 2\n"
                                             "x,3,5   # lower case is taken as typed upper\n"
                                             "DRC, 255, 1, 2\n"
                                             "TR,0,1,1\n");
    QStringList errors;
    const QList<ScreenVar> vars =
        ParseScreen(QString::fromLatin1("s.csv"), text, Check(), 1, true, errors);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    // Fatal, because the checks below index the list.
    ASSERT_EQ(vars.size(), 4);
    EXPECT_EQ(vars[0].type, QLatin1String("D"));
    EXPECT_EQ(vars[0].address, 100);
    EXPECT_EQ(vars[0].count, 2);
    EXPECT_EQ(vars[0].line, 4);
    EXPECT_EQ(vars[1].type, QLatin1String("X"));
    EXPECT_EQ(vars[1].count, 5);
    // A DRC register is typed by its number and addressed by the driver's index.
    EXPECT_EQ(vars[2].typedAddress, 255);
    EXPECT_EQ(vars[2].address, 55);
    EXPECT_EQ(vars[2].station, 2);
    EXPECT_EQ(vars[3].station, 1);
}

TEST(ScreenFile, NamesEveryBadLineAndKeepsTheGoodOnes) {
    struct Case {
        const char* line;
        const char* message; // part of the message for that line
    } cases[] = {
        {"D, 10000, 1", "Address Format:dddd, range:0~9999"},
        {"D, 9999, 2", "Address Format:dddd, range:0~9999"}, // the run passes the end
        {"DRC, 199, 1", "Address Format:dddd, range:200~255"},
        {"DRC, 255, 2", "Address Format:dddd, range:200~255"},
        {"Q, 1, 1", "Didn't have this register!"},
        {"D, 1 0, 1", "can not contain spaces"},
        {"D, , 1", "can not be null"},
        {"D, 1, 0", "count \"0\""},
        {"D, 1, x", "count \"x\""},
        {"D, 1", "expected \"type, address, count[, station]\""},
        {"D, 1, 1, 300", "station \"300\""},
        {"D, 1, 1, 2", "add --multi-station"},
    };
    // The bad line sits between two good ones. That fixes its number at 2 in the message and shows
    // that parsing goes on after an error: D0 and M8..15 must both survive.
    for (const Case& c : cases) {
        const QString text =
            QString::fromLatin1("D, 0, 1\n%1\nM, 8, 8\n").arg(QLatin1String(c.line));
        QStringList errors;
        const QList<ScreenVar> vars =
            ParseScreen(QString::fromLatin1("bad.csv"), text, Check(), 1, false, errors);
        ASSERT_EQ(errors.size(), 1) << c.line;
        EXPECT_TRUE(errors[0].startsWith(QLatin1String("bad.csv:2: "))) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QLatin1String(c.message))) << errors[0].toStdString();
        EXPECT_EQ(vars.size(), 2) << c.line;
    }
}

TEST(HostWrite, TurnsEachKindIntoTheDriversLayout) {
    struct Case {
        const char* text;
        const char* type;
        int address, station, count;
        // The value as the driver takes it, low byte first: 1234 is 0x04D2 and becomes D2 04. A
        // point takes one byte, a 16-bit register two. A DRC register takes four and counts as two
        // words, so 70000, 0x00011170, becomes 70 11 01 00 with count 2. The lengths are given
        // explicitly because some of these values hold zero bytes, at which a plain C string would
        // end.
        QByteArray bytes;
        // The same value as an unsigned number of the register's own width: -1 is 0xFFFF in F7,
        // not sign-extended to 32 bits, and 0xFFFFFFFF in DRC255.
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
    };
    for (const Case& c : cases) {
        HostWrite w;
        QString error;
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

// Word limits span both the signed and the unsigned reading of a register, so the rows sit one
// step outside: 65536 and -32769 for 16 bits, 4294967296 for 32. Address errors carry the driver's
// own range text. Multi-station is off here, so "@2" is answered with the option to add, while
// "@x" is refused as no station at all.
TEST(HostWrite, RefusesWhatThePlcCannotTake) {
    struct Case {
        const char* text;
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
        EXPECT_FALSE(ParseWrite(QString::fromLatin1(c.text), Check(), 1, false, w, error))
            << c.text;
        EXPECT_TRUE(error.contains(QLatin1String(c.message)))
            << c.text << ": " << error.toStdString();
    }
}

TEST(FrameDecoder, ShowsControlBytesReadably) {
    EXPECT_EQ(ReadableBytes(Frame("<STX>014602D0010064<ETX>")),
              QLatin1String("<STX>014602D0010064<ETX>"));
    // The explicit length keeps the leading zero byte. The escape \xFF ends before "ok" because
    // "o" is no hex digit.
    EXPECT_EQ(ReadableBytes(QByteArray("\x00\x7F\xFFok", 5)),
              QLatin1String("<0x00><0x7F><0xFF>ok"));
}

// Counts are hex: "10" in a T read is 16 points. A DRC read counts 16-bit words, so "04" is two
// registers, whereas a DRC write counts registers, so "01" comes with eight data digits. On the
// wire, TR is spelled RT, and bit registers read as words get a W in front. A reply has 9 bytes
// besides its data, so D100 x2 gives 9 + 2 * 4 = 17.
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
        // The zeros in the last two rows are fillers: a request that does not decode has no reply
        // length to compare.
        if (m.valid) {
            EXPECT_EQ(m.replyLength, c.replyLength) << c.frame;
        }
    }
}

// A reply is judged against its request, which supplies the expected station, command and length
// and the register names for the values. The rows for another station, another command and a short
// but whole frame carry a correct checksum, so that the fault named is the only one. Points come
// back as one character each, words as four hex digits.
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

// Two things end a reply: the expected length, or an ETX once there are enough bytes for a frame.
// The second lets a 9-byte error frame finish when 17 bytes were expected, without waiting for a
// timeout. An expected echo is held back while the bytes match it. In the last row "<STX>0142"
// matches, then "0" comes where the echo has "3", so the bytes held are given back as the start of
// the reply.
TEST(ReplyCollector, EndsAReplyAtItsLengthOrAtTheEndOfAFrame) {
    struct Case {
        const char* name;
        int replyLength;
        QByteArray echo;
        std::vector<const char*> chunks;
        bool complete;
        const char* reply;
    } cases[] = {
        {"whole reply in pieces",
         17,
         {},
         {"<STX>01460", "1234ABCDD1<ETX>"},
         true,
         "<STX>014601234ABCDD1<ETX>"},
        {"short error frame ends at its ETX",
         17,
         {},
         {"<STX>01460FD<ETX>"},
         true,
         "<STX>01460FD<ETX>"},
        {"an ETX too early for a frame does not end it",
         17,
         {},
         {"<ETX><STX>01<ETX>"},
         false,
         "<ETX><STX>01<ETX>"},
        {"bytes past the length are not part of it",
         9,
         {},
         {"<STX>01420F9<ETX>junk"},
         true,
         "<STX>01420F9<ETX>"},
        {"corrupted ETX: the length ends it", 9, {}, {"<STX>01420F9X"}, true, "<STX>01420F9X"},
        {"truncated reply stays incomplete", 17, {}, {"<STX>014601"}, false, "<STX>014601"},
        {"echo is dropped",
         9,
         Frame("<STX>01423Y000318<ETX>"),
         {"<STX>01423Y00", "0318<ETX><STX>01420F9<ETX>"},
         true,
         "<STX>01420F9<ETX>"},
        {"no echo after all: the bytes are the reply",
         9,
         Frame("<STX>01423Y000318<ETX>"),
         {"<STX>01420F9<ETX>"},
         true,
         "<STX>01420F9<ETX>"},
    };
    for (const Case& c : cases) {
        ReplyCollector collector;
        collector.Start(c.replyLength, c.echo);
        // Chunks may split a frame or an echo at any byte, so the state is asked for only after
        // the last one.
        for (const char* chunk : c.chunks)
            collector.Feed(Frame(chunk));
        EXPECT_EQ(collector.Complete(), c.complete) << c.name;
        EXPECT_EQ(collector.Reply(), Frame(c.reply)) << c.name;
    }
}

TEST(ReadPlan, BlocksOfOtherStationsFitOneRequestEach) {
    auto var = [](const char* type, int address, int count, int station) {
        ScreenVar v;
        v.type = QString::fromLatin1(type);
        v.address = address;
        v.count = count;
        v.station = station;
        return v;
    };
    const QList<ScreenVar> vars = {
        var("D", 100, 10, 2), var("D", 105, 10, 2), var("D", 180, 1, 2), var("D", 0, 1, 1),
        var("X", 3, 1, 2),    var("X", 20, 4, 2),   var("R", 0, 70, 2),  var("DRC", 0, 2, 2),
    };
    // Keeps station 2 only, with at most 32 registers per request. D100..109 and D105..114 overlap
    // and merge into 15 registers from D100; D180 stays apart. R0..69 is cut into 32, 32 and 6. An
    // X block is addressed in points but counted in 16-point words, so {"X", 0, 3} covers X0..47.
    // Blocks come out grouped by type, not in the order of the variables.
    const QList<VarItem> blocks = BlocksFor(vars, 2, 32);
    struct Expected {
        const char* type;
        int address, count;
    } expected[] = {
        {"X", 0, 3},    {"R", 0, 32},  {"R", 32, 32}, {"R", 64, 6},
        {"D", 100, 15}, {"D", 180, 1}, {"DRC", 0, 2},
    };
    ASSERT_EQ(blocks.size(), int(std::size(expected)));
    for (int i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].regType, QLatin1String(expected[i].type)) << i;
        EXPECT_EQ(blocks[i].address, expected[i].address) << i;
        EXPECT_EQ(blocks[i].count, expected[i].count) << i;
        EXPECT_EQ(blocks[i].station, 2) << i;
        EXPECT_EQ(blocks[i].access, 0) << i;
    }
}

TEST(ReopenPolicy, GrowsToItsCapAndStartsOverAfterAReset) {
    ReopenPolicy p(200, 3000);
    // NextDelay returns the current delay and moves on to the next, so the order of calls matters.
    // Doubling 1600 would give 3200, which the cap turns into 3000.
    const int expected[] = {200, 400, 800, 1600, 3000, 3000};
    for (int e : expected)
        EXPECT_EQ(p.NextDelay(), e);
    p.Reset();
    EXPECT_EQ(p.NextDelay(), 200);
}
