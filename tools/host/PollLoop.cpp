#include "PollLoop.h"

#include "FrameDecoder.h"
#include "ReadPlan.h"

#include "protocol/Frame.h"
#include "protocol/RegisterTypes.h"
#include "tools/common/Numbers.h"

#include <QJsonArray>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace quorlin::host {

using tools::Counted;

namespace {
constexpr int kCallbackTag = 1;
// The hostTag of the blocks read again after a late answer filled them: outside 0..11, so that
// the driver's failure codes carry no offset for them.
constexpr int kReadAgainTag = 12;
// Requests without an answer remembered at most, oldest first.
constexpr int kUnansweredKept = 64;
constexpr qint64 kRateWindowMs = 1000;
// Scan times kept for the report's percentile, the latest: two hours of fast scans, 400 kB.
constexpr int kScanTimesKept = 100000;

int RowWidth(const QString& type) {
    return ValueWidth(RegTypeFromText(type));
}

QString RegisterKey(const QString& type, int typedAddress, int station) {
    return QString::fromLatin1("%1%2@%3").arg(type).arg(typedAddress).arg(station);
}

QString Seconds(qint64 ms) {
    return QString::fromLatin1("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

QString PhaseText(WriteState::Phase p) {
    switch (p) {
    case WriteState::Waiting:
        return QString::fromLatin1("not issued");
    case WriteState::Pending:
        return QString::fromLatin1("pending");
    case WriteState::Done:
        return QString::fromLatin1("done");
    case WriteState::GivenUp:
        return QString::fromLatin1("given up");
    case WriteState::NotQueued:
        return QString::fromLatin1("not queued");
    case WriteState::ImageOnly:
        return QString::fromLatin1("image only");
    }
    return QString();
}
} // namespace

PollLoop* PollLoop::current = nullptr;

void PollLoop::OnCallback(int callbackTag, int hostTag, int hostSubTag, int status) {
    // Runs inside DataCom with the driver's list lock held: only note it, act after DataCom.
    if (current) current->callbacks.append({callbackTag, hostTag, hostSubTag, status});
}

PollLoop::PollLoop(const DriverApi& api, Line& line, Display& display, const HostSettings& settings)
    : api(api), line(line), display(display), settings(settings),
      timing(settings.timeoutMs, line.WireBaud(), line.BitsPerByte()), demotion(settings.demotion) {
}

PollLoop::~PollLoop() {
    if (current == this) {
        api.RegistCallBackFuncIntf(nullptr, 0);
        current = nullptr;
    }
}

bool PollLoop::Start(const QList<ScreenVar>& screen, const QList<HostWrite>& hostWrites,
                     QString& error) {
    vars = screen;
    info.maxPerRequest = settings.maxPerRequest;
    info.stationNo = settings.station;
    info.retryLimit = settings.retries;
    info.multiStation = settings.multiStation ? 1 : 0;
    info.runMode = settings.runMode;
    info.callbackTag = kCallbackTag;
    api.SetComInfo(&info);
    current = this;
    api.RegistCallBackFuncIntf(&PollLoop::OnCallback, 0);

    QMap<QString, int> rowOf;
    for (const ScreenVar& v : vars) {
        const int words = FormatRegisters(v.format, RowWidth(v.type));
        for (int i = 0; i < v.count; i += words) {
            Row r;
            r.type = v.type;
            r.typedAddress = v.typedAddress + i;
            r.station = v.station;
            r.width = RowWidth(v.type);
            r.words = words;
            r.format = v.format;
            if (!v.tag.isEmpty())
                r.tag = v.count == words ? v.tag
                                         : QString::fromLatin1("%1[%2]").arg(v.tag).arg(i / words);
            // The same register in the same view is one row, whichever lines name it.
            const QString key = QString::fromLatin1("%1@%2/%3")
                                    .arg(r.Name())
                                    .arg(r.station)
                                    .arg(FormatName(r.format));
            if (rowOf.contains(key)) {
                Row& known = rows[rowOf.value(key)];
                if (known.tag.isEmpty()) known.tag = r.tag;
                continue;
            }
            rowOf.insert(key, static_cast<int>(rows.size()));
            for (int w = 0; w < words; ++w)
                rowsOfRegister.insert(RegisterKey(r.type, r.typedAddress + w, r.station),
                                      static_cast<int>(rows.size()));
            rows << r;
        }
        firstAnswers[v.station];
    }

    blocks = LoadReadList(api, vars, settings.station, settings.maxPerRequest);
    for (const ScreenVar& v : vars)
        demotion.Watch(v.station);
    if (blocks <= 0) {
        error = QString::fromLatin1("the driver made no read request of the screen %1; check its "
                                    "register types")
                    .arg(settings.screen);
        return false;
    }
    for (const HostWrite& w : hostWrites) {
        WriteState state;
        state.write = w;
        writes << state;
    }
    if (settings.workload.rate > 0) {
        workload.reset(new Workload(api, settings.workload, vars, display));
        if (!workload->Open(settings.runMode, error)) return false;
    }
    return true;
}

void PollLoop::Pause(int ms) {
    // In slices, so that a stop request is heard at once.
    QElapsedTimer paused;
    paused.start();
    while (!Stopping()) {
        const qint64 left = ms - paused.elapsed();
        if (left <= 0) break;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, Line::kStopCheckMs)));
    }
}

void PollLoop::LineLost() {
    if (lineLostAtMs >= 0) return;
    lineLostAtMs = Now();
    ++counters.outages;
    const QString reason = line.LostReason();
    line.Close();
    nextReopenMs = Now() + reopen.NextDelay();
    display.Event(QString::fromLatin1("line lost: %1; reopening").arg(reason));
}

void PollLoop::MaybeReopen() {
    if (line.IsOpen()) return;
    if (lineLostAtMs < 0) {
        LineLost();
        return;
    }
    if (Now() < nextReopenMs) return;
    QString error;
    if (line.Open(error)) {
        const qint64 down = Now() - lineLostAtMs;
        counters.outageMs += down;
        lineLostAtMs = -1;
        reopen.Reset();
        settleMs = 0;
        display.Event(QString::fromLatin1("line back after %1 s: %2")
                          .arg(double(down) / 1000.0, 0, 'f', 1)
                          .arg(line.Describe()));
        return;
    }
    if (settings.trace) display.Trace(QString::fromLatin1("-- reopen failed: %1").arg(error));
    nextReopenMs = Now() + reopen.NextDelay();
}

