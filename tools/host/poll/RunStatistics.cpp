#include "tools/host/poll/RunStatistics.h"

#include "tools/common/Numbers.h"

#include <quorlin/Quorlin.h>

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace quorlin::host {

using tools::Counted;
using tools::Seconds;

namespace {
constexpr qint64 kRateWindowMs = 1000;
// Scan times kept for the report's percentile, the latest: two hours of fast scans, 400 kB.
constexpr int kScanTimesKept = 100000;

QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

bool RunStatistics::NeverAnswered(int station) const {
    const auto it = firstAnswers.constFind(station);
    return it != firstAnswers.constEnd() && !it->answered;
}

void RunStatistics::Sent() {
    ++framesSent;
    ++rateWindowFrames;
}

void RunStatistics::Account(int code, bool cyclic, qint64 nowMs) {
    bool finished = false;
    if (code == QUORLIN_ACCEPTED) {
        ++accepted;
        finished = true;
    } else if (code == QUORLIN_RETRYING) {
        ++retries;
    } else {
        ++giveUps;
        finished = true;
        if (code >= QUORLIN_WRONG_LENGTH)
            ++giveUpsLength;
        else if (code >= QUORLIN_NO_REPLY)
            ++giveUpsNoReply;
        else
            ++giveUpsBadFrame;
    }
    if (finished && cyclic && ++cyclicFinished % blocks == 0) ScanEnded(nowMs);
}

void RunStatistics::ScanEnded(qint64 nowMs) {
    ++scans;
    lastScanMs = nowMs - scanStartMs;
    if (firstScanMs >= 0) {
        if (scanMs.size() < kScanTimesKept)
            scanMs << int(lastScanMs);
        else
            scanMs[scans % kScanTimesKept] = int(lastScanMs);
    }
    scanStartMs = nowMs;
    if (firstScanMs < 0) firstScanMs = nowMs;
    lastScanEndMs = nowMs;
}

QString RunStatistics::NoteFirstAnswer(int station, int code, bool crossed, bool silent,
                                       qint64 sentMs, qint64 nowMs) {
    auto it = firstAnswers.find(station);
    if (it == firstAnswers.end() || it->answered) return QString();
    FirstAnswer& f = it.value();
    if (code == QUORLIN_ACCEPTED) {
        f.answered = true;
        if (!f.named) return QString();
        return L("station %1 answered after %2").arg(station).arg(Counted(f.tries, "try", "tries"));
    }
    if (crossed) {
        if (f.firstTryMs < 0) f.firstTryMs = sentMs;
        ++f.tries;
        if (silent) ++f.silentTries;
    }
    // The first give-up of a station that never answered names it, while polling goes on.
    if (code == QUORLIN_RETRYING || f.named || f.tries == 0) return QString();
    f.named = true;
    return Named(station, f, nowMs);
}

QString RunStatistics::Named(int station, const FirstAnswer& f, qint64 nowMs) const {
    const QString took = Seconds(nowMs - f.firstTryMs);
    if (f.silentTries == f.tries)
        return L("no reply from station %1 after %2 in %3: check wiring, baud, parity, --station")
            .arg(station)
            .arg(Counted(f.tries, "try", "tries"), took);
    return L("no usable reply from station %1 after %2 in %3 (%4 garbled or cut): check baud, "
             "parity, data and stop bits; --trace shows the bytes")
        .arg(station)
        .arg(Counted(f.tries, "try", "tries"), took)
        .arg(f.tries - f.silentTries);
}

void RunStatistics::Tick(qint64 nowMs) {
    if (nowMs - rateWindowMs < kRateWindowMs) return;
    framesPerSecond = 1000.0 * rateWindowFrames / double(nowMs - rateWindowMs);
    rateWindowMs = nowMs;
    rateWindowFrames = 0;
}

int RunStatistics::Exit(bool complete) const {
    if (accepted == 0) return kExitNoAnswer;
    for (const FirstAnswer& f : firstAnswers)
        if (!f.answered) return kExitIncomplete;
    return complete ? kExitDone : kExitIncomplete;
}

QString RunStatistics::SummaryLine(qint64 nowMs, const QString& line) const {
    const double seconds = double(nowMs) / 1000.0;
    return L("summary: %1 s on %2: %3 (last %4 ms), %5 (%6/s), %7 accepted, %8, %9")
               .arg(seconds, 0, 'f', 1)
               .arg(line, Counted(scans, "scan"))
               .arg(lastScanMs)
               .arg(Counted(framesSent, "frame"))
               .arg(seconds > 0 ? framesSent / seconds : 0.0, 0, 'f', 1)
               .arg(Counted(accepted, "reply", "replies"), Counted(retries, "retry", "retries"),
                    Counted(giveUps, "give-up")) +
           L(" (%1 no reply, %2 bad frame, %3 wrong length)")
               .arg(giveUpsNoReply)
               .arg(giveUpsBadFrame)
               .arg(giveUpsLength);
}

QString RunStatistics::SilentLine() const {
    QStringList silent;
    for (auto it = firstAnswers.begin(); it != firstAnswers.end(); ++it)
        if (!it->answered)
            silent << L("%1 (%2)").arg(it.key()).arg(Counted(it->tries, "try", "tries"));
    if (silent.isEmpty()) return QString();
    return L("never answered: station %1").arg(silent.join(QLatin1String(", station ")));
}

void RunStatistics::Report(QJsonObject& o) const {
    o.insert(L("scans"), scans);
    o.insert(L("firstScanMs"), double(firstScanMs));
    o.insert(L("lastScanMs"), double(lastScanMs));
    // The first scan pays for the start and, with demotion, for the give-ups that led to it.
    o.insert(L("meanScanMs"), scans > 1 ? double(lastScanEndMs - firstScanMs) / (scans - 1) : -1.0);
    QVector<int> sorted = scanMs;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank; the first scan is left out, as for the mean.
    o.insert(L("p95ScanMs"),
             sorted.isEmpty()
                 ? -1.0
                 : double(sorted.at(std::max(0, int(std::ceil(0.95 * sorted.size())) - 1))));
    o.insert(L("framesSent"), framesSent);
    o.insert(L("accepted"), accepted);
    o.insert(L("retries"), retries);
    o.insert(L("giveUps"), giveUps);
    o.insert(L("giveUpsNoReply"), giveUpsNoReply);
    o.insert(L("giveUpsBadFrame"), giveUpsBadFrame);
    o.insert(L("giveUpsWrongLength"), giveUpsLength);
    o.insert(L("plcAnswered"), accepted > 0);
    QJsonArray silent;
    for (auto it = firstAnswers.begin(); it != firstAnswers.end(); ++it)
        if (!it->answered) silent.append(it.key());
    o.insert(L("stationsNeverAnswered"), silent);
}

} // namespace quorlin::host
