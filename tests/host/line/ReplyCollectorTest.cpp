// Collecting a reply off the line: where it ends, and the echo of a two-wire adapter.
#include "tools/host/line/ReplyCollector.h"
#include "host/HostTestSupport.h"

#include <vector>

using namespace quorlin::host;
using namespace quorlin::host::test;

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
        for (const char* chunk : c.chunks)
            collector.Feed(Frame(chunk));
        EXPECT_EQ(collector.Complete(), c.complete) << c.name;
        EXPECT_EQ(collector.Reply(), Frame(c.reply)) << c.name;
    }
}