void PollLoop::Settle(const QByteArray& next) {
    // After a request that got no complete answer its answer may still be on the way; wait until
    // the line has been quiet for a while so that it cannot pass for the next request's answer.
    // Learned: a request sent again byte for byte needs no quiet line first, as a late answer
    // to the one before is its answer too; the answer that follows it is looked for after it.
    const bool again = settings.timeoutAuto && !backlogQuiet && next == unanswered;
    int quietMs = !settleWindow          ? settleMs
                  : again                ? 0
                  : settings.timeoutAuto ? std::max(TimeoutOf(lastStation).QuietMs(), lateQuietMs)
                                         : timing.QuietWindowMs();
    if (quietMs > 0) {
        const qint64 start = Now();
        qint64 quietSince = start;
        while (line.IsOpen() && !Stopping() && Now() - quietSince < quietMs &&
               Now() < start + 4 * qint64(quietMs)) {
            const QByteArray late = line.Receive(int(quietMs - (Now() - quietSince)));
            if (late.isEmpty()) continue;
            quietSince = Now();
            if (settings.trace)
                display.Trace(
                    QString::fromLatin1("<- %1  late, discarded").arg(ReadableBytes(late)));
            TakeStray(late, NowUs(), Stray::Quiet);
            // Learned: a late answer here raised the wait; the answers queued behind it come
            // as far apart.
            if (settings.timeoutAuto) quietMs = std::max(quietMs, lateQuietMs);
        }
    }
    settleMs = 0;
    settleWindow = false;
    backlogQuiet = false;
    lateQuietMs = 0;
    const QByteArray strayBytes = line.Discard();
    if (!strayBytes.isEmpty()) {
        if (settings.trace)
            display.Trace(QString::fromLatin1("<- %1  between requests, discarded")
                              .arg(ReadableBytes(strayBytes)));
        TakeStray(strayBytes, NowUs(), Stray::After);
    }
    // A frame cut short is no frame: the next request starts afresh.
    strayStarted = false;
}

void PollLoop::TakeStray(const QByteArray& bytes, qint64 atUs, Stray where) {
    counters.lateBytes += int(bytes.size());
    QByteArray rest = bytes;
    while (!rest.isEmpty()) {
        if (!strayStarted) {
            stray.Start(0);
            strayStarted = true;
            strayFirstUs = atUs;
        }
        if (!stray.Feed(rest)) break;
        strayStarted = false;
        StrayFrame(strayFirstUs, where);
        lineFreeUs = atUs;
        rest = stray.Leftover();
    }
}

void PollLoop::StrayFrame(qint64 firstUs, Stray where) {
    strayFrameSeen = true;
    switch (where) {
    case Stray::Stale:
        ++counters.staleFrames;
        staleFirstUs = firstUs;
        break;
    case Stray::Quiet:
        ++counters.quietFrames;
        break;
    case Stray::After:
        ++counters.afterFrames;
        break;
    }
    if (!suspects.isEmpty() || suspectWrite) {
        // The PLC answers in order: a frame after the answer that followed requests without one
        // means that answer was the late one, so its block holds another block's values.
        ++counters.takenLate;
        for (const VarItem& block : suspects)
            ReadAgain(block);
        display.Event(QString::fromLatin1("a late answer was taken for the next request's; %1")
                          .arg(suspects.isEmpty()
                                   ? QString::fromLatin1("it was a write's, nothing to read again")
                                   : QString::fromLatin1("its block is read again")));
        suspects.clear();
        suspectWrite = false;
        SeenLate(chainStartUs, firstSuspectUs, suspectAfterUs, chainStartUs);
        // More in-order answers may follow: let the line fall quiet before the next request.
        settleWindow = true;
        backlogQuiet = true;
    } else if (!unansweredSentUs.isEmpty()) {
        // Most likely the answer of the latest request that got none: an older one's would have
        // come in that one's own quiet wait, unless the request was lost on the way.
        const qint64 oldestUs = unansweredSentUs.first();
        SeenLate(unansweredSentUs.takeLast(), firstUs, lineFreeUs, oldestUs);
    }
}

void PollLoop::SeenLate(qint64 sentUs, qint64 firstByteUs, qint64 afterUs, qint64 oldestUs) {
    const qint64 latenessUs = firstByteUs - sentUs;
    const bool first = !timing.SeenLate();
    const bool grew = timing.Late(latenessUs);
    const auto sender = stationSentAt.find(oldestUs);
    ReplyTimeout* t = sender == stationSentAt.end() ? nullptr : &TimeoutOf(sender->second);
    const qint64 before = t ? t->AllowanceUs() : 0;
    // The learned wait covers the longest this answer may have taken: from the oldest request
    // without one, as retries sent at once may all be answered in turn. A PLC that answers in
    // order turns round only once it has sent the answer before, so an answer queued behind
    // others is as late as its turnaround, not as the queue in front of it.
    if (t) t->Late(firstByteUs - std::max(oldestUs, afterUs < firstByteUs ? afterUs : oldestUs));
    if (!settings.timeoutAuto) {
        if (first || grew) display.Event(timing.Advice());
        return;
    }
    if (!t) return;
    // The requests sent while the PLC was slow may all be answered yet, each as late: the next
    // request waits until the line has been quiet for the new figure, so that they drain.
    settleWindow = true;
    backlogQuiet = true;
    lateQuietMs = std::max(lateQuietMs, t->QuietMs());
    if (first || t->AllowanceUs() > before)
        display.Event(QString::fromLatin1("PLC answers late: up to %1 ms; station %2 now waits "
                                          "%3 ms for a turnaround")
                          .arg(timing.LatestLateMs())
                          .arg(sender->second)
                          .arg((t->AllowanceUs() + 999) / 1000));
}

ReplyTimeout& PollLoop::TimeoutOf(int station) {
    auto it = timeouts.find(station);
    if (it == timeouts.end())
        it = timeouts
                 .emplace(station,
                          ReplyTimeout(settings.timeoutMaxMs, NominalBaud(), line.BitsPerByte()))
                 .first;
    return it->second;
}

