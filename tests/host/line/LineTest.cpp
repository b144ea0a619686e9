// The line's reopening after it was lost, and its characters' bits.
#include "tools/host/line/Line.h"

#include <gtest/gtest.h>

using namespace quorlin::host;

// Drives ReopenPolicy with hand-picked times in milliseconds in place of a clock, so that delays,
// due times and what is said can be checked to the millisecond. One test asks for the delays
// alone; another walks a single policy through losses, returns and holds, where each step builds
// on the state the steps before it left, so their order matters. The last test works out the bits
// per character from serial settings, directly and through a SerialLine.
TEST(ReopenPolicy, GrowsToItsCapAndStartsOverAfterAReset) {
    ReopenPolicy p(200, 3000);
    const int expected[] = {200, 400, 800, 1600, 3000, 3000};
    for (int e : expected)
        EXPECT_EQ(p.NextDelay(), e);
    p.Reset();
    EXPECT_EQ(p.NextDelay(), 200);
}

TEST(ReopenPolicy, ALineLostAgainAtOnceIsSaidOnceAndTriedLessAndLessOften) {
    struct Step {
        const char* what;
        qint64 atMs;
        enum { Lose, Reopen, Up } kind;
        ReopenPolicy::Loss loss; ///< of a Lose
        bool say;                ///< of a Reopen or an Up: "line back" now
        qint64 nextTryMs;        ///< of a Lose: when the next attempt is due
    };
    using L = ReopenPolicy::Loss;
    // The next try is the loss time plus the current delay: 1000 + 200 = 1200, then 1210 + 400 =
    // 1610, 1620 + 800 = 2420 and 2425 + 1600 = 4025. The line back at 4025 counts as held at
    // 5025, 1000 ms later, so the loss at 9000 waits only 200 again.
    const Step steps[] = {
        {"the first loss is said", 1000, Step::Lose, L::Said, false, 1200},
        {"its return is said", 1200, Step::Reopen, L::Said, true, 0},
        {"lost again at once: said once", 1210, Step::Lose, L::AgainAtOnce, false, 1610},
        {"back, not said", 1610, Step::Reopen, L::Said, false, 0},
        {"lost at once once more: quiet", 1620, Step::Lose, L::Quiet, false, 2420},
        {"back again", 2420, Step::Reopen, L::Said, false, 0},
        {"still lost at once: quiet, the delay still growing", 2425, Step::Lose, L::Quiet, false,
         4025},
        {"back", 4025, Step::Reopen, L::Said, false, 0},
        {"up, but not long enough to hold", 4500, Step::Up, L::Said, false, 0},
        {"held a second: its return is said now", 5025, Step::Up, L::Said, true, 0},
        {"said once only", 6000, Step::Up, L::Said, false, 0},
        {"a later loss is said, the delays started over", 9000, Step::Lose, L::Said, false, 9200},
        {"its return is said", 9200, Step::Reopen, L::Said, true, 0},
        {"held: the delays start over, nothing to say", 10200, Step::Up, L::Said, false, 0},
        {"lost after it held: said", 20000, Step::Lose, L::Said, false, 20200},
    };
    ReopenPolicy p(200, 3000, 1000);
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::Lose:
            EXPECT_EQ(p.Lost(s.atMs), s.loss) << s.what;
            EXPECT_EQ(p.NextTryMs(), s.nextTryMs) << s.what;
            // The due time itself counts as due, one millisecond before it does not.
            EXPECT_FALSE(p.Due(s.nextTryMs - 1)) << s.what;
            EXPECT_TRUE(p.Due(s.nextTryMs)) << s.what;
            break;
        case Step::Reopen:
            EXPECT_EQ(p.Reopened(s.atMs), s.say) << s.what;
            break;
        case Step::Up:
            EXPECT_EQ(p.Held(s.atMs), s.say) << s.what;
            break;
        }
    }
}

TEST(SerialSettings, BitsPerCharacterOfTheFramingGiven) {
    struct Row {
        const char* name;
        QSerialPort::DataBits data;
        QSerialPort::Parity parity;
        QSerialPort::StopBits stop;
        double bits;
    };
    // A character is a start bit, the data bits, a parity bit unless there is none, and the stop
    // bits: 8E1 is 1 + 8 + 1 + 1 = 11, 5N1.5 is 1 + 5 + 0 + 1.5 = 7.5. Halves are exact in a
    // double, so EXPECT_EQ can compare them.
    const Row rows[] = {
        {"8N1", QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop, 10},
        {"8E1", QSerialPort::Data8, QSerialPort::EvenParity, QSerialPort::OneStop, 11},
        {"7E2", QSerialPort::Data7, QSerialPort::EvenParity, QSerialPort::TwoStop, 11},
        {"8S2", QSerialPort::Data8, QSerialPort::SpaceParity, QSerialPort::TwoStop, 12},
        {"5N1.5", QSerialPort::Data5, QSerialPort::NoParity, QSerialPort::OneAndHalfStop, 7.5},
    };
    for (const Row& r : rows) {
        SerialSettings s;
        s.dataBits = r.data;
        s.parity = r.parity;
        s.stopBits = r.stop;
        EXPECT_EQ(BitsPerCharacter(s), r.bits) << r.name;
        EXPECT_EQ(SerialLine(s).BitsPerByte(), r.bits) << r.name;
    }
}
