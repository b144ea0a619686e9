// The two timeout modes behind one interface: their waits, and what each says of itself.
#include "tools/host/timing/TimeoutPolicy.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace quorlin::host;

namespace {

// Drives a fixed and a learned policy through the same calls and compares their deadlines, quiet
// waits, reports and late notices. A request is announced with Begin, which returns its deadlines,
// and its outcome goes back through Observe; Late reports an answer that came after its time. Both
// modes measure turnarounds, but only the learned one lets them set its wait.
constexpr int kRequest = 17, kReply = 9;

// Both factories pass the same figures and differ only in the flag: the fixed mode waits the 100
// ms and the learned one takes the 500 ms as its ceiling. A test that finds the other figure has
// caught the modes being mixed up.
std::unique_ptr<TimeoutPolicy> Fixed() {
    return TimeoutPolicy::Make(false, 100, 500, 0, 0, 10);
}
std::unique_ptr<TimeoutPolicy> Learned() {
    return TimeoutPolicy::Make(true, 100, 500, 0, 0, 10);
}

// Eight rounds are enough to end the learning. The turnaround goes in as the whole time since the
// request, with no wire time added.
void AnswerPromptly(TimeoutPolicy& t, int times, qint64 turnaroundUs = 3000) {
    for (int i = 0; i < times; ++i) {
        t.Begin(1, kRequest, kReply);
        t.Observe(1, kRequest, true, true, turnaroundUs);
    }
}

// Twenty answers of 3 ms show up in the text but leave both deadlines at 100 ms, so a fixed
// timeout is not shortened by a fast PLC.
TEST(TimeoutPolicy, AFixedTimeoutWaitsItsTimeWhateverThePlcDoes) {
    auto t = Fixed();
    AnswerPromptly(*t, 20);
    const Deadlines d = t->Begin(1, kRequest, kReply);
    EXPECT_EQ(d.firstByteUs, 100000);
    EXPECT_EQ(d.ceilingUs, 100000);
    EXPECT_EQ(t->CeilingMs(), 100);
    EXPECT_EQ(t->QuietMs(1), 100);
    EXPECT_TRUE(t->RetryGoesAtOnce());
    EXPECT_EQ(t->Text(false), QLatin1String("timeout fixed 1 100 ms (turnaround 3.0/3.0 ms)"));
}

TEST(TimeoutPolicy, ALearnedTimeoutComesDownToThePlcAndTheCeilingStaysTheMaximum) {
    auto t = Learned();
    EXPECT_EQ(t->Begin(1, kRequest, kReply).firstByteUs, 500000) << "nothing learned: the ceiling";
    EXPECT_EQ(t->Text(false), QLatin1String("timeout auto up to 500 ms 1 500 ms (learning)"));
    AnswerPromptly(*t, 8);
    const Deadlines d = t->Begin(1, kRequest, kReply);
    // 3 ms and the 2 ms least margin; a quarter of 3 ms would be less.
    EXPECT_EQ(d.firstByteUs, 5000);
    EXPECT_EQ(d.ceilingUs, 500000) << "a reply that has begun may take up to the ceiling";
    EXPECT_EQ(t->CeilingMs(), 500) << "not the fixed timeout's figure";
    EXPECT_EQ(t->QuietMs(1), 5);
    EXPECT_TRUE(t->RetryGoesAtOnce());
    // The request went unanswered, so there is no time to give and -1 takes its place.
    t->Observe(1, kRequest, false, false, -1);
    EXPECT_EQ(t->QuietMs(1), 10) << "a request without an answer doubles the wait";
}

TEST(TimeoutPolicy, EachModeReportsTheFieldsThatAreInForce) {
    auto fixed = Fixed();
    auto learned = Learned();
    for (auto* t : {fixed.get(), learned.get()}) {
        AnswerPromptly(*t, 8);
        t->Begin(1, kRequest, kReply);
    }
    const QJsonObject f = fixed->Report();
    EXPECT_EQ(f.value(QLatin1String("mode")).toString(), QLatin1String("fixed"));
    EXPECT_EQ(f.value(QLatin1String("timeoutMs")).toInt(), 100);
    // A fixed policy has no ceiling or allowance of its own to report, so those keys are left out
    // rather than filled with a value that is not in force.
    EXPECT_FALSE(f.contains(QLatin1String("ceilingMs")));
    const QJsonObject fs = f.value(QLatin1String("stations")).toArray().at(0).toObject();
    EXPECT_EQ(fs.value(QLatin1String("timeoutMs")).toDouble(), 100);
    EXPECT_EQ(fs.value(QLatin1String("samples")).toInt(), 8) << "measured in both modes";
    EXPECT_FALSE(fs.contains(QLatin1String("turnaroundAllowanceMs")));

    const QJsonObject l = learned->Report();
    EXPECT_EQ(l.value(QLatin1String("mode")).toString(), QLatin1String("auto"));
    EXPECT_EQ(l.value(QLatin1String("ceilingMs")).toInt(), 500);
    const QJsonObject ls = l.value(QLatin1String("stations")).toArray().at(0).toObject();
    EXPECT_TRUE(ls.value(QLatin1String("learned")).toBool());
    EXPECT_EQ(ls.value(QLatin1String("turnaroundAllowanceMs")).toDouble(), 5);
    EXPECT_EQ(ls.value(QLatin1String("quietMs")).toInt(), 5);
}

// The 150 ms answer brings no notice in either mode, as the wait already covers it. Fixed, the
// quiet window is the late time and a quarter less the 100 ms timeout: 225 - 100 = 125, then 375 -
// 100 = 275. Learned, the station's wait is the full 225 and then 375 ms.
TEST(TimeoutPolicy, ALateAnswerIsToldOnceAndAgainOnlyWhenTheWaitGrows) {
    struct Row {
        bool learned;
        std::vector<qint64> lateUs;
        QStringList notices;
        bool drain;
    } rows[] = {
        {false,
         {180000, 150000, 300000},
         {QStringLiteral("PLC answers late: up to 180 ms; quiet window now 125 ms; consider "
                         "--timeout-ms"),
          QStringLiteral("PLC answers late: up to 300 ms; quiet window now 275 ms; consider "
                         "--timeout-ms")},
         false},
        {true,
         {180000, 150000, 300000},
         {QStringLiteral("PLC answers late: up to 180 ms; station 1 now waits 225 ms for a "
                         "turnaround"),
          QStringLiteral("PLC answers late: up to 300 ms; station 1 now waits 375 ms for a "
                         "turnaround")},
         true},
    };
    for (const Row& row : rows) {
        auto t = row.learned ? Learned() : Fixed();
        AnswerPromptly(*t, 8);
        QStringList notices;
        for (qint64 us : row.lateUs) {
            const LateVerdict v = t->Late(1, us, us);
            // The drain depends on the mode and not on the notice: the learned policy asks for it
            // on the 150 ms answer too.
            EXPECT_EQ(v.drain, row.drain);
            // An empty notice means there is nothing new to tell.
            if (!v.notice.isEmpty()) notices << v.notice;
        }
        EXPECT_EQ(notices, row.notices);
    }
}

} // namespace