int PollLoop::NominalBaud() const {
    // The rate the bytes are paced at, even on a pseudo-terminal (the simulator paces them so);
    // a TCP serial server hides it.
    return settings.tcpHost.isEmpty() ? settings.serial.baud : 0;
}

void PollLoop::ReadAgain(const VarItem& block) {
    VarItem again = block;
    again.access = 0;
    again.hostTag = kReadAgainTag;
    again.hostSubTag = ++rereadSerial;
    // The driver takes a one-shot read in points and cuts it into 8-point groups itself.
    if (IsBitType(RegTypeFromText(again.regType))) again.count = 8 * again.count - 1;
    if (api.AddListOnceReadVar(&again) > 0) ++counters.rereads;
}

void PollLoop::WeighAnswer(const VarItem& source, int station, int requestBytes, bool answered,
                           bool accepted) {
    const auto takeAfterAnswer = [this] {
        if (afterAnswer.isEmpty()) return;
        TakeStray(afterAnswer, afterAnswerUs, Stray::After);
        afterAnswer.clear();
    };
    // Measured with a fixed timeout too, for the summary. An answer slower than the station's
    // learned figure, after requests without one, was let in by the doubled wait: it may be the
    // late answer to one of those, and the answers to the others may come as late again.
    ReplyTimeout& learned = TimeoutOf(station);
    const bool prompt = accepted && learned.Prompt(requestBytes, firstByteUs - sendUs);
    if (!answered) learned.Missed();
    if (accepted) learned.Answered(requestBytes, firstByteUs - sendUs);
    followUpUs = learned.AllowanceUs();
    if (!prompt && !unansweredSentUs.isEmpty())
        followUpUs =
            std::min(qint64(settings.timeoutMs) * 1000,
                     std::max(followUpUs, (firstByteUs - unansweredSentUs.first()) * 5 / 4));
    if (!answered) {
        // The in-order answer after a late one would have come during this exchange.
        suspects.clear();
        suspectWrite = false;
        unansweredSentUs << sendUs;
        if (unansweredSentUs.size() > kUnansweredKept) unansweredSentUs.removeFirst();
        // A stale frame and then nothing: that frame was the answer, sooner than thought.
        if (staleFirstUs >= 0) timing.StaleWasAnswer(requestBytes, staleFirstUs - sendUs);
        return;
    }
    if (!accepted) {
        takeAfterAnswer();
        return;
    }
    timing.Answered(requestBytes, firstByteUs - sendUs);
    if (!unansweredSentUs.isEmpty()) {
        // The first answer after requests without one may be the late answer to one of them.
        suspects.clear();
        suspectWrite = source.access != 0;
        if (source.access == 0) suspects << source;
        // The oldest: a late answer taken for another is costly, so the window is made to cover
        // the longest it could have been late.
        chainStartUs = unansweredSentUs.first();
        firstSuspectUs = firstByteUs;
        suspectAfterUs = answerAfterUs;
        unansweredSentUs.clear();
        takeAfterAnswer();
        if (!suspects.isEmpty() || suspectWrite) LookForFollowUp();
        return;
    }
    takeAfterAnswer();
    if (!strayFrameSeen) {
        // Answered in step, nothing stray: whatever came before has been accounted for.
        suspects.clear();
        suspectWrite = false;
    }
}

void PollLoop::LookForFollowUp() {
    // The in-order answer that would follow a late one starts a turnaround after it ended.
    const qint64 until = NowUs() + (settings.timeoutAuto ? followUpUs : timing.FollowUpUs());
    while (line.IsOpen() && !Stopping()) {
        const qint64 left = until - NowUs();
        if (left <= 0 && !strayStarted) break;
        const int waitMs = strayStarted ? settings.interByteMs : int((left + 999) / 1000);
        const QByteArray bytes = line.Receive(waitMs);
        if (bytes.isEmpty()) break;
        if (settings.trace)
            display.Trace(QString::fromLatin1("<- %1  after the answer, discarded")
                              .arg(ReadableBytes(bytes)));
        TakeStray(bytes, NowUs(), Stray::After);
        if (!strayStarted && (suspects.isEmpty() && !suspectWrite)) break;
    }
}

