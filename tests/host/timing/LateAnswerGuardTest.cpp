// The late-answer guard's rules, each on a sequence of microsecond-stamped events as the poll
// loop feeds them: requests, what came back, and whole frames that came when no answer could.
#include "tools/host/timing/LateAnswerGuard.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

using namespace quorlin::host;

namespace {

constexpr int kRequestBytes = 17;
constexpr int kStation = 1;
// A learned run first sees this many prompt answers of 3 ms: its station waits 5 ms for one.
constexpr int kWarmUp = 8;
constexpr qint64 kWarmUpUs = 3000;
// Where a warmed-up run goes on.
constexpr qint64 T = 1000000;

/** One event. `request`: 'A' or 'B' read D blocks, 'W' a write, 'M' a two-group bit block. */
struct Ev {
    enum Kind {
        Send,       ///< a request goes out at `us`
        SendSilent, ///< the same, to a station that never answered
        Answer,     ///< its whole answer, accepted, first byte at `us`
        Partial,    ///< part of an answer, then nothing
        Silent,     ///< nothing came back
        Stray,      ///< a whole frame that is no answer, first byte at `us`
        Reopen,     ///< the line was lost and is back
    } kind;
    qint64 us = 0;
    char request = 'A';
    quorlin::host::Stray where = quorlin::host::Stray::After;
    qint64 afterUs = -1; ///< Stray: the end of the frame before it
};

Ev SendAt(qint64 us, char request = 'A') {
    return {Ev::Send, us, request};
}
Ev SilentRetryAt(qint64 us) {
    return {Ev::SendSilent, us, 'A'};
}
Ev AnswerAt(qint64 us) {
    return {Ev::Answer, us};
}
Ev StrayAt(qint64 us, Stray where, qint64 afterUs = -1) {
    return {Ev::Stray, us, 'A', where, afterUs};
}
const Ev kSilent{Ev::Silent};
const Ev kPartial{Ev::Partial};
const Ev kReopen{Ev::Reopen};

QByteArray RequestBytes(char request) {
    return QByteArray(kRequestBytes, request);
}

VarItem SourceOf(char request) {
    VarItem v{};
    v.regType = QString::fromLatin1(request == 'M' ? "M" : "D");
    v.address = request == 'B' ? 10 : 0;
    v.station = kStation;
    v.count = request == 'M' ? 2 : 4;
    v.access = request == 'W' ? 1 : 0;
    return v;
}

/** Plays events into a guard as the poll loop does: each answer is weighed at once, and what
 *  the guard asks for after it is done before the next request. */
class Player {
  public:
    explicit Player(bool learned)
        : policy(TimeoutPolicy::Make(learned, 100, 500, 0, 0, 10)),
          guard(
              *policy, 50, [this](const QString& n) { notices << n; },
              [this](const VarItem& v) {
                  readAgain.push_back(v);
                  return true;
              }) {
        if (!learned) return;
        for (int i = 0; i < kWarmUp; ++i) {
            Play(SendAt(i * 10000));
            Play(AnswerAt(i * 10000 + kWarmUpUs));
        }
        notices.clear();
    }

    void Play(const Ev& e) {
        switch (e.kind) {
        case Ev::Send:
        case Ev::SendSilent:
            Finish();
            current = e.request;
            guard.Prepare(RequestBytes(current), e.kind == Ev::SendSilent);
            guard.QuietBeforeMs(RequestBytes(current));
            guard.Settled();
            sendUs = e.us;
            guard.Sending(sendUs, kStation);
            break;
        case Ev::Answer:
            guard.Exchanged(RequestBytes(current), true, true);
            pending = guard.Weigh(SourceOf(current), kStation, kRequestBytes, true, true, sendUs,
                                  e.us, -1);
            then = pending;
            break;
        case Ev::Partial:
            guard.Exchanged(RequestBytes(current), true, false);
            then = guard.Weigh(SourceOf(current), kStation, kRequestBytes, true, false, sendUs,
                               sendUs + 1000, -1);
            break;
        case Ev::Silent:
            guard.Exchanged(RequestBytes(current), false, false);
            then = guard.Weigh(SourceOf(current), kStation, kRequestBytes, false, false, sendUs, -1,
                               -1);
            break;
        case Ev::Stray:
            guard.OnStrayFrame(StrayFrame{e.us, e.afterUs, e.where});
            break;
        case Ev::Reopen:
            guard.LineReopened();
            break;
        }
    }

