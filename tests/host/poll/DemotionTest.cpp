// Taking a station that does not answer off scan, and trying it again.
#include "tools/host/poll/Demotion.h"
#include "host/HostTestSupport.h"

#include <vector>

using namespace quorlin::host;
using namespace quorlin::host::test;

namespace {

// One step of a station's life: at `t` ms a frame for `station`, whether it is sent, and what
// DataCom made of it (crossed: it went out on a working line).
struct Step {
    qint64 t;
    int station;
    // The expected answer of ShouldSend. When it is false, the frame is held back and the test
    // reports it to Record as not crossed, whatever the step's own flag says.
    bool sent;
    int code;
    bool crossed;
    const char* event; // part of the event text, "" for none
};

struct DemotionCase {
    const char* name;
    // Give-ups in a row that take the station off scan. Retries do not count towards it, and an
    // accepted reply starts the count again.
    int after;
    std::vector<Step> steps;
    Demotion::State last;
    // Frames held back for station 3 over all the steps; the other stations' frames are not in it.
    int framesNotSent;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const DemotionCase& c, std::ostream* os) {
    *os << c.name;
}

class DemotionTest : public ::testing::TestWithParam<DemotionCase> {};

} // namespace

TEST_P(DemotionTest, FollowsTheStationsReplies) {
    const DemotionCase& c = GetParam();
    // Off time is 1000 ms: a station taken off at 0 is still held back at 500 and gets its trial
    // at 1000.
    Demotion d(c.after, 1000);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        EXPECT_EQ(d.ShouldSend(s.station, s.t), s.sent) << "step " << i;
        // Without `s.sent` a held-back frame would look like one the station left unanswered, and
        // the give-up that follows would be judged as a failed trial.
        const QString event = d.Record(s.station, s.code, s.crossed && s.sent, s.t);
        if (*s.event)
            EXPECT_TRUE(event.contains(L(s.event))) << "step " << i << ": " << event.toStdString();
        else
            EXPECT_TRUE(event.isEmpty()) << "step " << i << ": " << event.toStdString();
    }
    // The final checks look at station 3 only. Stopping here keeps a missing entry from being
    // dereferenced below.
    ASSERT_NE(d.Find(3), nullptr);
    EXPECT_EQ(d.Find(3)->state, c.last);
    EXPECT_EQ(d.Find(3)->framesNotSent, c.framesNotSent);
}

// DataCom's results as the loop hands them on: accepted, retried, given up for no reply.
constexpr int kOk = QUORLIN_ACCEPTED, kRetry = QUORLIN_RETRYING, kLost = QUORLIN_NO_REPLY;
// A trial is judged by its first result: the retry at 1000 already sends the station off again, so
// 1999 is held back and 2001 is the next trial. A trial on a dead line proves nothing about the
// station, so the very next frame, at 1010, may try again.
INSTANTIATE_TEST_SUITE_P(
    Demotion, DemotionTest,
    ::testing::Values(
        DemotionCase{"TwoGiveUpsInARowTakeItOffScan",
                     2,
                     {{0, 3, true, kRetry, true, ""},
                      {10, 3, true, kLost, true, ""},
                      {20, 3, true, kLost, true, "station 3 off scan for 1.0 s after 2 give-ups"},
                      {30, 3, false, kRetry, true, ""},
                      {40, 3, false, kLost, true, ""}},
                     Demotion::OffScan,
                     2},
        DemotionCase{"AnAcceptedReplyStartsTheCountAgain",
                     2,
                     {{0, 3, true, kLost, true, ""},
                      {10, 3, true, kOk, true, ""},
                      {20, 3, true, kLost, true, ""}},
                     Demotion::OnScan,
                     0},
        DemotionCase{"GiveUpsWhileTheLineIsDownDoNotCount",
                     1,
                     {{0, 3, true, kLost, false, ""}, {10, 3, true, kLost, false, ""}},
                     Demotion::OnScan,
                     0},
        DemotionCase{"AnAnsweredTrialBringsItBack",
                     1,
                     {{0, 3, true, kLost, true, "off scan"},
                      {500, 3, false, kLost, true, ""},
                      {1000, 3, true, kOk, true, "station 3 back on scan after 1.0 s off"},
                      {1010, 3, true, kLost, true, "off scan"}},
                     Demotion::OffScan,
                     1},
        DemotionCase{
            "AFailedTrialSendsItOffAgainAndItsRetriesStayUnsent",
            1,
            {{0, 3, true, kLost, true, "off scan"},
             {1000, 3, true, kRetry, true, "still does not answer; off scan for 1.0 s more"},
             {1001, 3, false, kLost, true, ""},
             {1999, 3, false, kLost, true, ""},
             {2001, 3, true, kRetry, true, "still does not answer"}},
            Demotion::OffScan,
            2},
        DemotionCase{"ATrialOnADeadLineIsTriedAgain",
                     1,
                     {{0, 3, true, kLost, true, "off scan"},
                      {1000, 3, true, kRetry, false, ""},
                      {1010, 3, true, kOk, true, "back on scan"}},
                     Demotion::OnScan,
                     0},
        DemotionCase{"OtherStationsAreLeftAlone",
                     1,
                     {{0, 3, true, kLost, true, "off scan"},
                      {5, 1, true, kLost, true, "station 1 off scan"},
                      {10, 2, true, kOk, true, ""},
                      {20, 3, false, kLost, true, ""}},
                     Demotion::OffScan,
                     1}),
    [](const ::testing::TestParamInfo<DemotionCase>& i) { return std::string(i.param.name); });

TEST(Demotion, RestsOnlyWhenEveryStationIsOffScan) {
    Demotion d(1, 1000);
    // Watching makes a station known before its first frame; station 1 can then keep the loop from
    // resting although nothing was recorded for it.
    d.Watch(1);
    d.Watch(3);
    d.Record(3, kLost, true, 0);
    EXPECT_EQ(d.IdleMs(10), 0) << "station 1 may still answer";
    d.Record(1, kLost, true, 950);
    // Station 3 went off at 0 and is due at 1000, so 40 ms remain. Station 1 is due only at 1950;
    // the nearest trial decides.
    EXPECT_EQ(d.IdleMs(960), 40) << "until station 3's trial";
    // Here 900 ms remain until the trial, cut to the cap.
    EXPECT_EQ(d.IdleMs(100), 100) << "at most 100 ms at a time";
    // The text gives the time left, not the time spent off: 1950 - 960 = 990 ms reads as 1.0 s,
    // and 40 ms as 0.0 s.
    EXPECT_EQ(d.StatusText(960), L("1 off 1.0 s, 3 off 0.0 s"));
}

// A default-constructed object has demotion switched off: give-ups in a row change nothing, no
// text is produced, and the loop is never told to rest.
TEST(Demotion, OffSendsEveryFrameAndSaysNothing) {
    Demotion d;
    EXPECT_FALSE(d.Enabled());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(d.ShouldSend(3, i));
        EXPECT_TRUE(d.Record(3, kLost, true, i).isEmpty());
    }
    EXPECT_TRUE(d.StatusText(0).isEmpty());
    EXPECT_TRUE(d.SummaryLines(0).isEmpty());
    EXPECT_EQ(d.IdleMs(0), 0);
}