QByteArray PollLoop::Exchange(const QByteArray& request, int station, int replyLength,
                              bool& interrupted) {
    interrupted = false;
    strayFrameSeen = false;
    afterAnswer.clear();
    staleFirstUs = -1;
    firstByteUs = -1;
    // A station that never answered yet is tried at the pace of its timeout: a retry of a frame
    // that got nothing back asks the same question again, so a late answer to an earlier try is a
    // right answer to it, and the line need not fall quiet first. A dead station is named in
    // seconds so. Once a station answered, every retry waits for the quiet line.
    const auto first = firstAnswers.constFind(RequestStation(request));
    const bool resend = !unanswered.isEmpty() && request == unanswered &&
                        first != firstAnswers.constEnd() && !first->answered;
    if (resend) {
        settleMs = 0;
        settleWindow = false;
    }
    if (line.IsOpen()) {
        Settle(request);
        if (!line.IsOpen()) LineLost();
    }
    if (Stopping()) {
        interrupted = true;
        return QByteArray();
    }
    if (!line.IsOpen()) {
        if (settings.trace)
            display.Trace(QString::fromLatin1("-> %1  %2  [not sent: line down]")
                              .arg(ReadableBytes(request), DecodeRequest(request).text));
        // The driver goes on as with a silent PLC, at the pace of one.
        const qint64 untilReopen = std::max<qint64>(1, nextReopenMs - Now());
        Pause(int(std::min<qint64>(settings.timeoutMs, untilReopen)));
        interrupted = Stopping();
        return QByteArray();
    }
    sendUs = NowUs();
    lastStation = station;
    stationSentAt[sendUs] = station;
    if (stationSentAt.size() > size_t(kUnansweredKept)) stationSentAt.erase(stationSentAt.begin());
    if (!line.Send(request, settings.timeoutMs)) {
        if (Stopping()) {
            interrupted = true;
            return QByteArray();
        }
        LineLost();
        return QByteArray();
    }
    sentMs = Now();
    ++counters.framesSent;
    ++rateWindowFrames;
    if (settings.trace)
        display.Trace(QString::fromLatin1("-> %1  %2")
                          .arg(ReadableBytes(request), DecodeRequest(request).text));

    // An echo comes back while the request goes out, so a line with one has no stale bytes.
    const qint64 staleUntil =
        settings.localEcho ? sendUs : sendUs + timing.StaleUs(int(request.size()));
    collector.Start(replyLength, settings.localEcho ? request : QByteArray());
    strayStarted = false;
    // Learned: a reply that has not begun when it no longer could end in time is not waited for;
    // one that has begun may take up to the ceiling, as a reply behind a TCP serial server
    // crosses its line at a rate the host does not know.
    const qint64 ceiling = sendUs + qint64(settings.timeoutMs) * 1000;
    const ReplyTimeout& learned = TimeoutOf(station);
    const qint64 firstByteBy = settings.timeoutAuto
                                   ? sendUs + learned.FirstByteUs(int(request.size()), replyLength)
                                   : ceiling;
    shownTimeoutUs[station] = settings.timeoutAuto
                                  ? learned.TimeoutUs(int(request.size()), replyLength)
                                  : qint64(settings.timeoutMs) * 1000;
    while (!collector.Complete()) {
        const bool started = !collector.Reply().isEmpty();
        const qint64 remaining = ((started ? ceiling : firstByteBy) - NowUs() + 999) / 1000;
        if (remaining <= 0) break;
        const QByteArray bytes = line.Receive(
            int(started ? std::min<qint64>(remaining, settings.interByteMs) : remaining));
        if (Stopping()) {
            interrupted = true;
            return QByteArray();
        }
        if (!line.IsOpen()) {
            LineLost();
            break;
        }
        if (bytes.isEmpty()) {
            if (started) break;
            continue;
        }
        const qint64 at = NowUs();
        QByteArray answer = bytes;
        if (!started && (strayStarted || at < staleUntil)) {
            // Too soon to be this request's answer, or the rest of a frame that was.
            if (settings.trace)
                display.Trace(QString::fromLatin1("<- %1  too soon for an answer, discarded")
                                  .arg(ReadableBytes(bytes)));
            if (at < staleUntil) {
                TakeStray(bytes, at, Stray::Stale);
                continue;
            }
            // The end of a frame that began too soon; what follows it may be the answer. A new
            // STX ends a stale frame that was cut short, so that it cannot swallow the answer.
            const int stx = int(bytes.indexOf(STX));
            const QByteArray rest = stx >= 0 ? bytes.left(stx) : bytes;
            counters.lateBytes += int(rest.size());
            if (stray.Feed(rest)) {
                StrayFrame(strayFirstUs, Stray::Stale);
                lineFreeUs = at;
                answer = stray.Leftover() + (stx >= 0 ? bytes.mid(stx) : QByteArray());
            } else if (stx >= 0) {
                answer = bytes.mid(stx);
            } else {
                continue;
            }
            strayStarted = false;
            counters.lateBytes -= int(stray.Leftover().size());
            if (answer.isEmpty()) continue;
        }
        if (firstByteUs < 0) {
            firstByteUs = at;
            answerAfterUs = lineFreeUs;
        }
        collector.Feed(answer);
        if (collector.Complete()) lineFreeUs = at;
        if (collector.Complete() && !collector.Leftover().isEmpty()) {
            if (settings.trace)
                display.Trace(QString::fromLatin1("<- %1  after the answer, discarded")
                                  .arg(ReadableBytes(collector.Leftover())));
            // Weighed once the answer is: it may show that the answer was a late one.
            afterAnswer = collector.Leftover();
            afterAnswerUs = at;
        }
    }
    const QByteArray reply = collector.Reply();
    settleMs = collector.Complete() ? 0 : reply.isEmpty() ? 0 : settings.interByteMs;
    settleWindow = settleWindow || (!collector.Complete() && reply.isEmpty());
    if (reply.isEmpty()) {
        unanswered = request;
    } else {
        // The earlier tries may still be answered late, one timeout apart: let all of them pass.
        if (resend) settleMs = std::max(settleMs, 2 * settings.timeoutMs);
        unanswered.clear();
    }
    return reply;
}

void PollLoop::TakeValues(const QByteArray& request) {
    // Right after DataCom the driver's copy of these registers is what the PLC just said; later
    // it may hold a written value whose frame is built but not answered, or not sent at all.
    const RequestMeaning m = DecodeRequest(request);
    int span = m.count;
    if (m.command == kCmdReadWords && IsBitType(RegTypeFromText(m.type))) span = 16 * m.count;
    const qint64 now = Now();
    QSet<int> covered;
    for (int a = m.address; a < m.address + span; ++a)
        for (int row : rowsOfRegister.values(RegisterKey(m.type, a, m.station))) {
            Row& r = rows[row];
            r.seenWords |= 1u << (a - r.typedAddress);
            covered.insert(row);
        }
    for (int row : covered) {
        Row& r = rows[row];
        r.lastUpdateMs = now;
        ++r.updates;
        // A write done before this read is now confirmed (or not) by the PLC's own value.
        if (r.mark.startsWith(QLatin1String("written"))) r.mark.clear();
        QString type = r.type;
        QByteArray buffer;
        const bool dbl = r.width == 32;
        // GetRegisterData counts DRC in 16-bit words, two per register.
        api.GetRegisterData(&type, dbl ? r.typedAddress - kDrcBase : r.typedAddress, r.station,
                            &buffer, dbl ? 2 : r.words);
        quint32 value = 0;
        for (int b = std::min(int(buffer.size()), 4) - 1; b >= 0; --b)
            value = (value << 8) | static_cast<unsigned char>(buffer.at(b));
        if (r.width == 1) value = value ? 1 : 0;
        r.value = value;
    }
}

