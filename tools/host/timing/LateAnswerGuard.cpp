#include "tools/host/timing/LateAnswerGuard.h"

#include "tools/host/analysis/FrameDecoder.h"

#include "tools/common/Numbers.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace quorlin::host {

namespace {
// Requests without an answer remembered at most, oldest first.
constexpr int kUnansweredKept = 64;
// The host's own scheduling on top of the accepted turnaround, before an answer is given up.
constexpr qint64 kSlackUs = 20000;
constexpr int kTooSlowInARow = 2;

QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

LateAnswerGuard::LateAnswerGuard(TimeoutPolicy& policy, int interByteMs, Notice notice)
    : policy(policy), interByteMs(interByteMs), notice(std::move(notice)) {}

void LateAnswerGuard::Prepare(const QByteArray& request, bool neverAnswered) {
    staleFirstUs = -1;
    // A station that never answered yet is tried at the pace of its timeout: a retry of a frame
    // that got nothing back asks the same question again, so a late answer to an earlier try is
    // a right answer to it, and the line need not fall quiet first. A dead station is named in
    // seconds so. Once a station answered, every retry waits for the quiet line.
    resend = neverAnswered && !unanswered.isEmpty() && request == unanswered;
    if (resend) {
        settleMs = 0;
        settleWindow = false;
    }
}

qint64 LateAnswerGuard::OwedUntilUs(const QByteArray& next, int replyLength, qint64 nowUs) {
    owed.Expire(nowUs);
    return owed.OwedUntilUs(next, ShapeOf(next, replyLength));
}

qint64 LateAnswerGuard::EarlierTriesOwedUntilUs(const QByteArray& request, int replyLength,
                                                qint64 nowUs) {
    owed.Expire(nowUs);
    return owed.SameOwedUntilUs(request, ShapeOf(request, replyLength));
}

int LateAnswerGuard::QuietBeforeMs(const QByteArray& next) {
    // After a request that got no complete answer its answer may still be on the way; a quiet
    // line lets it pass between requests rather than in the next exchange, where it would be
    // withheld and cost a retry. Learned: a request sent again byte for byte needs no quiet line
    // first, as a late answer to the one before is its answer too.
    if (!settleWindow) return settleMs;
    if (policy.RetryGoesAtOnce() && !backlogQuiet && next == unanswered) return 0;
    return std::max(policy.QuietMs(lastStation), lateQuietMs);
}

void LateAnswerGuard::Settled(qint64 owedWaitUs) {
    settleMs = 0;
    settleWindow = false;
    backlogQuiet = false;
    lateQuietMs = 0;
    if (owedWaitUs <= 0) return;
    ++counts.waits;
    counts.waitedUs += owedWaitUs;
}

void LateAnswerGuard::Sending(qint64 sendUs, int station, const QByteArray& request,
                              int replyLength) {
    lastStation = station;
    stationSentAt[sendUs] = station;
    if (stationSentAt.size() > size_t(kUnansweredKept)) stationSentAt.erase(stationSentAt.begin());
    owed.Sent(request, ShapeOf(request, replyLength), sendUs,
              sendUs + policy.WireUs(int(request.size())),
              qint64(policy.AcceptedTurnaroundMs()) * 1000 + policy.WireUs(replyLength) + kSlackUs);
}

void LateAnswerGuard::Exchanged(const QByteArray& request, bool replied, bool complete) {
    settleMs = complete || !replied ? 0 : interByteMs;
    settleWindow = settleWindow || (!complete && !replied);
    if (!replied) {
        unanswered = request;
        return;
    }
    // The earlier tries may still be answered late, one timeout apart: let all of them pass.
    if (resend) settleMs = std::max(settleMs, 2 * policy.CeilingMs());
    unanswered.clear();
}

bool LateAnswerGuard::Trusts(const QByteArray& request, int replyLength, qint64 atUs) {
    owed.Expire(atUs);
    const ReplyShape shape = ShapeOf(request, replyLength);
    return !slowStations.contains(shape.station) && owed.Trusted(request, shape);
}

void LateAnswerGuard::Came(const QByteArray& frame, qint64 firstUs, bool withheld, int requestBytes,
                           qint64 sendUs) {
    if (withheld) ++counts.withheld;
    const ReplyShape shape = ShapeOf(frame, int(frame.size()));
    Answered(frame, shape, firstUs, policy.Prompt(shape.station, requestBytes, firstUs - sendUs));
}

OwedAnswers::Came LateAnswerGuard::Answered(const QByteArray& frame, const ReplyShape& shape,
                                            qint64 firstUs, bool prompt) {
    if (!DecodeReply(nullptr, frame).ok) return OwedAnswers::Came();
    const OwedAnswers::Came came = owed.Answered(shape, firstUs);
    if (!came.owed) return came;
    // A frame of the shape of a request whose time ran out while the station kept silent, and
    // not the prompt answer to the request just sent: the PLC answers later than accepted.
    // Once is a station coming back; twice in a row is a PLC too slow for the ceiling.
    int& inARow = slowInARow[shape.station];
    inARow = came.marked && !prompt ? inARow + 1 : 0;
    if (inARow < kTooSlowInARow || slowStations.contains(shape.station)) return came;
    slowStations.insert(shape.station);
    notice(L("station %1 answers later than %2 ms: raise %3; its answers are no longer taken")
               .arg(shape.station)
               .arg(policy.AcceptedTurnaroundMs())
               .arg(L(policy.AcceptedTurnaroundOption())));
    return came;
}

void LateAnswerGuard::OnStrayFrame(const StrayFrame& frame) {
    switch (frame.where) {
    case Stray::TooSoon:
        ++counts.tooSoon;
        staleFirstUs = frame.firstUs;
        break;
    case Stray::Quiet:
        ++counts.quiet;
        break;
    case Stray::After:
        ++counts.after;
        break;
    }
    const OwedAnswers::Came came =
        Answered(frame.bytes, ShapeOf(frame.bytes, int(frame.bytes.size())), frame.firstUs, false);
    if (unansweredSentUs.isEmpty()) {
        // The answer to a request that was answered, or taken for answered: the oldest it can be.
        if (came.owed) SeenLate(came.sendUs, frame.firstUs, frame.afterUs, came.sendUs);
        return;
    }
    // Most likely the answer of the latest request that got none: an older one's would have come
    // in that one's own quiet wait, unless the request was lost on the way.
    const qint64 oldestUs = unansweredSentUs.first();
    SeenLate(unansweredSentUs.takeLast(), frame.firstUs, frame.afterUs, oldestUs);
}

void LateAnswerGuard::SeenLate(qint64 sentUs, qint64 firstByteUs, qint64 afterUs, qint64 oldestUs) {
    const auto sender = stationSentAt.find(oldestUs);
    // The learned wait covers the longest this answer may have taken: from the oldest request
    // without one, as retries sent at once may all be answered in turn. A PLC that answers in
    // order turns round only once it has sent the answer before, so an answer queued behind
    // others is as late as its turnaround, not as the queue in front of it.
    const qint64 learnedUs =
        firstByteUs - std::max(oldestUs, afterUs < firstByteUs ? afterUs : oldestUs);
    const LateVerdict v = policy.Late(sender == stationSentAt.end() ? -1 : sender->second,
                                      firstByteUs - sentUs, learnedUs);
    if (v.drain) {
        settleWindow = true;
        backlogQuiet = true;
        lateQuietMs = std::max(lateQuietMs, v.quietMs);
    }
    if (!v.notice.isEmpty()) notice(v.notice);
}

void LateAnswerGuard::Weigh(int station, int requestBytes, bool answered, bool accepted,
                            qint64 sendUs, qint64 firstByteUs) {
    // Measured with a fixed timeout too, for the summary.
    policy.Observe(station, requestBytes, answered, accepted, firstByteUs - sendUs);
    if (accepted) {
        unansweredSentUs.clear();
        return;
    }
    if (answered) return;
    unansweredSentUs << sendUs;
    if (unansweredSentUs.size() > kUnansweredKept) unansweredSentUs.removeFirst();
    // A stale frame and then nothing: that frame was the answer, sooner than thought.
    if (staleFirstUs >= 0) policy.StaleWasAnswer(requestBytes, staleFirstUs - sendUs);
}

QString LateAnswerGuard::SummaryLine() const {
    const qint64 frames = counts.tooSoon + counts.quiet + counts.after + counts.withheld;
    if (frames == 0 && counts.waits == 0 && !policy.SeenLate()) return QString();
    return L("late answers: %1 frames discarded (%2 too soon for an answer, %3 in the quiet "
             "wait, %4 after an answer, %5 withheld as another request's may still have been "
             "owed), %6 for owed answers (%7 s); %8")
        .arg(frames)
        .arg(counts.tooSoon)
        .arg(counts.quiet)
        .arg(counts.after)
        .arg(counts.withheld)
        .arg(tools::Counted(counts.waits, "wait"))
        .arg(double(counts.waitedUs) / 1e6, 0, 'f', 1)
        .arg(policy.SeenLate() ? policy.LateText() : L("no answer came late"));
}

QString LateAnswerGuard::TooSlowLine() const {
    if (slowStations.isEmpty()) return QString();
    QList<int> stations = slowStations.values();
    std::sort(stations.begin(), stations.end());
    QStringList names;
    for (int s : stations)
        names << QString::number(s);
    return L("station %1 answers later than %2 ms: raise %3; its answers were not taken")
        .arg(names.join(L(", station ")))
        .arg(policy.AcceptedTurnaroundMs())
        .arg(L(policy.AcceptedTurnaroundOption()));
}

QJsonObject LateAnswerGuard::Report() const {
    QJsonObject late;
    late.insert(L("tooSoon"), counts.tooSoon);
    late.insert(L("inQuietWait"), counts.quiet);
    late.insert(L("afterAnswer"), counts.after);
    late.insert(L("withheld"), counts.withheld);
    late.insert(L("owedWaits"), counts.waits);
    late.insert(L("owedWaitMs"), double(counts.waitedUs) / 1000.0);
    late.insert(L("latestMs"), policy.LatestLateMs());
    late.insert(L("quietWindowMs"), policy.QuietWindowMs());
    late.insert(L("acceptedTurnaroundMs"), policy.AcceptedTurnaroundMs());
    QJsonArray slow;
    QList<int> stations = slowStations.values();
    std::sort(stations.begin(), stations.end());
    for (int s : stations)
        slow.append(s);
    late.insert(L("stationsTooSlow"), slow);
    return late;
}

} // namespace quorlin::host
