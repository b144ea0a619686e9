// The host's writes from the command line to the driver's callbacks: the numbering the driver
// gives the calls it takes, the write states, the marks beside the rows, the routing.
#include "tools/host/poll/WriteTracker.h"
#include "host/HostTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <deque>
#include <vector>

using namespace quorlin::host;
using namespace quorlin::host::test;

namespace {

// A scripted queue of return codes stands in for the driver's SetRegisterData, so a test decides
// call by call what the driver takes. The fixture joins it to a call counter, a small screen table
// and a tracker that reports through a list of events. Writes given to Add wait until MaybeQueue
// lets them go, while those given to AddTyped are tried at once; callbacks then come back through
// Finish, matched by tag and number. The queue is shared by the whole file and replaced by each
// new fixture.
TEST(WriteCalls, OnlyTheCallsTheDriverTakesAreNumbered) {
    WriteCalls calls;
    struct Step {
        int result;
        WriteCalls::Outcome outcome;
        int subTag;
    } steps[] = {
        {1, WriteCalls::Outcome::Queued, 1},
        {0, WriteCalls::Outcome::Refused, 0},
        {QUORLIN_LIST_LIMIT, WriteCalls::Outcome::ListFull, 0},
        {QUORLIN_LIST_LIMIT - 1, WriteCalls::Outcome::Queued, 2},
        {7, WriteCalls::Outcome::Queued, 3},
    };
    // One counter runs through all the steps, so their order matters: 0 and the list limit stand
    // between two taken calls to show that they use up no number. The last step returns 7 yet gets
    // number 3, so the number counts calls and is not the result.
    for (const Step& s : steps) {
        const WriteCalls::Call c = calls.Take(s.result);
        EXPECT_EQ(c.outcome, s.outcome) << s.result;
        EXPECT_EQ(c.subTag, s.subTag) << s.result;
    }
}

/** What the scripted driver's SetRegisterData returns, call by call. */
std::deque<int> results;
// Each call uses up one result, and taking the front of an empty deque is undefined, so a fixture
// needs at least as many results as its test makes calls.
int ScriptedSetRegisterData(QString*, int, int, QByteArray*, int) {
    const int r = results.front();
    results.pop_front();
    return r;
}

// The rows are D100, D101 and M12, in that order, so M12 is row 2. The tracker is built from api,
// calls and table, and members are initialised in the order of their declaration, so those three
// must stay declared above it.
struct Fixture {
    explicit Fixture(std::deque<int> scripted, int runMode = QUORLIN_RUN_MODE_SEND)
        : table({Var("D", 100, 2), Var("M", 12, 1)}),
          writes(api, calls, table, runMode, [this](const QString& e) { events << e; }) {
        results = std::move(scripted);
        api.SetRegisterData = &ScriptedSetRegisterData;
    }
    HostWrite Write(const char* text) {
        HostWrite w;
        QString error;
        // ASSERT_TRUE can't be used in a function that returns a value, so a bad text fails the
        // test here but still returns the write.
        EXPECT_TRUE(ParseWrite(L(text), Check(), 1, false, w, error)) << error.toStdString();
        return w;
    }
    QString MarkOf(int row) const { return table.Rows().at(row).mark; }

