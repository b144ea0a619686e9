#include "PollLoop.h"

#include "FrameDecoder.h"
#include "ReadPlan.h"

#include "protocol/Frame.h"
#include "protocol/RegisterTypes.h"

#include <QJsonArray>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace quorlin::host {

namespace {
constexpr int kCallbackTag = 1;
constexpr qint64 kRateWindowMs = 1000;

int RowWidth(const QString& type) {
    return ValueWidth(RegTypeFromText(type));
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
    case WriteState::Dropped:
        return QString::fromLatin1("dropped");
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
    : api(api), line(line), display(display), settings(settings), demotion(settings.demotion) {}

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
        QVector<int> mine;
        for (int i = 0; i < v.count; ++i) {
            Row r;
            r.type = v.type;
            r.typedAddress = v.typedAddress + i;
            r.station = v.station;
            r.width = RowWidth(v.type);
            const QString key = QString::fromLatin1("%1@%2").arg(r.Name()).arg(r.station);
            if (!rowOf.contains(key)) {
                rowOf.insert(key, static_cast<int>(rows.size()));
                rows << r;
            }
            mine << rowOf.value(key);
        }
        rowsOfVar << mine;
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
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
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

void PollLoop::Settle() {
    // After a request that got no complete reply its answer may still be on the way; wait until
    // the line has been quiet for a while so that it cannot pass for the next request's answer.
    if (settleMs > 0) {
        qint64 quietSince = Now();
        const qint64 limit = Now() + 4 * qint64(settleMs);
        while (line.IsOpen() && Now() - quietSince < settleMs && Now() < limit) {
            const QByteArray late = line.Receive(int(settleMs - (Now() - quietSince)));
            if (late.isEmpty()) continue;
            quietSince = Now();
            counters.lateBytes += int(late.size());
            if (settings.trace)
                display.Trace(
                    QString::fromLatin1("<- %1  late, discarded").arg(ReadableBytes(late)));
        }
        settleMs = 0;
    }
    const QByteArray stray = line.Discard();
    if (!stray.isEmpty()) {
        counters.lateBytes += int(stray.size());
        if (settings.trace)
            display.Trace(QString::fromLatin1("<- %1  between requests, discarded")
                              .arg(ReadableBytes(stray)));
    }
}

QByteArray PollLoop::Exchange(const QByteArray& request, int replyLength) {
    if (line.IsOpen()) {
        Settle();
        if (!line.IsOpen()) LineLost();
    }
    if (!line.IsOpen()) {
        if (settings.trace)
            display.Trace(QString::fromLatin1("-> %1  %2  [not sent: line down]")
                              .arg(ReadableBytes(request), DecodeRequest(request).text));
        // The driver goes on as with a silent PLC, at the pace of one.
        const qint64 untilReopen = std::max<qint64>(1, nextReopenMs - Now());
        Pause(int(std::min<qint64>(settings.timeoutMs, untilReopen)));
        return QByteArray();
    }
    if (!line.Send(request, settings.timeoutMs)) {
        LineLost();
        return QByteArray();
    }
    sentMs = Now();
    ++counters.framesSent;
    ++rateWindowFrames;
    if (settings.trace)
        display.Trace(QString::fromLatin1("-> %1  %2")
                          .arg(ReadableBytes(request), DecodeRequest(request).text));

    collector.Start(replyLength, settings.localEcho ? request : QByteArray());
    const qint64 deadline = Now() + settings.timeoutMs;
    while (!collector.Complete()) {
        const qint64 remaining = deadline - Now();
        if (remaining <= 0) break;
        const bool started = !collector.Reply().isEmpty();
        const QByteArray bytes = line.Receive(
            int(started ? std::min<qint64>(remaining, settings.interByteMs) : remaining));
        if (!line.IsOpen()) {
            LineLost();
            break;
        }
        if (bytes.isEmpty()) {
            if (started) break;
            continue;
        }
        collector.Feed(bytes);
    }
    const QByteArray reply = collector.Reply();
    settleMs = collector.Complete() ? 0
               : reply.isEmpty()    ? settings.timeoutMs
                                    : settings.interByteMs;
    return reply;
}

void PollLoop::Account(const QByteArray& request, int access, int code) {
    bool finished = false;
    if (code == QUORLIN_ACCEPTED) {
        ++counters.accepted;
        finished = true;
        if (access == 0) {
            const RequestMeaning m = DecodeRequest(request);
            int span = m.count;
            if (m.command == kCmdReadWords && IsBitType(RegTypeFromText(m.type)))
                span = 16 * m.count;
            const qint64 now = Now();
            for (Row& r : rows) {
                if (r.type != m.type || r.station != m.station) continue;
                if (r.typedAddress < m.address || r.typedAddress >= m.address + span) continue;
                r.lastUpdateMs = now;
                ++r.updates;
            }
        }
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
    if (finished && access == 0 && ++counters.cyclicFinished % blocks == 0) {
        ++counters.scans;
        counters.lastScanMs = Now() - scanStartMs;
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

void PollLoop::MaybeQueueWrites() {
    if (writesQueued || writes.isEmpty()) return;
    if (counters.scans < 1 || Now() < qint64(settings.writeAfterS * 1000)) return;
    writesQueued = true;
    // Typed writes went out when they were typed.
    for (int i = 0; i < writes.size(); ++i)
        if (writes.at(i).phase == WriteState::Waiting) IssueWrite(i);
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
        display.Event(QString::fromLatin1("write %1: stored in the driver's copy only "
                                          "(--run-mode %2 sends nothing)")
                          .arg(w.write.text)
                          .arg(settings.runMode));
        return;
    }
    if (r == 0) {
        w.phase = WriteState::NotQueued;
        display.Event(QString::fromLatin1("write %1: refused by the driver").arg(w.write.text));
        return;
    }
    w.subTag = ++writeCalls;
    if (r >= QUORLIN_LIST_LIMIT) {
        w.phase = WriteState::Dropped;
        display.Event(QString::fromLatin1("write %1: dropped, the driver's write list is full")
                          .arg(w.write.text));
        return;
    }
    w.phase = WriteState::Pending;
    writeOfSubTag.insert(w.subTag, i);
    display.Event(QString::fromLatin1("write %1: queued").arg(w.write.text));
}

QString PollLoop::TypedWrite(const QString& text) {
    // "M12=1@3" names the station after the value; ParseWrite takes it before the "=".
    QString spelled = text.trimmed();
    const int eq = spelled.indexOf(QLatin1Char('='));
    const int at = spelled.lastIndexOf(QLatin1Char('@'));
    if (eq > 0 && at > eq) spelled = spelled.left(eq) + spelled.mid(at) + spelled.mid(eq, at - eq);
    WriteState state;
    QString error;
    const AddressCheck check = [this](const QString& type, const QString& address, int* out,
                                      int extent, int kind) {
        return api.CheckAddrCorrect(type, address, out, extent, 1, kind);
    };
    if (!ParseWrite(spelled, check, settings.station, settings.multiStation, state.write, error))
        return error;
    state.write.text = text.trimmed();
    writes << state;
    IssueWrite(int(writes.size()) - 1);
    return QString();
}

void PollLoop::HandleCallbacks() {
    const QVector<Callback> due = callbacks;
    callbacks.clear();
    for (const Callback& c : due) {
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
        display.Event(QString::fromLatin1("write %1: %2 (status %3)")
                          .arg(w.write.text, PhaseText(w.phase))
                          .arg(c.status));
    }
}

void PollLoop::ReadValues() {
    for (int v = 0; v < vars.size(); ++v) {
        const ScreenVar& var = vars.at(v);
        QString type = var.type;
        QByteArray buffer;
        const int width = RowWidth(var.type);
        // GetRegisterData counts DRC in 16-bit words, two per register.
        api.GetRegisterData(&type, var.address, var.station, &buffer,
                            width == 32 ? 2 * var.count : var.count);
        const int bytesPer = width == 1 ? 1 : width / 8;
        for (int i = 0; i < var.count; ++i) {
            quint32 value = 0;
            for (int b = bytesPer - 1; b >= 0; --b) {
                const int at = i * bytesPer + b;
                value = (value << 8) |
                        (at < buffer.size() ? static_cast<unsigned char>(buffer.at(at)) : 0u);
            }
            if (width == 1) value = value ? 1 : 0;
            rows[rowsOfVar.at(v).at(i)].value = value;
        }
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
    clock.start();
    display.Print(
        QString::fromLatin1("quorlin-host: polling %1, station %2%3: %4 variables in %5 "
                            "blocks")
            .arg(line.Describe())
            .arg(settings.station)
            .arg(settings.multiStation ? QString::fromLatin1(" (multi-station)") : QString())
            .arg(rows.size())
            .arg(blocks));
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
            const int access = frame->source.access;
            sentMs = Now();
            // A station off scan gets no frame; the driver gives its items up without waiting.
            const int station = RequestStation(request);
            sent = demotion.ShouldSend(station, Now());
            const bool lineUp = line.IsOpen();
            if (!sent && settings.trace)
                display.Trace(QString::fromLatin1("-> %1  %2  [not sent: station %3 off scan]")
                                  .arg(ReadableBytes(request), DecodeRequest(request).text)
                                  .arg(station));
            QByteArray reply = sent ? Exchange(request, replyLength) : QByteArray();
            const int code = api.DataCom(&reply);
            Account(request, access, code);
            const QString change =
                demotion.Record(station, code, sent && lineUp && line.IsOpen(), Now());
            if (settings.trace) TraceReply(request, reply, code, Now() - sentMs);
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
            ReadValues();
            display.Refresh(rows, CurrentStatus());
            nextRefreshMs = now + refreshMs;
        }
        if (sent && settings.interFrameMs > 0) Pause(settings.interFrameMs);
    }
    if (lineLostAtMs >= 0) counters.outageMs += Now() - lineLostAtMs;
    ReadValues();
    display.Finish(rows, CurrentStatus(), Summary());
    return counters.accepted > 0 ? 0 : 1;
}

QStringList PollLoop::Summary() const {
    QStringList lines;
    const double seconds = double(Now()) / 1000.0;
    lines << QString::fromLatin1("summary: %1 s on %2: %3 scans (last %4 ms), %5 frames (%6/s), "
                                 "%7 replies accepted, %8 retries, %9 give-ups")
                     .arg(seconds, 0, 'f', 1)
                     .arg(line.Describe())
                     .arg(counters.scans)
                     .arg(counters.lastScanMs)
                     .arg(counters.framesSent)
                     .arg(seconds > 0 ? counters.framesSent / seconds : 0.0, 0, 'f', 1)
                     .arg(counters.accepted)
                     .arg(counters.retries)
                     .arg(counters.giveUps) +
                 QString::fromLatin1(" (%1 no reply, %2 bad frame, %3 wrong length)")
                     .arg(counters.giveUpsNoReply)
                     .arg(counters.giveUpsBadFrame)
                     .arg(counters.giveUpsLength);
    if (counters.outages > 0)
        lines << QString::fromLatin1("line: lost %1 times, down %2 s in all")
                     .arg(counters.outages)
                     .arg(double(counters.outageMs) / 1000.0, 0, 'f', 1);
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
    o.insert(QString::fromLatin1("scanDone"), info.scanDone);
    o.insert(QString::fromLatin1("plcAnswered"), counters.accepted > 0);
    QJsonArray values;
    for (const Row& r : rows) {
        QJsonObject v;
        v.insert(QString::fromLatin1("type"), r.type);
        v.insert(QString::fromLatin1("address"), r.typedAddress);
        v.insert(QString::fromLatin1("station"), r.station);
        v.insert(QString::fromLatin1("value"), double(r.value));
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
