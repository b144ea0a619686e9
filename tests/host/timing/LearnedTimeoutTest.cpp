// Where the learned reply timeout goes on recorded turnaround sequences.
#include "tools/host/timing/LearnedTimeout.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quorlin::host;

namespace {

/** `times` answers with this turnaround, requests without one, or late answers. */
struct Event {
    // Answer and Late both bring a turnaround to learn from; Miss brings none and only lengthens
    // the next wait.
    enum Kind { Answer, Miss, Late } kind;
    double ms;
    int times = 1;
};

Event Answers(int times, double ms) {
    return {Event::Answer, ms, times};
}
Event Misses(int times) {
    return {Event::Miss, 0, times};
}
Event LateBy(double ms) {
    return {Event::Late, ms, 1};
}

constexpr int kRequestBytes = 17;
constexpr int kReplyBytes = 9;

// Replays the events in order, since the result depends on which turnarounds are still in the
// window and on how many misses came last. A baud of 0 stands for an unknown rate and adds no wire
// time.
void Play(LearnedTimeout& t, const std::vector<Event>& events, int baud, int bitsPerByte = 10) {
    // The request's own time on the wire comes before the turnaround, as the host measures it.
    const qint64 requestUs =
        baud > 0 ? (kRequestBytes * bitsPerByte * 1000000LL + baud - 1) / baud : 0;
    for (const Event& e : events)
        for (int i = 0; i < e.times; ++i)
            switch (e.kind) {
            case Event::Answer:
                // Answered gets the time since the request began, so the wire time is added here
                // and the learner has to take it off again.
                t.Answered(kRequestBytes, requestUs + qint64(e.ms * 1000));
                break;
            case Event::Miss:
                t.Missed();
                break;
            case Event::Late:
                // The late time is passed as it stands, without the request's wire time.
                t.Late(qint64(e.ms * 1000));
                break;
            }
}

} // namespace

// The rows fit a window of 32 turnarounds whose second largest counts, so a lone slow answer is
// ignored and two are covered. The margin is a quarter of that turnaround, at least 2 ms: 5 gives
// 7, 40 gives 50, 150 gives 187.5, shown as 188. A late answer counts even when alone, until 32
// newer ones push it out. Each miss doubles the wait up to the ceiling, 7 to 14 to 28 to 56, and
// an answer or a late answer ends the doubling: 188 after a miss, not twice that.
TEST(LearnedTimeout, FollowsTheRecordedTurnarounds) {
    struct Row {
        const char* what;
        std::vector<Event> events;
        int timeoutMs; ///< for a 17-byte request and a 9-byte reply, rounded up
        int baud = 0;
    } rows[] = {
        {"nothing learned yet: the ceiling", {Answers(7, 5)}, 500},
        {"steady 5 ms: the turnaround and a 2 ms margin", {Answers(40, 5)}, 7},
        {"a quarter of a long turnaround as margin", {Answers(40, 40)}, 50},
        {"never below the floor", {Answers(40, 0.2)}, 3},
        {"the frames' bytes at the line's rate on top: 17.7 + 7 + 9.4 ms",
         {Answers(40, 5)},
         35,
         9600},
        {"one slow outlier moves nothing", {Answers(39, 5), Answers(1, 80)}, 7},
        {"two slow ones in the window are covered", {Answers(30, 5), Answers(2, 80)}, 100},
        {"the outlier leaves the window", {Answers(30, 5), Answers(2, 80), Answers(31, 5)}, 7},
        {"step up 5 to 150 ms: the late answer raises it at once",
         {Answers(40, 5), Misses(1), LateBy(150)},
         188},
        {"after the step up the answers come in time and keep it there",
         {Answers(40, 5), Misses(1), LateBy(150), Answers(40, 150)},
         188},
        {"step down 150 to 5 ms: held while two slow ones are in the window",
         {Answers(40, 150), Answers(30, 5)},
         188},
        {"step down: down once the window has turned", {Answers(40, 150), Answers(31, 5)}, 7},
        {"a late answer holds while it is in the window",
         {Answers(40, 5), LateBy(40), Answers(31, 5)},
         50},
        {"and no longer", {Answers(40, 5), LateBy(40), Answers(32, 5)}, 7},
        {"a late answer while learning: still the ceiling", {Answers(3, 5), LateBy(40)}, 500},
        {"a request without an answer doubles the next wait", {Answers(40, 5), Misses(1)}, 14},
        {"three in a row: eight times", {Answers(40, 5), Misses(3)}, 56},
        {"doubling stops at the ceiling", {Answers(40, 5), Misses(12)}, 500},
        {"an answer ends the doubling", {Answers(40, 5), Misses(3), Answers(1, 5)}, 7},
    };
    for (const Row& row : rows) {
        // Each row starts a new learner with a 500 ms ceiling, so no turnaround carries over from
        // the row before.
        LearnedTimeout t(500, row.baud, 10);
        Play(t, row.events, row.baud);
        const qint64 us = t.TimeoutUs(kRequestBytes, kReplyBytes);
        // Rounding up keeps the whole-millisecond figure from falling short of the wait: 34.1 ms
        // at 9600 baud is 35.
        EXPECT_EQ(int((us + 999) / 1000), row.timeoutMs) << row.what;
        // The quiet wait after a lost reply follows the same figure, without the frames.
        EXPECT_EQ(t.QuietMs(), int((t.AllowanceUs() + 999) / 1000)) << row.what;
        // The first byte can be due no later than the whole reply, also at the ceiling or after
        // misses.
        EXPECT_LE(t.FirstByteUs(kRequestBytes, kReplyBytes), us) << row.what;
    }
}