    /** What the answered exchange asked for, once the bytes after it were taken. */
    void Finish() {
        if (pending == AfterAnswer::ForgetUnlessStray) guard.ForgetUnlessStray();
        pending = AfterAnswer::Nothing;
    }

    /** The quiet wait the guard asks for before `next`. */
    int QuietBefore(char next, bool neverAnswered) {
        Finish();
        guard.Prepare(RequestBytes(next), neverAnswered);
        return guard.QuietBeforeMs(RequestBytes(next));
    }

    std::unique_ptr<TimeoutPolicy> policy;
    LateAnswerGuard guard;
    QStringList notices;
    std::vector<VarItem> readAgain;
    AfterAnswer then = AfterAnswer::Nothing;

  private:
    AfterAnswer pending = AfterAnswer::Nothing;
    char current = 'A';
    qint64 sendUs = 0;
};

constexpr int kAny = -1;

struct Row {
    const char* what;
    bool learned;
    std::vector<Ev> events;
    int quietSameMs = kAny;  ///< before the last request's bytes again
    int quietOtherMs = kAny; ///< before another request
    bool silentStation = false;
    int suspecting = kAny; ///< 0 or 1
    qint64 followUpUs = kAny;
    int takenLate = 0;
    int readAgainCount = kAny; ///< of the first block read again, in the driver's count
    const char* notice = "";   ///< part of a notice given; "" none at all
    qint64 tooSoonUs = kAny;
};

class LateAnswerRules : public ::testing::TestWithParam<Row> {};

TEST_P(LateAnswerRules, DecidesAsItsRuleSays) {
    const Row& row = GetParam();
    Player p(row.learned);
    for (const Ev& e : row.events)
        p.Play(e);
    if (row.tooSoonUs != kAny) EXPECT_EQ(p.policy->TooSoonUs(kRequestBytes), row.tooSoonUs);
    if (row.followUpUs != kAny) EXPECT_EQ(p.guard.FollowUpUs(), row.followUpUs);
    if (row.suspecting != kAny) {
        p.Finish();
        EXPECT_EQ(p.guard.Suspecting(), row.suspecting != 0);
    }
    EXPECT_EQ(p.guard.Counted().takenLate, row.takenLate);
    if (row.readAgainCount == kAny) {
        EXPECT_TRUE(p.readAgain.empty());
    } else {
        ASSERT_EQ(p.readAgain.size(), 1u);
        EXPECT_EQ(p.readAgain[0].count, row.readAgainCount);
        EXPECT_EQ(p.readAgain[0].hostTag, kReadAgainTag);
        EXPECT_EQ(p.readAgain[0].access, 0);
        EXPECT_EQ(p.guard.Counted().rereads, 1);
    }
    if (*row.notice) {
        EXPECT_TRUE(p.notices.join(QLatin1Char('\n')).contains(QLatin1String(row.notice)))
            << p.notices.join(QLatin1Char('\n')).toStdString();
    } else {
        EXPECT_TRUE(p.notices.isEmpty()) << p.notices.join(QLatin1Char('\n')).toStdString();
    }
    // The quiet waits last: asking for one prepares a request.
    if (row.quietSameMs != kAny) {
        Player again(row.learned);
        for (const Ev& e : row.events)
            again.Play(e);
        EXPECT_EQ(again.QuietBefore(row.events.back().request, row.silentStation), row.quietSameMs);
    }
    if (row.quietOtherMs != kAny)
        EXPECT_EQ(p.QuietBefore('B', row.silentStation), row.quietOtherMs);
}

// Fixed rows: a 100 ms timeout. Learned rows: a 500 ms ceiling, after eight answers of 3 ms.
const Row kRows[] = {
    {"a prompt answer leaves nothing to wait for or suspect",
     false,
     {SendAt(0), AnswerAt(3000)},
     kAny,
     0,
     false,
     0},
    {"a request without an answer: the next waits the quiet window",
     false,
     {SendAt(0), kSilent},
     100,
     100},
    {"part of an answer: the next waits an inter-byte time",
     false,
     {SendAt(0), kPartial},
     kAny,
     50},
    {"learned: the same bytes again go at once, another request waits for the quiet line",
     true,
     {SendAt(T), kSilent},
     0,
     10},
    {"a station that never answered: its retry goes at once even with a fixed timeout",
     false,
     {SilentRetryAt(0), kSilent},
     0,
     kAny,
     true},
    {"its answer to a retry holds the next request back two timeouts: the tries may all answer",
     false,
     {SilentRetryAt(0), kSilent, SilentRetryAt(100000), AnswerAt(103000)},
     kAny,
     200},
    {"fixed: a frame in the quiet wait was late; the quiet window grows to cover it",
     false,
     {SendAt(0), kSilent, StrayAt(180000, Stray::Quiet)},
     kAny,
     125,
     false,
     kAny,
     kAny,
     0,
     kAny,
     "quiet window now 125 ms"},
    {"learned: a frame in the quiet wait raises the station's wait; all wait for the drain",
     true,
     {SendAt(T), kSilent, StrayAt(T + 180000, Stray::Quiet)},
     225,
     225,
     false,
     kAny,
     kAny,
     0,
     kAny,
     "station 1 now waits 225 ms for a turnaround"},
    {"an answer after a request without one is suspect: the line is watched for a follow-up",
     true,
     {SendAt(T), kSilent, SendAt(T + 20000, 'B'), AnswerAt(T + 170000)},
     kAny,
     kAny,
     false,
     1,
     // A quarter over its lateness from the oldest request without an answer.
     212500},
    {"a frame after a suspect answer shows it was late: its block is read again",
     true,
     {SendAt(T), kSilent, SendAt(T + 20000, 'B'), AnswerAt(T + 170000),
      StrayAt(T + 175000, Stray::After, T + 171000)},
     kAny,
     213,
     false,
     0,
     kAny,
     1,
     4,
     "its block is read again"},
    {"a write's answer found late: nothing to read again",
     false,
     {SendAt(0), kSilent, SendAt(200000, 'W'), AnswerAt(230000), StrayAt(240000, Stray::After)},
     kAny,
     kAny,
     false,
     0,
     kAny,
     1,
     kAny,
     "it was a write's, nothing to read again"},
    {"a bit block is read again in points",
     false,
     {SendAt(0), kSilent, SendAt(200000, 'M'), AnswerAt(230000), StrayAt(240000, Stray::After)},
     kAny,
     kAny,
     false,
     0,
     kAny,
     1,
     15,
     "its block is read again"},
    {"an answer in step after a suspect one ends the suspicion; a frame then is only counted",
     false,
     {SendAt(0), kSilent, SendAt(200000, 'B'), AnswerAt(230000), SendAt(300000), AnswerAt(303000),
      SendAt(400000), StrayAt(405000, Stray::After)},
     kAny,
     kAny,
     false,
     0},
    {"a request without an answer after a suspect one ends the suspicion",
     false,
     {SendAt(0), kSilent, SendAt(200000, 'B'), AnswerAt(230000), SendAt(300000), kSilent},
     kAny,
     kAny,
     false,
     0},
    {"a too-soon frame and then nothing was the answer: the too-soon bound shrinks",
     false,
     {SendAt(0), AnswerAt(40000), SendAt(100000), StrayAt(105000, Stray::TooSoon), kSilent},
     kAny,
     kAny,
     false,
     kAny,
     kAny,
     0,
     kAny,
     "",
     2500},
    {"fixed: the follow-up look lasts three of the shortest turnarounds and 5 ms",
     false,
     {SendAt(0), AnswerAt(4000)},
     kAny,
     kAny,
     false,
     kAny,
     17000},
    {"a reopened line carries nothing of the old one",
     false,
     {SendAt(0), kPartial, kReopen},
     kAny,
     0},
};

INSTANTIATE_TEST_SUITE_P(EventSequences, LateAnswerRules, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(LateAnswerGuard, CountsStrayFramesByWhereTheyCame) {
    Player p(false);
    for (const Ev& e :
         {SendAt(0), StrayAt(1000, Stray::TooSoon), AnswerAt(5000), StrayAt(8000, Stray::After),
          SendAt(20000), kSilent, StrayAt(150000, Stray::Quiet)})
        p.Play(e);
    EXPECT_EQ(p.guard.Counted().tooSoon, 1);
    EXPECT_EQ(p.guard.Counted().after, 1);
    EXPECT_EQ(p.guard.Counted().quiet, 1);
    EXPECT_TRUE(p.guard.SummaryLine().startsWith(
        QLatin1String("late answers: 3 frames discarded (1 too soon for an answer, 1 in the "
                      "quiet wait, 1 after an answer)")))
        << p.guard.SummaryLine().toStdString();
}

} // namespace
