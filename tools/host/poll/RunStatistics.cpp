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
// A station is lost once it has had no accepted reply for this long and a scan's worth of items
// in a row, two at the least, were given up: a noisy line gives one up now and then, and answers
// again within the scan.
constexpr qint64 kLostAfterMs = 1000;
constexpr int kLostAfterGiveUps = 2;
// The names a "never read" line lists before it counts the rest.
constexpr int kNeverReadWidth = 52;

QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

bool RunStatistics::NeverAnswered(int station) const {
    const auto it = stations.constFind(station);
    return it != stations.constEnd() && !it->answered;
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
        ++giveUps.all;
        finished = true;
        if (code >= QUORLIN_WRONG_LENGTH)
            ++giveUps.length;
        else if (code >= QUORLIN_NO_REPLY)
            ++giveUps.noReply;
        else
            ++giveUps.badFrame;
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

QString RunStatistics::NoteAnswer(int station, int code, bool crossed, bool silent, qint64 sentMs,
                                  qint64 nowMs) {
    auto it = stations.find(station);
    if (it == stations.end()) return QString();
    StationAnswers& f = it.value();
    if (code == QUORLIN_ACCEPTED) {
        f.lastAnswerMs = nowMs;
        f.giveUpsSince = 0;
        f.lostAtMs = -1;
    } else if (code != QUORLIN_RETRYING && f.answered && f.giveUpsSince++ == 0) {
        f.lostAtMs = nowMs;
    }
    if (f.answered) return QString();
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

QString RunStatistics::Named(int station, const StationAnswers& f, qint64 nowMs) const {
    const QString took = Seconds(nowMs - f.firstTryMs);
    // Behind a TCP serial server the line's settings are the server's; the host's own are moot.
    if (f.silentTries == f.tries)
        return L("no reply from station %1 after %2 in %3: %4")
            .arg(station)
            .arg(Counted(f.tries, "try", "tries"), took)
            .arg(tcpLine ? L("check the server, its port, --station")
                         : L("check wiring, baud, parity, --station"));
    return L("no usable reply from station %1 after %2 in %3 (%4 garbled or cut): %5; --trace "
             "shows the bytes")
        .arg(station)
        .arg(Counted(f.tries, "try", "tries"), took)
        .arg(f.tries - f.silentTries)
        .arg(tcpLine ? L("another client may hold the server")
                     : L("check baud, parity, data and stop bits"));
}

void RunStatistics::Tick(qint64 nowMs) {
    if (nowMs - rateWindowMs < kRateWindowMs) return;
    framesPerSecond = 1000.0 * rateWindowFrames / double(nowMs - rateWindowMs);
    rateWindowMs = nowMs;
    rateWindowFrames = 0;
}

int RunStatistics::Exit(bool complete) const {
    if (accepted == 0) return kExitNoAnswer;
    // A station never tried (a run stopped before its turn) is not one that never answered.
    for (const StationAnswers& f : stations)
        if (!f.answered && f.tries > 0) return kExitIncomplete;
    return complete ? kExitDone : kExitIncomplete;
}

int RunStatistics::Exit(const RunEnd& end) const {
    // Stopped before any try had its outcome: nothing was asked that could go unanswered.
    const bool tried = std::any_of(stations.begin(), stations.end(), [](const StationAnswers& f) {
        return f.answered || f.tries > 0;
    });
    if (end.interrupted && !tried && end.lineDownSinceMs < 0) return kExitDone;
    if (accepted == 0) return kExitNoAnswer;
    if (StaleLines(end).isEmpty() && end.neverRead.isEmpty()) return Exit(end.complete);
    for (qint64 ms : end.newestValueMs)
        if (ms >= 0) return kExitIncomplete;
    return kExitNoAnswer;
}

QList<int> RunStatistics::LostStations(qint64 nowMs) const {
    QList<int> lost;
    for (auto it = stations.begin(); it != stations.end(); ++it)
        if (it->answered && it->giveUpsSince >= std::max(kLostAfterGiveUps, blocks) &&
            nowMs - it->lastAnswerMs >= kLostAfterMs)
            lost << it.key();
    return lost;
}

QStringList RunStatistics::StaleLines(const RunEnd& end) const {
    // Only a value that was read can go stale; rows never read are said so apart.
    QStringList lines;
    if (end.lineDownSinceMs >= 0) {
        qint64 newest = -1;
        for (qint64 ms : end.newestValueMs)
            newest = std::max(newest, ms);
        // Every value is as old as the line's last reply, whichever station it came from.
        if (newest >= 0)
            lines << L("stale: line lost at %1, values %2 old")
                         .arg(Seconds(end.lineDownSinceMs), Seconds(end.nowMs - newest));
        return lines;
    }
    for (int station : LostStations(end.nowMs)) {
        const qint64 newest = end.newestValueMs.value(station, -1);
        if (newest < 0) continue;
        lines << L("stale: station %1 lost at %2, values %3 old")
                     .arg(station)
                     .arg(Seconds(stations[station].lostAtMs), Seconds(end.nowMs - newest));
    }
    return lines;
}

QStringList RunStatistics::EndLines(const RunEnd& end) const {
    QStringList lines;
    if (end.interrupted) lines << L("interrupted after %1").arg(Counted(scans, "scan"));
    lines << StaleLines(end);
    if (!end.neverRead.isEmpty()) {
        QString names;
        int listed = 0;
        for (const QString& name : end.neverRead) {
            if (listed > 0 && names.size() + name.size() > kNeverReadWidth) break;
            names += (listed++ > 0 ? L(", ") : QString()) + name;
        }
        if (listed < end.neverRead.size())
            names += L(" (+%1 more)").arg(end.neverRead.size() - listed);
        lines << L("never read: ") + names;
    }
    QStringList untried;
    for (auto it = stations.begin(); it != stations.end(); ++it)
        if (!it->answered && it->tries == 0) untried << QString::number(it.key());
    if (!untried.isEmpty()) lines << L("not tried: station ") + untried.join(L(", station "));
    return lines;
}

QString RunStatistics::SummaryLine(qint64 nowMs, const QString& line) const {
    const double seconds = double(nowMs) / 1000.0;
    // Before a scan has ended there is no last one to time.
    return L("summary: %1 s on %2: %3%4, %5 (%6/s), %7 accepted, %8, %9")
               .arg(seconds, 0, 'f', 1)
               .arg(line, Counted(scans, "scan"))
               .arg(lastScanMs < 0 ? QString() : L(" (last %1 ms)").arg(lastScanMs))
               .arg(Counted(framesSent, "frame"))
               .arg(seconds > 0 ? framesSent / seconds : 0.0, 0, 'f', 1)
               .arg(Counted(accepted, "reply", "replies"), Counted(retries, "retry", "retries"),
                    Counted(giveUps.all, "give-up")) +
           L(" (%1 no reply, %2 bad frame, %3 wrong length)")
               .arg(giveUps.noReply)
               .arg(giveUps.badFrame)
               .arg(giveUps.length);
}

QString RunStatistics::SilentLine() const {
    QStringList silent;
    for (auto it = stations.begin(); it != stations.end(); ++it)
        if (!it->answered && it->tries > 0)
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
    o.insert(L("giveUps"), giveUps.all);
    o.insert(L("giveUpsNoReply"), giveUps.noReply);
    o.insert(L("giveUpsBadFrame"), giveUps.badFrame);
    o.insert(L("giveUpsWrongLength"), giveUps.length);
    o.insert(L("plcAnswered"), accepted > 0);
    QJsonArray silent;
    for (auto it = stations.begin(); it != stations.end(); ++it)
        if (!it->answered) silent.append(it.key());
    o.insert(L("stationsNeverAnswered"), silent);
    if (!end) return;
    o.insert(L("interrupted"), end->interrupted);
    o.insert(L("stale"), QJsonArray::fromStringList(StaleLines(*end)));
    o.insert(L("neverRead"), QJsonArray::fromStringList(end->neverRead));
}

} // namespace quorlin::host
