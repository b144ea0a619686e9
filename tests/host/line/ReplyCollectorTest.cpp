// Collecting a reply off the line: where it ends, and the echo of a two-wire adapter.
#include "tools/host/line/ReplyCollector.h"
#include "host/HostTestSupport.h"

#include <algorithm>
#include <vector>

using namespace quorlin::host;
using namespace quorlin::host::test;

// Puts bytes into a ReplyCollector in pieces and checks where it says the reply ends. Start gives
// the expected length, or 0 to go by the frame's end alone, and may name an echo to drop; bytes
// then go in through Feed or Take, and Complete and Reply tell the outcome. Take also returns how
// many bytes it used, which lets a caller walk through a buffer that holds several frames. The
// tests go from single replies to a stream without an end and then to many frames back to back.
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
        // The pieces go in one by one, since a reply or an echo may be split anywhere: in the echo
        // case the first piece stops inside the echo and the second holds its rest together with
        // the whole answer.
        for (const char* chunk : c.chunks)
            collector.Feed(Frame(chunk));
        EXPECT_EQ(collector.Complete(), c.complete) << c.name;
        EXPECT_EQ(collector.Reply(), Frame(c.reply)) << c.name;
    }
}

// A peer that streams without pause: whatever comes, the collector holds at most one frame's
// bytes, and a whole frame after the stream still ends where it ends.
TEST(ReplyCollector, HoldsNoMoreThanTheLongestFrameWhateverStreamsIn) {
    // 17 bytes: STX, 15 characters and ETX.
    const QByteArray frame = Frame("<STX>014601234ABCDD1<ETX>");
    struct Case {
        const char* name;
        QByteArray piece; // streamed again and again, a frame's length at a time
    } cases[] = {
        {"random bytes without STX or ETX", QByteArray("\x7f\x10zq\xc3\x81 9", 8)},
        {"an STX and nothing that ends it", QByteArray("\x02") + QByteArray(63, 'A')},
        {"an STX in every other byte", QByteArray("\x02"
                                                  "A",
                                                  2)},
        {"ETX too soon after each STX", QByteArray("\x02"
                                                   "01\x03",
                                                   4)},
    };
    for (const Case& c : cases) {
        ReplyCollector collector;
        // With no length given, only the end of a frame can complete the reply, and none of the
        // streams contains one.
        collector.Start(0);
        QByteArray stream;
        // Whole pieces are added until the size is reached, so each Take below is offered at least
        // a longest frame's worth of bytes.
        while (stream.size() < quorlin::kLongestFrame)
            stream += c.piece;
        qsizetype longest = 0;
        for (int n = 0; n < 200; ++n) {
            // As nothing completes, Take has to use up all it is given; a smaller count would
            // leave bytes behind that a caller offers again.
            ASSERT_EQ(collector.Take(stream.constData(), stream.size()), stream.size()) << c.name;
            ASSERT_FALSE(collector.Complete()) << c.name;
            // Measured after each round, so that a buffer which grows for a while and is then cut
            // back is noticed too.
            longest = std::max<qsizetype>(longest, collector.Reply().size());
        }
        EXPECT_LE(longest, quorlin::kLongestFrame) << c.name;
        collector.Feed(frame);
        EXPECT_TRUE(collector.Complete()) << c.name;
        // Only the end is compared: bytes of the stream may still stand before the frame, as long
        // as the total keeps to the limit.
        EXPECT_TRUE(collector.Reply().endsWith(frame)) << c.name;
        EXPECT_LE(collector.Reply().size(), quorlin::kLongestFrame) << c.name;
    }
}

// Frame after frame out of one buffer: each is taken on its own, the rest left where it is.
TEST(ReplyCollector, TakesAStreamOfFramesOneAtATime) {
    const QByteArray frames[] = {Frame("<STX>01420F9<ETX>"), Frame("<STX>014601234ABCDD1<ETX>"),
                                 Frame("<STX>02470FB<ETX>")};
    QByteArray stream;
    for (int n = 0; n < 1000; ++n)
        stream += frames[n % 3];
    ReplyCollector collector;
    const char* at = stream.constData();
    qsizetype left = stream.size();
    for (int n = 0; n < 1000; ++n) {
        // Each frame needs a fresh Start, or the collector would still hold the completed one
        // before it.
        collector.Start(0);
        const qsizetype taken = collector.Take(at, left);
        ASSERT_TRUE(collector.Complete()) << n;
        ASSERT_EQ(collector.Reply(), frames[n % 3]) << n;
        // The step has to match the frame exactly. If Take used one byte too many, the next frame
        // would lose its STX; with frames of 9, 17 and 9 bytes, a fixed step would not pass.
        at += taken;
        left -= taken;
    }
    EXPECT_EQ(left, 0);
}