TEST(LearnedTimeout, AReplyThatHasNotBegunInTimeCannotEndInTime) {
    LearnedTimeout t(500, 9600, 11); // 8E1: eleven bits a byte
    // The bits per byte must match the constructor's, or the wire time added by Play would differ
    // from the one taken off and shift the turnaround.
    Play(t, {Answers(40, 5)}, 9600, 11);
    // 17 bytes of 11 bits at 9600 baud: 19.5 ms; 9: 10.3 ms.
    EXPECT_EQ(t.TimeoutUs(kRequestBytes, kReplyBytes), 19480 + 7000 + 10313);
    // The reply's own 10313 us are left out: a reply not begun by then would end after the
    // timeout.
    EXPECT_EQ(t.FirstByteUs(kRequestBytes, kReplyBytes), 19480 + 7000);
    // A reply longer than the ceiling allows: its first byte is due at the ceiling's latest.
    EXPECT_EQ(t.TimeoutUs(kRequestBytes, 600), 500000);
    // 600 bytes need 687.5 ms, more than the whole ceiling, so nothing is left for a turnaround
    // and only the request's wire time remains.
    EXPECT_EQ(t.FirstByteUs(kRequestBytes, 600), 19480);
}

TEST(LearnedTimeout, ReportsTheWindowsPercentiles) {
    LearnedTimeout t(500, 0, 10);
    // With no samples there is no percentile, and -1 says so; 0 would read as a measured
    // turnaround.
    EXPECT_EQ(t.TurnaroundUs(50), -1);
    EXPECT_FALSE(t.Learned());
    Play(t, {Answers(19, 4), Answers(1, 30)}, 0);
    EXPECT_TRUE(t.Learned());
    EXPECT_EQ(t.Samples(), 20);
    EXPECT_EQ(t.TurnaroundUs(50), 4000);
    // The 95th percentile of 20 samples is the 19th in order, still 4 ms; only the 100th reaches
    // the 30 ms one.
    EXPECT_EQ(t.TurnaroundUs(95), 4000);
    EXPECT_EQ(t.TurnaroundUs(100), 30000);
    Play(t, {LateBy(200), Answers(100, 4)}, 0);
    EXPECT_EQ(t.Samples(), LearnedTimeout::kWindow);
    // The late answer's 200 ms has left the window after 100 newer answers, but the count of late
    // answers is kept for the whole run.
    EXPECT_EQ(t.LateAnswers(), 1);
    EXPECT_EQ(t.TurnaroundUs(100), 4000);
}

// Three misses stretch the allowance to 8 x 7 = 56 ms, yet promptness is judged by the undoubled 7
// ms, the limit itself included. Otherwise an answer to an earlier try could pass as a quick one.
TEST(LearnedTimeout, AnAnswerLetInOnlyByTheDoubledWaitIsNotPrompt) {
    LearnedTimeout t(500, 0, 10);
    Play(t, {Answers(40, 5), Misses(3)}, 0);
    EXPECT_EQ(t.AllowanceUs(), 56000);
    EXPECT_TRUE(t.Prompt(kRequestBytes, 7000)) << "within the learned 7 ms";
    EXPECT_FALSE(t.Prompt(kRequestBytes, 40000)) << "in time only for the doubled wait";
}
