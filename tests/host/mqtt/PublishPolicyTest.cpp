// When a value goes out: first value, quality changes, the deadband and the maximum age, as
// sequences of values seen at given times, each published when it is due.
#include "tools/host/mqtt/PublishPolicy.h"
#include "host/mqtt/MqttTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quorlin::host;
using namespace quorlin::host::mqtt;
using namespace quorlin::host::mqtt::test;

namespace {
// Feeds PublishPolicy with values at chosen times and checks when it calls them due. Due compares
// a value with what Published last recorded for the topic, so a test has to call Published itself
// to move that reference. DueByAge lists the topics whose last publication is old enough, and
// Forget drops the records. Time is always passed in, so no test waits on a clock.
constexpr Quality G = Quality::Good;
constexpr Quality S = Quality::Stale;
const double kNaN = std::nan("");

// One value seen at one time. The flag due is both the expected answer and the switch that makes
// the test record the value as published.
struct Step {
    double value;
    Quality q;
    qint64 nowMs;
    bool due;
};

struct Case {
    const char* name;
    // A change must be larger than this to count: with 1, going from 10 to 11 is not due and 11.01
    // is. A negative one acts as 0.
    double deadband;
    // In milliseconds since the last publication and inclusive: with 1000, a value published at 0
    // is due at 1000 but not at 999. 0 means no limit.
    qint64 maxAgeMs;
    // Order matters, as a step that is due changes what the later ones are compared with.
    std::vector<Step> steps;
};

// The drift row shows the reference at work: after 0 is published, 0.4 and 0.8 lie within 1 of it
// and 1.2 does not. With 1.2 published, 1.6 is just 0.4 away. NaN needs its own rows because it
// never equals itself, so a plain comparison would misjudge NaN after NaN.
const Case kCases[] = {
    {"the first value always", 100, 0, {{5, G, 0, true}}},
    {"deadband 0: the same value is not due, any change is",
     0,
     0,
     {{5, G, 0, true}, {5, G, 10, false}, {5.001, G, 20, true}, {5.001, G, 30, false}}},
    {"a change of exactly the deadband is not beyond it",
     1,
     0,
     {{10, G, 0, true}, {11, G, 10, false}, {9, G, 20, false}, {11.01, G, 30, true}}},
    {"a drift adds up against the value last published",
     1,
     0,
     {{0, G, 0, true},
      {0.4, G, 10, false},
      {0.8, G, 20, false},
      {1.2, G, 30, true},
      {1.6, G, 40, false}}},
    {"downwards as upwards", 1, 0, {{10, G, 0, true}, {8.5, G, 10, true}, {9.2, G, 20, false}}},
    {"a quality change with the same value",
     100,
     0,
     {{5, G, 0, true}, {5, S, 10, true}, {5, S, 20, false}, {5, G, 30, true}}},
    {"the maximum age republishes an unchanged value",
     0,
     1000,
     {{5, G, 0, true},
      {5, G, 999, false},
      {5, G, 1000, true},
      {5, G, 1999, false},
      {5, G, 2000, true}}},
    {"a change restarts the age",
     0,
     1000,
     {{5, G, 0, true}, {6, G, 600, true}, {6, G, 1500, false}, {6, G, 1600, true}}},
    {"within the deadband until the maximum age",
     10,
     1000,
     {{5, G, 0, true}, {9, G, 500, false}, {9, G, 1000, true}}},
    {"no maximum age", 0, 0, {{5, G, 0, true}, {5, G, 1000000000, false}}},
    {"NaN from and to a number, and NaN after NaN",
     1,
     0,
     {{1, G, 0, true}, {kNaN, G, 10, true}, {kNaN, G, 20, false}, {1, G, 30, true}}},
    {"infinity after infinity",
     0,
     0,
     {{INFINITY, G, 0, true}, {INFINITY, G, 10, false}, {-INFINITY, G, 20, true}}},
    {"a negative deadband is none", -5, 0, {{5, G, 0, true}, {5.5, G, 10, true}}},
    {"a clock that steps back is no age", 0, 1000, {{5, G, 5000, true}, {5, G, 100, false}}},
};
} // namespace

