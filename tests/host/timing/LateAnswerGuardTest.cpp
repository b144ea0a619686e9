// The late-answer guard's rules, each on a sequence of microsecond-stamped events as the poll
// loop feeds them: requests, what came back, and whole frames that came when no answer could.
#include "tools/host/timing/LateAnswerGuard.h"

#include "protocol/Frame.h"
#include "protocol/ReadRequests.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

using namespace quorlin::host;

namespace {

constexpr int kStation = 1;
// A learned run first sees this many prompt answers of 3 ms: its station waits 5 ms for one.
constexpr int kWarmUp = 8;
constexpr qint64 kWarmUpUs = 3000;
// Where a warmed-up run goes on.
constexpr qint64 T = 1000000;
// The accepted turnaround (500 ms) and the host's slack (20 ms): a request is owed its answer
// this long after it left, on a line whose rate is not known (a TCP serial server).
constexpr qint64 kOwedUs = 520000;

/** 'A' and 'B' read four registers each, so their replies have one shape; 'C' reads two. */
FrameItem FrameOf(char request) {
    VarItem item{};
    item.regType = QStringLiteral("D");
    item.address = request == 'A' ? 0 : request == 'B' ? 100 : 200;
    item.count = request == 'C' ? 2 : 4;
    item.station = kStation;
    FrameItem f{};
    EXPECT_TRUE(quorlin::BuildReadRequest(item, f));
    return f;
}

/** An answer of the shape `request`'s has, the data telling nothing of whose it is. */
QByteArray AnswerOf(char request) {
    const FrameItem f = FrameOf(request);
    return quorlin::ReplyFrame(kStation, "46", QByteArray(f.replyDataLength, '0'));
}

struct Ev {
    enum Kind {
        Send,       ///< `request` goes out at `us`
        SendSilent, ///< the same, to a station that never answered
        Answer,     ///< a whole answer of its shape, first byte at `us`
        Partial,    ///< part of an answer, then nothing
        Silent,     ///< nothing came back
        Stray,      ///< a whole frame of `request`'s shape that is no answer, at `us`
        Reopen,     ///< the line was lost and is back
    } kind;
    qint64 us = 0;
    char request = 'A';
    quorlin::host::Stray where = quorlin::host::Stray::After;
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
Ev StrayAt(qint64 us, Stray where, char shape = 'A') {
    return {Ev::Stray, us, shape, where};
}
/** A request that gets no answer, and its retries at once, 5 ms apart. */
std::vector<Ev> Unanswered(qint64 us, int tries, char request = 'A') {
    std::vector<Ev> events;
    for (int i = 0; i < tries; ++i) {
        events.push_back(SendAt(us + 5000 * i, request));
        events.push_back({Ev::Silent});
    }
    return events;
}
std::vector<Ev> operator+(std::vector<Ev> a, const std::vector<Ev>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Ev kSilent{Ev::Silent};
const Ev kPartial{Ev::Partial};
const Ev kReopen{Ev::Reopen};

/** Plays events into a guard as the poll loop and the line exchange do. */
class Player {
  public:
    explicit Player(bool learned)
        : policy(TimeoutPolicy::Make(learned, 100, 500, 0, 0, 10)),
          guard(*policy, 50, [this](const QString& n) { notices << n; }) {
        if (!learned) return;
        for (int i = 0; i < kWarmUp; ++i) {
            Play(SendAt(i * 10000));
            Play(AnswerAt(i * 10000 + kWarmUpUs));
        }
        notices.clear();
        trusted.clear();
    }

    void Play(const Ev& e) {
        const QByteArray request = FrameOf(current).frame;
        const int replyLength = FrameOf(current).replyLength;
        switch (e.kind) {
        case Ev::Send:
        case Ev::SendSilent:
            Prepare(e.request, e.kind == Ev::SendSilent, e.us);
            guard.QuietBeforeMs(FrameOf(e.request).frame);
            guard.Settled();
            current = e.request;
            sendUs = e.us;
            guard.Sending(sendUs, kStation, FrameOf(current).frame, FrameOf(current).replyLength);
            break;
        case Ev::Answer: {
            const bool trust = guard.Trusts(request, replyLength, e.us);
            trusted.push_back(trust);
            guard.Came(AnswerOf(current), e.us, !trust, int(request.size()), sendUs);
            guard.Exchanged(request, true, true);
            guard.Weigh(kStation, int(request.size()), true, trust, sendUs, e.us);
            break;
        }
        case Ev::Partial:
            guard.Exchanged(request, true, false);
            guard.Weigh(kStation, int(request.size()), true, false, sendUs, sendUs + 1000);
            break;
        case Ev::Silent:
            guard.Exchanged(request, false, false);
            guard.Weigh(kStation, int(request.size()), false, false, sendUs, -1);
            break;
        case Ev::Stray:
            guard.OnStrayFrame(StrayFrame{e.us, -1, e.where, AnswerOf(e.request)});
            break;
        case Ev::Reopen:
            guard.LineReopened();
            break;
        }
    }

    /** Prepares `next` at `nowUs`: how long it waits for owed answers and for the quiet line. */
    qint64 Prepare(char next, bool neverAnswered, qint64 nowUs) {
        guard.Prepare(FrameOf(next).frame, neverAnswered);
        return guard.OwedUntilUs(FrameOf(next).frame, FrameOf(next).replyLength, nowUs);
    }
    int QuietBefore(char next, bool neverAnswered) {
        Prepare(next, neverAnswered, 0);
        return guard.QuietBeforeMs(FrameOf(next).frame);
    }

    std::unique_ptr<TimeoutPolicy> policy;
    LateAnswerGuard guard;
    QStringList notices;
    std::vector<bool> trusted; ///< each answer's, in order

  private:
    char current = 'A';
    qint64 sendUs = 0;
};

constexpr int kAny = -1;

struct Row {
    const char* what;
    bool learned;
    std::vector<Ev> events;
    std::vector<bool> trusted; ///< each answer after the warm-up
    int quietSameMs = kAny;    ///< before the last request's bytes again
    int quietOtherMs = kAny;   ///< before another request
    bool silentStation = false;
    const char* notice = ""; ///< part of a notice given; "" none at all
    qint64 tooSoonUs = kAny;
    char next = 'B';           ///< the request asked about below, at `nextAtUs`
    qint64 nextAtUs = kAny;    ///< when it is to go out
    qint64 owedUntilUs = kAny; ///< until when it waits for owed answers, -1 none
    int withheld = 0;
    bool tooSlow = false;
};

class LateAnswerRules : public ::testing::TestWithParam<Row> {};

TEST_P(LateAnswerRules, DecidesAsItsRuleSays) {
    const Row& row = GetParam();
    Player p(row.learned);
    for (const Ev& e : row.events)
        p.Play(e);
    EXPECT_EQ(p.trusted, row.trusted);
    EXPECT_EQ(p.guard.Counted().withheld, row.withheld);
    EXPECT_EQ(p.guard.TooSlow(), row.tooSlow);
    if (row.tooSoonUs != kAny) {
        EXPECT_EQ(p.policy->TooSoonUs(17), row.tooSoonUs);
    }
    if (*row.notice) {
        EXPECT_TRUE(p.notices.join(QLatin1Char('\n')).contains(QLatin1String(row.notice)))
            << p.notices.join(QLatin1Char('\n')).toStdString();
    } else {
        EXPECT_TRUE(p.notices.isEmpty()) << p.notices.join(QLatin1Char('\n')).toStdString();
    }
    if (row.nextAtUs != kAny) {
        EXPECT_EQ(p.Prepare(row.next, false, row.nextAtUs), row.owedUntilUs);
    }
    // The quiet waits last: asking for one prepares a request.
    if (row.quietSameMs != kAny) {
        Player again(row.learned);
        for (const Ev& e : row.events)
            again.Play(e);
        char last = 'A';
        for (const Ev& e : row.events)
            if (e.kind == Ev::Send || e.kind == Ev::SendSilent) last = e.request;
        EXPECT_EQ(again.QuietBefore(last, row.silentStation), row.quietSameMs);
    }
    if (row.quietOtherMs != kAny) {
        EXPECT_EQ(p.QuietBefore('C', row.silentStation), row.quietOtherMs);
    }
}

// Fixed rows: a 100 ms timeout. Learned rows: a 500 ms ceiling, after eight answers of 3 ms.
const Row kRows[] = {
    // The quiet line between requests.
    {"a prompt answer leaves nothing to wait for",
     false,
     {SendAt(0), AnswerAt(3000)},
     {true},
     kAny,
     0},
    {"a request without an answer: another waits the quiet window, the same bytes go at once",
     false,
     {SendAt(0), kSilent},
     {},
     0,
     100},
    {"part of an answer: the next waits an inter-byte time",
     false,
     {SendAt(0), kPartial},
     {},
     kAny,
     50},
    {"learned: the same bytes again go at once, another request waits for the quiet line",
     true,
     {SendAt(T), kSilent},
     {},
     0,
     10},
    {"a station that never answered: its retry goes at once even with a fixed timeout",
     false,
     {SilentRetryAt(0), kSilent},
     {},
     0,
     kAny,
     true},
    {"its answer to a retry holds the next request back two timeouts: the tries may all answer",
     false,
     {SilentRetryAt(0), kSilent, SilentRetryAt(100000), AnswerAt(103000)},
     {true},
     kAny,
     200},
    {"fixed: a frame in the quiet wait was late; the quiet window grows to cover it",
     false,
     {SendAt(0), kSilent, StrayAt(180000, Stray::Quiet)},
     {},
     kAny,
     125,
     false,
     "quiet window now 125 ms"},
    {"learned: a frame in the quiet wait raises the station's wait; all wait for the drain",
     true,
     {SendAt(T), kSilent, StrayAt(T + 180000, Stray::Quiet)},
     {},
     225,
     225,
     false,
     "station 1 now waits 225 ms for a turnaround"},
    {"a too-soon frame and then nothing was the answer: the too-soon bound shrinks",
     false,
     {SendAt(0), AnswerAt(40000), SendAt(100000), StrayAt(105000, Stray::TooSoon, 'C'), kSilent},
     {true},
     kAny,
     kAny,
     false,
     "",
     2500},
    {"a reopened line carries nothing of the old one",
     false,
     {SendAt(0), kPartial, kReopen},
     {},
     kAny,
     0},

    // The answers owed. A PLC that slows down 10, 150 and 500 times after the timeout was learned.
    {"10x: the late answer to a request's first try answers its retry",
     true,
     Unanswered(T, 3) + std::vector<Ev>{SendAt(T + 15000), AnswerAt(T + 30000)},
     {true}},
    {"150x: an answer may be the first request's, so the next request of its shape is not trusted",
     true,
     Unanswered(T, 4) + std::vector<Ev>{SendAt(T + 80000, 'B'), AnswerAt(T + 450000)},
     {false},
     kAny,
     kAny,
     false,
     "",
     kAny,
     'B',
     kAny,
     kAny,
     1},
    {"150x: once the owed answers came, the next answer is trusted",
     true,
     Unanswered(T, 4) + std::vector<Ev>{SendAt(T + 80000, 'B'), AnswerAt(T + 450000),
                                        StrayAt(T + 455000, Stray::After),
                                        StrayAt(T + 460000, Stray::After),
                                        StrayAt(T + 465000, Stray::After), SendAt(T + 470000, 'B'),
                                        AnswerAt(T + 480000)},
     // The answer trusted may be the first try's: the retry's may still come.
     {false, true},
     kAny,
     kAny,
     false,
     "PLC answers late: up to ",
     kAny,
     'A',
     T + 490000,
     T + 480000 + kOwedUs,
     1},
    {"500x, beyond the ceiling: answers after the time ran out are not trusted, the station is "
     "too slow",
     true,
     Unanswered(T, 4) + std::vector<Ev>{SendAt(T + 600000, 'B'), AnswerAt(T + 1500000),
                                        StrayAt(T + 1505000, Stray::After),
                                        SendAt(T + 1600000, 'B'), AnswerAt(T + 1605000)},
     {false, false},
     kAny,
     kAny,
     false,
     "station 1 answers later than 500 ms: raise --timeout-max-ms",
     kAny,
     'B',
     kAny,
     kAny,
     2,
     true},
    {"a fixed timeout is as slow beyond 500 ms",
     false,
     Unanswered(0, 4) +
         std::vector<Ev>{SendAt(600000, 'B'), AnswerAt(1500000), StrayAt(1505000, Stray::After)},
     {false},
     kAny,
     kAny,
     false,
     "station 1 answers later than 500 ms: raise --timeout-ms",
     kAny,
     'B',
     kAny,
     kAny,
     1,
     true},
    {"a station coming back answers the request just sent: not too slow; each owed answer costs "
     "one",
     true,
     Unanswered(T, 4) + std::vector<Ev>{SendAt(T + 900000, 'B'), AnswerAt(T + 903000),
                                        SendAt(T + 910000, 'B'), AnswerAt(T + 913000),
                                        SendAt(T + 920000, 'B'), AnswerAt(T + 923000),
                                        SendAt(T + 930000, 'B'), AnswerAt(T + 933000),
                                        SendAt(T + 940000, 'B'), AnswerAt(T + 943000)},
     {false, false, false, false, true},
     kAny,
     kAny,
     false,
     "",
     kAny,
     'B',
     kAny,
     kAny,
     4},
    {"a lost reply answered on the retry: another request of its shape waits for the retry's "
     "answer that may still come",
     true,
     Unanswered(T, 1) + std::vector<Ev>{SendAt(T + 5000), AnswerAt(T + 8000)},
     {true},
     kAny,
     kAny,
     false,
     "",
     kAny,
     'B',
     T + 9000,
     T + 8000 + kOwedUs},
    {"several owed answers: they come one after the other, so the wait is for all of them",
     true,
     Unanswered(T, 2) + std::vector<Ev>{SendAt(T + 10000), AnswerAt(T + 13000)},
     {true},
     kAny,
     kAny,
     false,
     "",
     kAny,
     'B',
     T + 14000,
     T + 13000 + 2 * kOwedUs},
    {"a request of another shape does not wait: no answer owed can pass for its",
     true,
     Unanswered(T, 1) + std::vector<Ev>{SendAt(T + 5000), AnswerAt(T + 8000)},
     {true},
     kAny,
     kAny,
     false,
     "",
     kAny,
     'C',
     T + 9000,
     -1},
    {"an answer of another shape settles the owed ones before it: the PLC answers in order",
     true,
     Unanswered(T, 1) + std::vector<Ev>{SendAt(T + 5000), AnswerAt(T + 8000), SendAt(T + 9000, 'C'),
                                        AnswerAt(T + 12000)},
     {true, true},
     kAny,
     kAny,
     false,
     "",
     kAny,
     'B',
     T + 13000,
     -1},
    {"step back down: the owed answer's time runs out and prompt answers are trusted again",
     true,
     Unanswered(T, 1) + std::vector<Ev>{SendAt(T + 5000), AnswerAt(T + 8000),
                                        SendAt(T + 600000, 'B'), AnswerAt(T + 603000)},
     {true, true},
     kAny,
     kAny,
     false,
     "",
     kAny,
     'A',
     T + 604000,
     -1},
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
    for (const Ev& e : {SendAt(0), StrayAt(1000, Stray::TooSoon, 'C'), AnswerAt(5000),
                        StrayAt(8000, Stray::After, 'C'), SendAt(20000), kSilent,
                        StrayAt(150000, Stray::Quiet, 'C')})
        p.Play(e);
    EXPECT_EQ(p.guard.Counted().tooSoon, 1);
    EXPECT_EQ(p.guard.Counted().after, 1);
    EXPECT_EQ(p.guard.Counted().quiet, 1);
    EXPECT_TRUE(p.guard.SummaryLine().startsWith(
        QLatin1String("late answers: 3 frames discarded (1 too soon for an answer, 1 in the "
                      "quiet wait, 1 after an answer, 0 withheld")))
        << p.guard.SummaryLine().toStdString();
}

} // namespace