void PollLoop::NoteFirstAnswer(int station, int code, bool crossed, bool silent) {
    auto it = firstAnswers.find(station);
    if (it == firstAnswers.end() || it->answered) return;
    FirstAnswer& f = it.value();
    if (code == QUORLIN_ACCEPTED) {
        f.answered = true;
        if (f.named)
            display.Event(QString::fromLatin1("station %1 answered after %2")
                              .arg(station)
                              .arg(Counted(f.tries, "try", "tries")));
        return;
    }
    if (crossed) {
        if (f.firstTryMs < 0) f.firstTryMs = sentMs;
        ++f.tries;
        if (silent) ++f.silentTries;
    }
    // The first give-up of a station that never answered names it, while polling goes on.
    if (code == QUORLIN_RETRYING || f.named || f.tries == 0) return;
    f.named = true;
    const QString took = Seconds(Now() - f.firstTryMs);
    if (f.silentTries == f.tries)
        display.Event(QString::fromLatin1("no reply from station %1 after %2 in %3: check wiring, "
                                          "baud, parity, --station")
                          .arg(station)
                          .arg(Counted(f.tries, "try", "tries"), took));
    else
        display.Event(QString::fromLatin1("no usable reply from station %1 after %2 in %3 (%4 "
                                          "garbled or cut): check baud, parity, data and stop "
                                          "bits; --trace shows the bytes")
                          .arg(station)
                          .arg(Counted(f.tries, "try", "tries"), took)
                          .arg(f.tries - f.silentTries));
}

void PollLoop::Account(const QByteArray& request, int access, bool cyclic, int code) {
    bool finished = false;
    if (code == QUORLIN_ACCEPTED) {
        ++counters.accepted;
        finished = true;
        if (access == 0) TakeValues(request);
    } else if (code == QUORLIN_RETRYING) {
        ++counters.retries;
    } else {
        ++counters.giveUps;
        finished = true;
        if (code >= QUORLIN_WRONG_LENGTH)
            ++counters.giveUpsLength;
        else if (code >= QUORLIN_NO_REPLY)
            ++counters.giveUpsNoReply;
        else
            ++counters.giveUpsBadFrame;
    }
    if (finished && cyclic && ++counters.cyclicFinished % blocks == 0) {
        ++counters.scans;
        counters.lastScanMs = Now() - scanStartMs;
        if (counters.firstScanMs >= 0) {
            if (counters.scanMs.size() < kScanTimesKept)
                counters.scanMs << int(counters.lastScanMs);
            else
                counters.scanMs[counters.scans % kScanTimesKept] = int(counters.lastScanMs);
        }
        scanStartMs = Now();
        if (counters.firstScanMs < 0) counters.firstScanMs = Now();
        counters.lastScanEndMs = Now();
    }
}

void PollLoop::TraceReply(const QByteArray& request, const QByteArray& reply, int code,
                          qint64 tookMs) {
    QString verdict;
    if (code == QUORLIN_ACCEPTED)
        verdict = QString::fromLatin1("accepted");
    else if (code == QUORLIN_RETRYING)
        verdict = QString::fromLatin1("retry %1 of %2").arg(info.retryCount).arg(info.retryLimit);
    else
        verdict = QString::fromLatin1("given up, DataCom %1").arg(code);
    display.Trace(
        QString::fromLatin1("<- %1  %2  [%3, %4 ms]")
            .arg(reply.isEmpty() ? QString::fromLatin1("(nothing)") : ReadableBytes(reply),
                 DescribeReply(request, reply), verdict)
            .arg(tookMs));
}

void PollLoop::MarkWrite(const WriteState& w, const QString& mark) {
    const HostWrite& h = w.write;
    for (int row : rowsOfRegister.values(RegisterKey(h.type, h.typedAddress, h.station))) {
        Row& r = rows[row];
        // A pair shows two registers: say which one the write went to.
        const QString what = r.words == 1 ? QString::number(h.value) : h.text;
        r.mark = mark.arg(what);
    }
}

void PollLoop::IssueWrite(int i) {
    WriteState& w = writes[i];
    QString type = w.write.type;
    QByteArray bytes = w.write.bytes;
    const int r =
        api.SetRegisterData(&type, w.write.address, w.write.station, &bytes, w.write.count);
    w.queuedMs = Now();
    if (settings.runMode != QUORLIN_RUN_MODE_SEND) {
        w.phase = WriteState::ImageOnly;
        MarkWrite(w, QString::fromLatin1("write %1 not sent: --run-mode ") +
                         QString::number(settings.runMode));
        display.Event(QString::fromLatin1("write %1: stored in the driver's copy only "
                                          "(--run-mode %2 sends nothing)")
                          .arg(w.write.text)
                          .arg(settings.runMode));
        return;
    }
    if (r == 0) {
        w.phase = WriteState::NotQueued;
        MarkWrite(w, QString::fromLatin1("write %1 refused"));
        display.Event(QString::fromLatin1("write %1: refused by the driver").arg(w.write.text));
        return;
    }
    // The driver takes a call whole or not at all, and numbers only the calls it takes.
    if (r >= QUORLIN_LIST_LIMIT) {
        w.phase = WriteState::NotQueued;
        MarkWrite(w, QString::fromLatin1("write %1 not queued"));
        display.Event(QString::fromLatin1("write %1: not queued, the driver's write list is full; "
                                          "nothing of it is sent")
                          .arg(w.write.text));
        return;
    }
    w.subTag = ++writeCalls;
    w.phase = WriteState::Pending;
    writeOfSubTag.insert(w.subTag, i);
    MarkWrite(w, QString::fromLatin1("writing %1"));
    display.Event(QString::fromLatin1("write %1: queued").arg(w.write.text));
}

void PollLoop::MaybeQueueWrites() {
    if (writesQueued || writes.isEmpty()) return;
    if (counters.scans < 1 || Now() < qint64(settings.writeAfterS * 1000)) return;
    writesQueued = true;
    // Typed writes went out when they were typed.
    for (int i = 0; i < writes.size(); ++i)
        if (writes.at(i).phase == WriteState::Waiting) IssueWrite(i);
}

QString PollLoop::TypedWrite(const QString& text) {
    const AddressCheck check = [this](const QString& type, const QString& address, int* out,
                                      int extent, int kind) {
        return api.CheckAddrCorrect(type, address, out, extent, 1, kind);
    };
    WriteState state;
    QString error;
    if (!ParseWrite(text, check, settings.station, settings.multiStation, state.write, error, ""))
        return error;
    writes << state;
    IssueWrite(int(writes.size()) - 1);
    return QString();
}