TEST(PublishPolicy, ValuesAreDueWhenFirstChangedBeyondTheDeadbandOrOld) {
    for (const Case& c : kCases) {
        // Fresh for each case, so the first step meets a topic with no record.
        PublishPolicy policy(c.deadband, c.maxAgeMs);
        const QString topic = L("q/1/level");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // ASSERT, because after a wrong answer the recorded state no longer fits the steps
            // that follow.
            ASSERT_EQ(policy.Due(topic, s.value, s.q, s.nowMs), s.due) << c.name << ", step " << i;
            // Steps that are not due leave the reference where it was, which lets small changes
            // add up.
            if (s.due) policy.Published(topic, s.value, s.q, s.nowMs);
        }
    }
}

TEST(PublishPolicy, TopicsAreJudgedApart) {
    PublishPolicy policy(1, 0);
    policy.Published(L("q/1/a"), 10, G, 0);
    EXPECT_FALSE(policy.Due(L("q/1/a"), 10.5, G, 10));
    // The same value as on q/1/a, yet due, since this topic has no record of its own.
    EXPECT_TRUE(policy.Due(L("q/1/b"), 10, G, 10));
    EXPECT_TRUE(policy.Due(L("q/2/a"), 10, G, 10));
}

TEST(PublishPolicy, APointsEveryChangeIsDueWhateverTheDeadband) {
    PublishPolicy policy(5, 0);
    const Row off = Known(MakeRow("M", 0), 0), on = Known(MakeRow("M", 0), 1);
    ASSERT_TRUE(policy.Due(L("q/1/M0"), off, G, 0));
    // Due takes the row and can see that it is a point, but Published records a plain number, here
    // 0.
    policy.Published(L("q/1/M0"), NumericValue(off), G, 0);
    EXPECT_FALSE(policy.Due(L("q/1/M0"), off, G, 10));
    // From 0 to 1 is well within the deadband of 5, so a comparison by number alone would lose the
    // switch.
    EXPECT_TRUE(policy.Due(L("q/1/M0"), on, G, 10));
    // A register of the same values keeps to the deadband.
    const Row zero = Known(MakeRow("D", 0), 0), one = Known(MakeRow("D", 0), 1),
              six = Known(MakeRow("D", 0), 6);
    policy.Published(L("q/1/D0"), NumericValue(zero), G, 0);
    EXPECT_FALSE(policy.Due(L("q/1/D0"), one, G, 10));
    EXPECT_TRUE(policy.Due(L("q/1/D0"), six, G, 10));
}

TEST(PublishPolicy, TheTopicsOfPassedAgeInOrder) {
    PublishPolicy policy(0, 1000);
    policy.Published(L("q/1/b"), 1, G, 500);
    policy.Published(L("q/1/a"), 1, G, 0);
    // Stale, to show that age runs for such topics as well.
    policy.Published(L("q/2/a"), 1, S, 0);
    EXPECT_EQ(policy.DueByAge(999), QStringList());
    EXPECT_EQ(policy.DueByAge(1000), (QStringList{L("q/1/a"), L("q/2/a")}));
    // q/1/b was published at 500 and reaches 1000 ms just now. It was recorded first but is listed
    // second: the order is by topic. q/1/a is listed again, so being listed does not restart its
    // age.
    EXPECT_EQ(policy.DueByAge(1500), (QStringList{L("q/1/a"), L("q/1/b"), L("q/2/a")}));
    policy.Published(L("q/1/a"), 1, G, 1500);
    EXPECT_EQ(policy.DueByAge(1500), (QStringList{L("q/1/b"), L("q/2/a")}));

    // With a maximum age of 0 nothing falls due by age, however long ago it was published.
    PublishPolicy ageless(0, 0);
    ageless.Published(L("q/1/a"), 1, G, 0);
    EXPECT_EQ(ageless.DueByAge(1000000000), QStringList());
}

TEST(PublishPolicy, ForgottenTopicsAreDueAgain) {
    PublishPolicy policy(1, 0);
    policy.Published(L("q/1/a"), 10, G, 0);
    ASSERT_FALSE(policy.Due(L("q/1/a"), 10, G, 10));
    // Without a record the next value counts as a first one, so the unchanged 10 is due again.
    policy.Forget();
    EXPECT_TRUE(policy.Due(L("q/1/a"), 10, G, 10));
}
