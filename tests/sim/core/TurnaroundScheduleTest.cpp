/*
 * Pins down which turnaround TurnaroundSchedule::Next gives at an elapsed time: the fixed value or
 * a jitter draw at first, then the value of the latest step reached. A table of cases goes through
 * Make, which builds a schedule per row, and the other tests look at how random numbers are used
 * and how steps are refused. The generator is passed in by the caller, so the tests can compare
 * its state and its streams directly.
 */
#include "tools/sim/core/TurnaroundSchedule.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace quorlin::sim;

namespace {

struct ScheduleRow {
    const char* shows;
    int fixedMs;
    int jitterMinMs, jitterMaxMs; ///< max below min: no jitter
    std::vector<TurnaroundStep> steps;
    qint64 elapsedMs;
    int lowMs, highMs; ///< every turnaround drawn lies here
};

// Sets the jitter only when the row's range is not reversed, so 0 and -1 leave the schedule on its
// fixed value. A refused step is reported under the row's name, but the schedule is still
// returned.
TurnaroundSchedule Make(const ScheduleRow& row) {
    TurnaroundSchedule schedule(row.fixedMs);
    if (row.jitterMaxMs >= row.jitterMinMs) schedule.SetJitter(row.jitterMinMs, row.jitterMaxMs);
    for (const TurnaroundStep& step : row.steps)
        EXPECT_TRUE(schedule.AddStep(step)) << row.shows;
    return schedule;
}

const std::vector<TurnaroundStep> kUpAndDown = {{4000, 300}, {10000, 2}};
const std::vector<TurnaroundStep> kGivenLateFirst = {{10000, 2}, {4000, 300}};

TEST(SimTurnaround, EachReplyGetsTheTurnaroundOfItsTime) {
    const ScheduleRow rows[] = {
        {"fixed, no steps", 3, 0, -1, {}, 123456, 3, 3},
        {"fixed until the first step", 2, 0, -1, kUpAndDown, 0, 2, 2},
        {"a millisecond before the step, still the old", 2, 0, -1, kUpAndDown, 3999, 2, 2},
        {"the step takes effect at its time", 2, 0, -1, kUpAndDown, 4000, 300, 300},
        {"between two steps, the first's", 2, 0, -1, kUpAndDown, 9999, 300, 300},
        {"after the last step, the last's", 2, 0, -1, kUpAndDown, 60000, 2, 2},
        {"steps given out of order act in time order", 2, 0, -1, kGivenLateFirst, 5000, 300, 300},
        {"a step at 0 replaces the fixed one from the start", 2, 0, -1, {{0, 40}}, 0, 40, 40},
        {"jitter draws from its range", 3, 10, 20, {}, 0, 10, 20},
        {"a range of one value is that value", 3, 7, 7, {}, 500, 7, 7},
        {"jitter up to the first step", 3, 10, 20, kUpAndDown, 3999, 10, 20},
        {"a step fixes the turnaround, jitter or not", 3, 10, 20, kUpAndDown, 4000, 300, 300},
        {"and so does a later step", 3, 10, 20, kUpAndDown, 10000, 2, 2},
    };
    for (const ScheduleRow& row : rows) {
        const TurnaroundSchedule schedule = Make(row);
        std::mt19937 random = TurnaroundRandom(1);
        std::set<int> seen;
        // One draw would only show that a value lies in the range; many draws also show that the
        // range is used up to both ends. For rows with equal low and high, every draw must give
        // that one value.
        for (int i = 0; i < 400; ++i) {
            const int ms = schedule.Next(row.elapsedMs, random);
            ASSERT_GE(ms, row.lowMs) << row.shows;
            ASSERT_LE(ms, row.highMs) << row.shows;
            seen.insert(ms);
        }
        // 400 draws from at most 11 values: both ends come up.
        EXPECT_EQ(*seen.begin(), row.lowMs) << row.shows;
        EXPECT_EQ(*seen.rbegin(), row.highMs) << row.shows;
    }
}

TEST(SimTurnaround, JitterSpreadsEvenlyAndDrawsOnlyWhileInEffect) {
    TurnaroundSchedule schedule(3);
    schedule.SetJitter(0, 9);
    ASSERT_TRUE(schedule.AddStep({1000, 50}));
    std::mt19937 random = TurnaroundRandom(7);
    int counts[10] = {};
    for (int i = 0; i < 10000; ++i)
        ++counts[schedule.Next(999, random)];
    for (int ms = 0; ms < 10; ++ms) {
        // 10000 draws over 10 values give about 1000 each with a standard deviation near 30, so
        // the bounds lie five deviations out.
        EXPECT_GT(counts[ms], 850) << ms << " ms";
        EXPECT_LT(counts[ms], 1150) << ms << " ms";
    }
    // A fixed turnaround leaves the generator as it was, so that the draws after it repeat.
    const std::mt19937 before = random;
    EXPECT_EQ(schedule.Next(1000, random), 50);
    EXPECT_TRUE(random == before);
    TurnaroundSchedule fixed(3);
    EXPECT_EQ(fixed.Next(0, random), 3);
    EXPECT_TRUE(random == before);
}

TEST(SimTurnaround, TheSeedRepeatsTheDrawsApartFromTheFaults) {
    TurnaroundSchedule schedule;
    schedule.SetJitter(0, 60000);
    std::mt19937 first = TurnaroundRandom(42), second = TurnaroundRandom(42);
    // Seeded with the same number but without TurnaroundRandom, to show that the helper yields a
    // different stream from a plain generator.
    std::mt19937 other = TurnaroundRandom(43), faults(42);
    int sameAsOther = 0, sameAsFaults = 0;
    for (int i = 0; i < 100; ++i) {
        const int ms = schedule.Next(0, first);
        ASSERT_EQ(ms, schedule.Next(0, second)) << "draw " << i;
        sameAsOther += ms == schedule.Next(0, other);
        sameAsFaults += ms == schedule.Next(0, faults);
    }
    // With 60001 possible values, unrelated streams hardly ever agree in 100 draws, while a shared
    // stream would agree in all of them.
    EXPECT_LT(sameAsOther, 5);
    EXPECT_LT(sameAsFaults, 5) << "the jitter follows the fault generator's stream";
}

TEST(SimTurnaround, TwoStepsAtOneTimeAreRefused) {
    TurnaroundSchedule schedule(2);
    ASSERT_TRUE(schedule.AddStep({4000, 300}));
    ASSERT_TRUE(schedule.AddStep({10000, 2}));
    // The time repeats but the value differs, so a schedule that overwrote the first step would
    // answer 7 below.
    EXPECT_FALSE(schedule.AddStep({4000, 7}));
    ASSERT_EQ(schedule.Steps().size(), 2u);
    std::mt19937 random = TurnaroundRandom(1);
    EXPECT_EQ(schedule.Next(4000, random), 300) << "the refused step must change nothing";
}

} // namespace