void PollLoop::HandleCallbacks() {
    const QVector<Callback> due = callbacks;
    callbacks.clear();
    for (const Callback& c : due) {
        // A block read again after a late answer: its values are in the image, nothing to say.
        if (c.tag == kCallbackTag && c.hostTag == kReadAgainTag) continue;
        if (workload && !writeOfSubTag.contains(c.subTag)) {
            workload->OnCallback(Now(), c.tag, c.hostTag, c.subTag, c.status);
            continue;
        }
        if (c.tag != kCallbackTag || c.hostTag != -1 || !writeOfSubTag.contains(c.subTag)) {
            display.Event(QString::fromLatin1("callback (%1, %2, %3, status %4) for nothing this "
                                              "host queued")
                              .arg(c.tag)
                              .arg(c.hostTag)
                              .arg(c.subTag)
                              .arg(c.status));
            continue;
        }
        WriteState& w = writes[writeOfSubTag.value(c.subTag)];
        w.status = c.status;
        w.finishedMs = Now();
        w.phase = c.status == QUORLIN_STATUS_DONE ? WriteState::Done : WriteState::GivenUp;
        MarkWrite(w, c.status == QUORLIN_STATUS_DONE
                         ? QString::fromLatin1("written %1, not read back")
                         : QString::fromLatin1("write %1 given up"));
        display.Event(QString::fromLatin1("write %1: %2 (status %3)")
                          .arg(w.write.text, PhaseText(w.phase))
                          .arg(c.status));
    }
}

Status PollLoop::CurrentStatus() const {
    Status s;
    s.elapsedMs = Now();
    s.scans = counters.scans;
    s.framesPerSecond = framesPerSecond;
    s.scanTimeMs = counters.lastScanMs;
    s.retries = counters.retries;
    s.giveUps = counters.giveUps;
    s.scanDone = info.scanDone;
    s.lineUp = line.IsOpen();
    s.stations = demotion.StatusText(Now());
    s.scansWanted = settings.scans;
    s.durationMs = qint64(settings.durationS * 1000);
    if (timing.SeenLate()) s.late = LateText();
    s.timeouts = TimeoutText(false);
    return s;
}

bool PollLoop::Finished() const {
    if (settings.durationS > 0 && Now() >= qint64(settings.durationS * 1000)) return true;
    if (settings.scans <= 0 || counters.scans < settings.scans) return false;
    if (writes.isEmpty()) return true;
    if (!writesQueued) return false;
    for (const WriteState& w : writes)
        if (w.phase == WriteState::Pending) return false;
    return true;
}

int PollLoop::Run(const volatile std::sig_atomic_t* stopRequested) {
    stop = stopRequested;
    line.SetStopFlag(stopRequested);
    clock.start();
    display.Print(
        QString::fromLatin1("quorlin-host: polling %1, station %2%3: %4 in %5")
            .arg(line.Describe())
            .arg(settings.station)
            .arg(settings.multiStation ? QString::fromLatin1(" (multi-station)") : QString())
            .arg(Counted(rows.size(), "variable"), Counted(blocks, "block")));
    const int refreshMs = settings.refreshMs > 0 ? settings.refreshMs
                          : display.Terminal()   ? 250
                                                 : 1000;
    int idle = 0;
    while (!(stopRequested && *stopRequested) &&
           !(Finished() && (!workload || workload->Drained(Now(), counters.scans)))) {
        MaybeReopen();
        MaybeQueueWrites();
        if (workload) workload->Step(Now(), writeCalls);
        FrameItem* frame = api.ComCommunication();
        bool sent = false;
        if (frame) {
            idle = 0;
            // The frame belongs to the driver and lives until DataCom: keep what is needed.
            const QByteArray request = frame->frame;
            const int replyLength = frame->replyLength;
            const VarItem source = frame->source;
            const int access = source.access;
            sentMs = Now();
            // A station off scan gets no frame; the driver gives its items up without waiting.
            const int station = RequestStation(request);
            sent = demotion.ShouldSend(station, Now());
            const bool lineUp = line.IsOpen();
            if (!sent && settings.trace)
                display.Trace(QString::fromLatin1("-> %1  %2  [not sent: station %3 off scan]")
                                  .arg(ReadableBytes(request), DecodeRequest(request).text)
                                  .arg(station));
            bool interrupted = false;
            QByteArray reply =
                sent ? Exchange(request, station, replyLength, interrupted) : QByteArray();
            // Stopped halfway: the frame is neither answered nor failed; the run ends here.
            if (interrupted) break;
            const bool silent = reply.isEmpty();
            const int code = api.DataCom(&reply);
            Account(request, access, source.hostTag != kReadAgainTag && access == 0, code);
            const bool onLine = sent && lineUp && line.IsOpen();
            NoteFirstAnswer(station, code, onLine, silent);
            const QString change = demotion.Record(station, code, onLine, Now());
            if (settings.trace) TraceReply(request, reply, code, Now() - sentMs);
            if (onLine)
                WeighAnswer(source, station, int(request.size()), !silent,
                            code == QUORLIN_ACCEPTED);
            if (!change.isEmpty()) display.Event(change);
            if (!sent) Pause(demotion.IdleMs(Now()));
        } else if (++idle > 1) {
            // Nothing to send twice running: every list is waiting; do not spin.
            Pause(5);
        }
        // Also after a turn without a frame: the driver gives up there an item that can never
        // become one, and its report must not wait for the next frame.
        HandleCallbacks();
        display.Poll();
        const qint64 now = Now();
        if (now - rateWindowMs >= kRateWindowMs) {
            framesPerSecond = 1000.0 * rateWindowFrames / double(now - rateWindowMs);
            rateWindowMs = now;
            rateWindowFrames = 0;
        }
        if (now >= nextRefreshMs) {
            display.Refresh(rows, CurrentStatus());
            nextRefreshMs = now + refreshMs;
        }
        if (sent && settings.interFrameMs > 0) Pause(settings.interFrameMs);
    }
    if (lineLostAtMs >= 0) counters.outageMs += Now() - lineLostAtMs;
    display.Finish(rows, CurrentStatus(), Summary());
    return ExitStatus();
}

int PollLoop::ExitStatus() const {
    if (counters.accepted == 0) return kExitNoAnswer;
    for (const FirstAnswer& f : firstAnswers)
        if (!f.answered) return kExitIncomplete;
    for (const WriteState& w : writes)
        if (w.phase != WriteState::Done && w.phase != WriteState::ImageOnly) return kExitIncomplete;
    return kExitDone;
}

namespace {
QString Ms(qint64 us) {
    return us < 0 ? QString::fromLatin1("-") : QString::number(double(us) / 1000.0, 'f', 1);
}
} // namespace

