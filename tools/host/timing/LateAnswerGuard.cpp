#include "tools/host/timing/LateAnswerGuard.h"

#include "protocol/RegisterTypes.h"
#include "tools/common/Numbers.h"

#include <algorithm>
#include <utility>

namespace quorlin::host {

namespace {
// Requests without an answer remembered at most, oldest first.
constexpr int kUnansweredKept = 64;

QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

LateAnswerGuard::LateAnswerGuard(TimeoutPolicy& policy, int interByteMs, Notice notice,
                                 ReadAgain readAgain)
    : policy(policy), interByteMs(interByteMs), notice(std::move(notice)),
      readAgain(std::move(readAgain)) {}

void LateAnswerGuard::Prepare(const QByteArray& request, bool neverAnswered) {
    strayFrameSeen = false;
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

int LateAnswerGuard::QuietBeforeMs(const QByteArray& next) {
    // After a request that got no complete answer its answer may still be on the way; the line
    // must be quiet for a while so that it cannot pass for the next request's answer. Learned: a
    // request sent again byte for byte needs no quiet line first, as a late answer to the one
    // before is its answer too; the answer that follows it is looked for after it.
    if (!settleWindow) return settleMs;
    if (policy.RetryGoesAtOnce() && !backlogQuiet && next == unanswered) return 0;
    return std::max(policy.QuietMs(lastStation), lateQuietMs);
}

void LateAnswerGuard::Settled() {
    settleMs = 0;
    settleWindow = false;
    backlogQuiet = false;
    lateQuietMs = 0;
}

void LateAnswerGuard::Sending(qint64 sendUs, int station) {
    lastStation = station;
    stationSentAt[sendUs] = station;
    if (stationSentAt.size() > size_t(kUnansweredKept)) stationSentAt.erase(stationSentAt.begin());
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

void LateAnswerGuard::OnStrayFrame(const StrayFrame& frame) {
    strayFrameSeen = true;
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
    if (Suspecting()) {
        TakenLate();
    } else if (!unansweredSentUs.isEmpty()) {
        // Most likely the answer of the latest request that got none: an older one's would have
        // come in that one's own quiet wait, unless the request was lost on the way.
        const qint64 oldestUs = unansweredSentUs.first();
        SeenLate(unansweredSentUs.takeLast(), frame.firstUs, frame.afterUs, oldestUs);
    }
}

void LateAnswerGuard::TakenLate() {
    // The PLC answers in order: a frame after the answer that followed requests without one
    // means that answer was the late one, so its block holds another block's values.
    ++counts.takenLate;
    for (const VarItem& block : std::as_const(suspects))
        Queue(block);
    notice(L("a late answer was taken for the next request's; %1")
               .arg(suspects.isEmpty() ? L("it was a write's, nothing to read again")
                                       : L("its block is read again")));
    suspects.clear();
    suspectWrite = false;
    SeenLate(suspect.chainStartUs, suspect.firstByteUs, suspect.afterUs, suspect.chainStartUs);
    // More in-order answers may follow: let the line fall quiet before the next request.
    settleWindow = true;
    backlogQuiet = true;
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

void LateAnswerGuard::Queue(const VarItem& block) {
    VarItem again = block;
    again.access = 0;
    again.hostTag = kReadAgainTag;
    again.hostSubTag = ++rereadSerial;
    // The driver takes a one-shot read in points and cuts it into 8-point groups itself.
    if (IsBitType(RegTypeFromText(again.regType))) again.count = 8 * again.count - 1;
    if (readAgain(again)) ++counts.rereads;
}

AfterAnswer LateAnswerGuard::Weigh(const VarItem& source, int station, int requestBytes,
                                   bool answered, bool accepted, qint64 sendUs, qint64 firstByteUs,
                                   qint64 answerAfterUs) {
    // Measured with a fixed timeout too, for the summary. An answer slower than the station's
    // learned figure, after requests without one, was let in by the doubled wait: it may be the
    // late answer to one of those, and the answers to the others may come as late again.
    const Observed seen =
        policy.Observe(station, requestBytes, answered, accepted, firstByteUs - sendUs);
    followUpUs = seen.allowanceUs;
    if (!seen.prompt && !unansweredSentUs.isEmpty())
        followUpUs =
            std::min(qint64(policy.CeilingMs()) * 1000,
                     std::max(followUpUs, (firstByteUs - unansweredSentUs.first()) * 5 / 4));
    if (!answered) {
        // The in-order answer after a late one would have come during this exchange.
        suspects.clear();
        suspectWrite = false;
        unansweredSentUs << sendUs;
        if (unansweredSentUs.size() > kUnansweredKept) unansweredSentUs.removeFirst();
        // A stale frame and then nothing: that frame was the answer, sooner than thought.
        if (staleFirstUs >= 0) policy.StaleWasAnswer(requestBytes, staleFirstUs - sendUs);
        return AfterAnswer::Nothing;
    }
    if (!accepted) return AfterAnswer::Nothing;
    if (unansweredSentUs.isEmpty()) return AfterAnswer::ForgetUnlessStray;
    // The first answer after requests without one may be the late answer to one of them.
    suspects.clear();
    suspectWrite = source.access != 0;
    if (source.access == 0) suspects << source;
    // The oldest: a late answer taken for another is costly, so the window is made to cover the
    // longest it could have been late.
    suspect = Suspect{unansweredSentUs.first(), firstByteUs, answerAfterUs};
    unansweredSentUs.clear();
    return AfterAnswer::LookForFollowUp;
}

void LateAnswerGuard::ForgetUnlessStray() {
    if (strayFrameSeen) return;
    // Answered in step, nothing stray: whatever came before has been accounted for.
    suspects.clear();
    suspectWrite = false;
}

QString LateAnswerGuard::SummaryLine() const {
    const int frames = counts.tooSoon + counts.quiet + counts.after;
    if (frames == 0 && !policy.SeenLate()) return QString();
    return L("late answers: %1 frames discarded (%2 too soon for an answer, %3 in the quiet "
             "wait, %4 after an answer), %5 taken for the next request's answer and %6 read "
             "again; %7")
        .arg(frames)
        .arg(counts.tooSoon)
        .arg(counts.quiet)
        .arg(counts.after)
        .arg(counts.takenLate)
        .arg(tools::Counted(counts.rereads, "block"))
        .arg(policy.SeenLate() ? policy.LateText() : L("no answer came late"));
}

QJsonObject LateAnswerGuard::Report() const {
    QJsonObject late;
    late.insert(L("tooSoon"), counts.tooSoon);
    late.insert(L("inQuietWait"), counts.quiet);
    late.insert(L("afterAnswer"), counts.after);
    late.insert(L("takenForNext"), counts.takenLate);
    late.insert(L("readAgain"), counts.rereads);
    late.insert(L("latestMs"), policy.LatestLateMs());
    late.insert(L("quietWindowMs"), policy.QuietWindowMs());
    return late;
}

} // namespace quorlin::host
