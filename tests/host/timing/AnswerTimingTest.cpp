// When an answer can come at the earliest, and how the quiet window follows a PLC that answers
// late.
#include "tools/host/timing/AnswerTiming.h"

#include <gtest/gtest.h>

using namespace quorlin::host;

// Feeds answer times into AnswerTiming and checks the two figures drawn from them: the time before
// which a frame cannot be the answer, and the quiet window after a lost one. The first is the
// request's time on the wire plus half the shortest turnaround seen. The second grows from late
// answers and is held between the timeout and a cap.
TEST(AnswerTiming, NothingCanAnswerBeforeTheRequestHasLeftTheWire) {
    AnswerTiming serial(100, 9600, 10);
    // 17 bytes of ten bits at 9600 baud: 17.7 ms, before any turnaround is known.
    EXPECT_EQ(serial.StaleUs(17), 17708);
    serial.Answered(17, 17708 + 4000);
    EXPECT_EQ(serial.StaleUs(17), 17708 + 2000) << "half the shortest turnaround on top";
    // 150 bytes take 156250 us, so this turnaround is 9 ms; the 4 ms seen before is shorter and
    // still sets the 2000 us.
    serial.Answered(150, 156250 + 9000);
    EXPECT_EQ(serial.StaleUs(150), 156250 + 2000) << "the shortest turnaround stays";

    // A pseudo-terminal or a TCP server: the line's rate is not known, only the answers' times.
    AnswerTiming unknown(100, 0, 10);
    EXPECT_EQ(unknown.StaleUs(17), 0);
    unknown.Answered(17, 5000);
    EXPECT_EQ(unknown.StaleUs(17), 2500);
    EXPECT_EQ(unknown.StaleUs(150), 2500);

    AnswerTiming fast(100, 0, 10);
    fast.Answered(17, 600);
    EXPECT_EQ(fast.StaleUs(17), 0) << "a turnaround within the host's own jitter tells nothing";
}

TEST(AnswerTiming, AStaleFrameThatWasTheOnlyAnswerShortensTheTurnaround) {
    AnswerTiming t(100, 0, 10);
    t.Answered(17, 40000); // a slow first answer
    EXPECT_EQ(t.StaleUs(17), 20000);
    t.StaleWasAnswer(17, 5000);
    EXPECT_EQ(t.StaleUs(17), 2500);
    t.StaleWasAnswer(17, 9000);
    EXPECT_EQ(t.StaleUs(17), 2500) << "only ever shorter";
    // Half of 1 ms is too small a bound to rely on, so it drops to zero, as with the 600 us
    // turnaround above.
    t.StaleWasAnswer(17, 1000);
    EXPECT_EQ(t.StaleUs(17), 0);
}

// The window is the late time plus a quarter, less the timeout already waited, rounded up: 250 ms
// gives 312.5 - 100, so 213. 150 ms gives only 87.5, below the timeout, which stays.
TEST(AnswerTiming, TheQuietWindowGrowsToCoverTheLatestLateAnswer) {
    struct Row {
        const char* what;
        int timeoutMs;
        std::vector<int> lateMs;
        int windowMs;
        bool grewLast;
    } rows[] = {
        {"none seen: the timeout", 100, {}, 100, false},
        {"covered already: unchanged", 100, {150}, 100, false},
        {"2.5 timeouts late, a quarter to spare", 100, {250}, 213, true},
        {"4.5 timeouts late", 100, {450}, 463, true},
        {"an earlier, later answer keeps its window", 100, {450, 250}, 463, false},
        {"capped at eight timeouts", 100, {5000}, 800, true},
        {"capped at a minute", 20000, {200000}, 60000, true},
        {"a long timeout is its own cap", 90000, {200000}, 90000, false},
    };
    for (const Row& row : rows) {
        AnswerTiming t(row.timeoutMs, 0, 10);
        bool grew = false;
        for (int ms : row.lateMs)
            grew = t.Late(qint64(ms) * 1000);
        EXPECT_EQ(t.QuietWindowMs(), row.windowMs) << row.what;
        // Only the last call's result is kept: after 450 ms, an answer at 250 ms changes nothing
        // and gives false.
        EXPECT_EQ(grew, row.grewLast) << row.what;
        EXPECT_EQ(t.SeenLate(), !row.lateMs.empty()) << row.what;
    }
}

TEST(AnswerTiming, SaysHowLateThePlcAnswers) {
    AnswerTiming t(100, 0, 10);
    t.Late(249600);
    EXPECT_EQ(t.Advice().toStdString(),
              "PLC answers late: up to 250 ms; quiet window now 212 ms; consider --timeout-ms");
}