QString PollLoop::LateText() const {
    if (!settings.timeoutAuto) return timing.Advice();
    return QString::fromLatin1("PLC answers late: up to %1 ms; the learned timeouts cover it, up "
                               "to --timeout-max-ms %2")
        .arg(timing.LatestLateMs())
        .arg(settings.timeoutMaxMs);
}

QString PollLoop::TimeoutText(bool full) const {
    QStringList parts;
    for (const auto& [station, t] : timeouts) {
        const auto shown = shownTimeoutUs.find(station);
        const qint64 timeoutUs =
            shown != shownTimeoutUs.end() ? shown->second : qint64(settings.timeoutMs) * 1000;
        QString part = QString::fromLatin1("%1%2 %3 ms")
                           .arg(full ? QString::fromLatin1("station ") : QString())
                           .arg(station)
                           .arg((timeoutUs + 999) / 1000);
        if (settings.timeoutAuto && !t.Learned())
            part += QString::fromLatin1(" (learning)");
        else if (t.Samples() > 0)
            part += full ? QString::fromLatin1(" (turnaround p50 %1, p95 %2, max %3 ms of the "
                                               "last %4; %5 late)")
                               .arg(Ms(t.TurnaroundUs(50)), Ms(t.TurnaroundUs(95)),
                                    Ms(t.TurnaroundUs(100)))
                               .arg(t.Samples())
                               .arg(t.LateAnswers())
                         : QString::fromLatin1(" (turnaround %1/%2 ms)")
                               .arg(Ms(t.TurnaroundUs(50)), Ms(t.TurnaroundUs(95)));
        parts << part;
    }
    const QString mode =
        settings.timeoutAuto
            ? QString::fromLatin1("timeout auto up to %1 ms").arg(settings.timeoutMaxMs)
            : QString::fromLatin1("timeout fixed");
    if (parts.isEmpty()) return mode;
    return mode + (full ? QString::fromLatin1(": ") : QString::fromLatin1(" ")) +
           parts.join(QString::fromLatin1(", "));
}

QJsonObject PollLoop::TimeoutReport() const {
    QJsonObject o;
    o.insert(QString::fromLatin1("mode"),
             settings.timeoutAuto ? QString::fromLatin1("auto") : QString::fromLatin1("fixed"));
    o.insert(QString::fromLatin1("ceilingMs"), settings.timeoutMs);
    QJsonArray stations;
    for (const auto& [station, t] : timeouts) {
        QJsonObject s;
        const auto shown = shownTimeoutUs.find(station);
        s.insert(QString::fromLatin1("station"), station);
        s.insert(QString::fromLatin1("timeoutMs"),
                 double(shown != shownTimeoutUs.end() ? shown->second
                                                      : qint64(settings.timeoutMs) * 1000) /
                     1000.0);
        s.insert(QString::fromLatin1("learned"), t.Learned());
        s.insert(QString::fromLatin1("turnaroundAllowanceMs"), double(t.AllowanceUs()) / 1000.0);
        s.insert(QString::fromLatin1("quietMs"), t.QuietMs());
        s.insert(QString::fromLatin1("samples"), t.Samples());
        s.insert(QString::fromLatin1("lateAnswers"), t.LateAnswers());
        for (const auto& [key, percent] :
             {std::make_pair("turnaroundP50Ms", 50), std::make_pair("turnaroundP95Ms", 95),
              std::make_pair("turnaroundMaxMs", 100)})
            s.insert(QString::fromLatin1(key), double(t.TurnaroundUs(percent)) / 1000.0);
        stations.append(s);
    }
    o.insert(QString::fromLatin1("stations"), stations);
    return o;
}

QStringList PollLoop::Summary() const {
    QStringList lines;
    const double seconds = double(Now()) / 1000.0;
    lines << QString::fromLatin1("summary: %1 s on %2: %3 (last %4 ms), %5 (%6/s), %7 accepted, "
                                 "%8, %9")
                     .arg(seconds, 0, 'f', 1)
                     .arg(line.Describe(), Counted(counters.scans, "scan"))
                     .arg(counters.lastScanMs)
                     .arg(Counted(counters.framesSent, "frame"))
                     .arg(seconds > 0 ? counters.framesSent / seconds : 0.0, 0, 'f', 1)
                     .arg(Counted(counters.accepted, "reply", "replies"),
                          Counted(counters.retries, "retry", "retries"),
                          Counted(counters.giveUps, "give-up")) +
                 QString::fromLatin1(" (%1 no reply, %2 bad frame, %3 wrong length)")
                     .arg(counters.giveUpsNoReply)
                     .arg(counters.giveUpsBadFrame)
                     .arg(counters.giveUpsLength);
    const int lateFrames = counters.staleFrames + counters.quietFrames + counters.afterFrames;
    if (lateFrames > 0 || timing.SeenLate())
        lines << QString::fromLatin1("late answers: %1 frames discarded (%2 too soon for an "
                                     "answer, %3 in the quiet wait, %4 after an answer), %5 taken "
                                     "for the next request's answer and %6 read again; %7")
                     .arg(lateFrames)
                     .arg(counters.staleFrames)
                     .arg(counters.quietFrames)
                     .arg(counters.afterFrames)
                     .arg(counters.takenLate)
                     .arg(Counted(counters.rereads, "block"))
                     .arg(timing.SeenLate() ? LateText()
                                            : QString::fromLatin1("no answer came late"));
    if (counters.outages > 0)
        lines << QString::fromLatin1("line: lost %1, down %2 s in all")
                     .arg(Counted(counters.outages, "time"))
                     .arg(double(counters.outageMs) / 1000.0, 0, 'f', 1);
    QStringList silent;
    for (auto it = firstAnswers.begin(); it != firstAnswers.end(); ++it)
        if (!it->answered)
            silent << QString::fromLatin1("%1 (%2)").arg(it.key()).arg(
                Counted(it->tries, "try", "tries"));
    if (!silent.isEmpty())
        lines << QString::fromLatin1("never answered: station %1")
                     .arg(silent.join(QLatin1String(", station ")));
    if (!writes.isEmpty()) {
        int done = 0, givenUp = 0, other = 0;
        for (const WriteState& w : writes) {
            if (w.phase == WriteState::Done)
                ++done;
            else if (w.phase == WriteState::GivenUp)
                ++givenUp;
            else
                ++other;
        }
        lines << QString::fromLatin1("writes: %1 done, %2 given up, %3 other")
                     .arg(done)
                     .arg(givenUp)
                     .arg(other);
        for (const WriteState& w : writes)
            lines << QString::fromLatin1("  %1: %2%3")
                         .arg(w.write.text, PhaseText(w.phase))
                         .arg(w.status ? QString::fromLatin1(" (status %1)").arg(w.status)
                                       : QString());
    }
    lines << TimeoutText(true);
    lines << demotion.SummaryLines(Now());
    return lines;
}