    DriverApi api;
    WriteCalls calls;
    ScreenTable table;
    WriteTracker writes;
    QStringList events;
};

TEST(WriteTracker, WritesWaitForTheFirstScanThenEachCallbackFinishesItsOwn) {
    Fixture f({1, 2});
    f.writes.Add({f.Write("D100=5"), f.Write("M12=1")});
    f.writes.MaybeQueue(0, 5000, 0);
    EXPECT_TRUE(f.events.isEmpty()) << "not before the first scan";
    f.writes.MaybeQueue(1, 500, 1000);
    EXPECT_TRUE(f.events.isEmpty()) << "not before --write-after";
    EXPECT_FALSE(f.writes.Settled());
    // The delay is inclusive: at 1000 of 1000 both writes go out in the order they were added and
    // take the numbers 1 and 2.
    f.writes.MaybeQueue(1, 1000, 1000);
    EXPECT_EQ(f.events, QStringList({L("write D100=5: queued"), L("write M12=1: queued")}));
    EXPECT_EQ(f.MarkOf(0), L("writing 5"));
    EXPECT_FALSE(f.writes.Settled());

    EXPECT_TRUE(f.writes.Owns(2));
    EXPECT_FALSE(f.writes.Owns(3));
    // Number 1 does belong to a write, but the second field is 0 where a write's callback has -1,
    // so tag and number alone are not enough.
    EXPECT_FALSE(f.writes.Finish({WriteTracker::kCallbackTag, 0, 1, 1}, 1100))
        << "a one-shot read's callback is no write's";
    EXPECT_FALSE(f.writes.Finish({WriteTracker::kCallbackTag + 1, -1, 1, 1}, 1100))
        << "another tag is another host's";
    EXPECT_TRUE(f.writes.Finish({WriteTracker::kCallbackTag, -1, 1, QUORLIN_STATUS_DONE}, 1200));
    EXPECT_TRUE(
        f.writes.Finish({WriteTracker::kCallbackTag, -1, 2, QUORLIN_STATUS_GIVEN_UP}, 1300));
    EXPECT_EQ(f.MarkOf(0), L("written 5, not read back"));
    EXPECT_EQ(f.MarkOf(2), L("write 1 given up"));
    EXPECT_TRUE(f.writes.Settled());
    // A write given up is settled, as nothing more is awaited, but it is not done.
    EXPECT_FALSE(f.writes.AllDone());
    EXPECT_EQ(f.writes.SummaryLines(),
              QStringList({L("writes: 1 done, 1 given up, 0 other"), L("  D100=5: done (status 1)"),
                           L("  M12=1: given up (status 2)")}));
    const QJsonObject first = f.writes.Report().at(0).toObject();
    EXPECT_EQ(first.value(L("outcome")).toString(), L("done"));
    EXPECT_EQ(first.value(L("subTag")).toInt(), 1);
}

TEST(WriteTracker, WhatTheDriverTurnsAwayIsNeverPendingAndTakesNoNumber) {
    Fixture f({0, QUORLIN_LIST_LIMIT, 1});
    f.writes.AddTyped(f.Write("D100=5"), 10);
    f.writes.AddTyped(f.Write("D101=6"), 20);
    f.writes.AddTyped(f.Write("M12=1"), 30);
    EXPECT_EQ(f.MarkOf(0), L("write 5 refused"));
    EXPECT_EQ(f.MarkOf(1), L("write 6 not queued"));
    EXPECT_EQ(f.MarkOf(2), L("writing 1"));
    EXPECT_TRUE(f.writes.Owns(1)) << "the one call the driver took is its first";
    EXPECT_EQ(f.events.at(1),
              L("write D101=6: not queued, the driver's write list is full; nothing of it is "
                "sent"));
    EXPECT_TRUE(f.writes.Finish({WriteTracker::kCallbackTag, -1, 1, QUORLIN_STATUS_DONE}, 40));
    // The one write that was taken has finished, yet the two turned away still count against
    // AllDone.
    EXPECT_FALSE(f.writes.AllDone());
}

TEST(WriteTracker, ARunModeThatSendsNothingStoresTheWriteOnly) {
    Fixture f({1}, 0);
    f.writes.AddTyped(f.Write("D101=9"), 10);
    EXPECT_EQ(f.MarkOf(1), L("write 9 not sent: --run-mode 0"));
    EXPECT_FALSE(f.writes.Owns(1));
    // A write that is only stored counts as done, unlike one that was refused.
    EXPECT_TRUE(f.writes.AllDone());
    EXPECT_EQ(f.calls.Take(1).subTag, 1) << "a stored write takes no number";
}

} // namespace