QJsonObject PollLoop::Report() const {
    QJsonObject o;
    o.insert(QString::fromLatin1("line"), line.Describe());
    o.insert(QString::fromLatin1("elapsedMs"), double(Now()));
    o.insert(QString::fromLatin1("scans"), counters.scans);
    o.insert(QString::fromLatin1("firstScanMs"), double(counters.firstScanMs));
    o.insert(QString::fromLatin1("lastScanMs"), double(counters.lastScanMs));
    // The first scan pays for the start and, with demotion, for the give-ups that led to it.
    o.insert(QString::fromLatin1("meanScanMs"),
             counters.scans > 1
                 ? double(counters.lastScanEndMs - counters.firstScanMs) / (counters.scans - 1)
                 : -1.0);
    QVector<int> scanMs = counters.scanMs;
    std::sort(scanMs.begin(), scanMs.end());
    // Nearest rank; the first scan is left out, as for the mean.
    o.insert(QString::fromLatin1("p95ScanMs"),
             scanMs.isEmpty()
                 ? -1.0
                 : double(scanMs.at(std::max(0, int(std::ceil(0.95 * scanMs.size())) - 1))));
    o.insert(QString::fromLatin1("framesSent"), counters.framesSent);
    o.insert(QString::fromLatin1("accepted"), counters.accepted);
    o.insert(QString::fromLatin1("retries"), counters.retries);
    o.insert(QString::fromLatin1("giveUps"), counters.giveUps);
    o.insert(QString::fromLatin1("giveUpsNoReply"), counters.giveUpsNoReply);
    o.insert(QString::fromLatin1("giveUpsBadFrame"), counters.giveUpsBadFrame);
    o.insert(QString::fromLatin1("giveUpsWrongLength"), counters.giveUpsLength);
    o.insert(QString::fromLatin1("outages"), counters.outages);
    o.insert(QString::fromLatin1("outageMs"), double(counters.outageMs));
    o.insert(QString::fromLatin1("lateBytes"), counters.lateBytes);
    QJsonObject late;
    late.insert(QString::fromLatin1("tooSoon"), counters.staleFrames);
    late.insert(QString::fromLatin1("inQuietWait"), counters.quietFrames);
    late.insert(QString::fromLatin1("afterAnswer"), counters.afterFrames);
    late.insert(QString::fromLatin1("takenForNext"), counters.takenLate);
    late.insert(QString::fromLatin1("readAgain"), counters.rereads);
    late.insert(QString::fromLatin1("latestMs"), timing.LatestLateMs());
    int quietMs = timing.QuietWindowMs();
    if (settings.timeoutAuto) {
        // Learned: each station has its own; the longest stands for the line.
        quietMs = 0;
        for (const auto& entry : timeouts)
            quietMs = std::max(quietMs, entry.second.QuietMs());
    }
    late.insert(QString::fromLatin1("quietWindowMs"), quietMs);
    o.insert(QString::fromLatin1("lateAnswers"), late);
    o.insert(QString::fromLatin1("timeout"), TimeoutReport());
    o.insert(QString::fromLatin1("scanDone"), info.scanDone);
    o.insert(QString::fromLatin1("plcAnswered"), counters.accepted > 0);
    QJsonArray silent;
    for (auto it = firstAnswers.begin(); it != firstAnswers.end(); ++it)
        if (!it->answered) silent.append(it.key());
    o.insert(QString::fromLatin1("stationsNeverAnswered"), silent);
    QJsonArray values;
    for (const Row& r : rows) {
        QJsonObject v;
        v.insert(QString::fromLatin1("type"), r.type);
        v.insert(QString::fromLatin1("address"), r.typedAddress);
        v.insert(QString::fromLatin1("station"), r.station);
        // null until a reply covered it: a number is always one the PLC gave.
        v.insert(QString::fromLatin1("value"),
                 r.Known() ? QJsonValue(double(r.value)) : QJsonValue());
        if (r.format != ValueFormat::Unsigned) {
            v.insert(QString::fromLatin1("format"), FormatName(r.format));
            v.insert(QString::fromLatin1("shown"),
                     r.Known() ? QJsonValue(FormatValue(r.value, r.width, r.format))
                               : QJsonValue());
        }
        if (r.words > 1) v.insert(QString::fromLatin1("registers"), r.words);
        if (!r.tag.isEmpty()) v.insert(QString::fromLatin1("tag"), r.tag);
        if (!r.mark.isEmpty()) v.insert(QString::fromLatin1("unconfirmedWrite"), r.mark);
        v.insert(QString::fromLatin1("updates"), r.updates);
        v.insert(QString::fromLatin1("lastUpdateMs"), double(r.lastUpdateMs));
        values.append(v);
    }
    o.insert(QString::fromLatin1("variables"), values);
    QJsonArray ws;
    for (const WriteState& w : writes) {
        QJsonObject v;
        v.insert(QString::fromLatin1("write"), w.write.text);
        v.insert(QString::fromLatin1("type"), w.write.type);
        v.insert(QString::fromLatin1("address"), w.write.typedAddress);
        v.insert(QString::fromLatin1("station"), w.write.station);
        v.insert(QString::fromLatin1("value"), double(w.write.Stored()));
        v.insert(QString::fromLatin1("outcome"), PhaseText(w.phase));
        v.insert(QString::fromLatin1("status"), w.status);
        v.insert(QString::fromLatin1("subTag"), w.subTag);
        ws.append(v);
    }
    o.insert(QString::fromLatin1("writes"), ws);
    if (workload) o.insert(QString::fromLatin1("workload"), workload->Report());
    if (demotion.Enabled()) o.insert(QString::fromLatin1("stations"), demotion.Report(Now()));
    return o;
}

} // namespace quorlin::host
