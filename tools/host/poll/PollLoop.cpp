/*
 * Drives the driver through a whole run: Start configures it and loads the screen's reads, Run
 * repeats Turn until the run is over, and Summary and Report describe the result. A turn asks the
 * driver for one frame, and Poll sends it, judges the reply and returns it through DataCom. The
 * outcome then goes to the statistics, the demotion and the consumers, which are the display and,
 * when one is set, the workload. Driver callbacks are merely noted while DataCom runs and are
 * handled later in the same turn.
 */
#include "tools/host/poll/PollLoop.h"

#include "tools/host/analysis/FrameDecoder.h"
#include "tools/host/screen/ReadList.h"

#include "tools/common/FrameText.h"
#include "tools/common/Numbers.h"

#include <QDateTime>

#include <algorithm>

namespace quorlin::host {

using tools::Counted;

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

ExchangeSettings ExchangeSettingsOf(const HostSettings& s) {
    ExchangeSettings e;
    e.interByteMs = s.interByteMs;
    e.localEcho = s.localEcho;
    e.trace = s.trace;
    return e;
}

std::unique_ptr<TimeoutPolicy> TimeoutsOf(const HostSettings& s, const Line& line) {
    // The rate the bytes are paced at, even on a pseudo-terminal (the simulator paces them so);
    // a TCP serial server hides it.
    const int paced = s.tcpHost.isEmpty() ? s.serial.baud : 0;
    return TimeoutPolicy::Make(s.timeoutAuto, s.timeoutMs, s.timeoutMaxMs, line.WireBaud(), paced,
                               line.BitsPerByte());
}
} // namespace

// The driver's callback is a plain function without a pointer to its owner, so this static says
// which loop it belongs to. One loop at a time can receive callbacks: a second Start takes them
// over.
PollLoop* PollLoop::current = nullptr;

void PollLoop::OnCallback(int callbackTag, int hostTag, int hostSubTag, int status) {
    // Runs inside DataCom with the driver's list lock held: only note it, act after DataCom.
    if (current) current->callbacks.append({callbackTag, hostTag, hostSubTag, status});
}

// The guard and the exchange are built from *timeouts, so timeouts must be declared before them in
// the class: members are initialised in the order of declaration, not of this list. In the list,
// `line` and `settings` name the parameters, not the members.
PollLoop::PollLoop(const DriverApi& api, Line& line, Display& display, const HostSettings& settings)
    : api(api), settings(settings), timeouts(TimeoutsOf(settings, line)),
      guard(*timeouts, settings.interByteMs, [this](const QString& text) { Event(text); }),
      exchange(
          line, clock, guard, *timeouts, ExchangeSettingsOf(settings),
          [this](const QString& text) { Event(text); },
          [this](const QString& text) { Trace(text); }),
      demotion(settings.demotion), line(line) {
    consumers.push_back(&display);
    // Without a refresh time in the settings, a terminal is redrawn every 250 ms and other output
    // every 1000 ms.
    refreshMs = settings.refreshMs > 0 ? settings.refreshMs : display.Terminal() ? 250 : 1000;
}

// The callback is unregistered only while this loop still owns it, so that destroying an older
// loop does not cut off a newer one.
PollLoop::~PollLoop() {
    if (current == this) {
        api.RegistCallBackFuncIntf(nullptr, 0);
        current = nullptr;
    }
}

// The order matters: the driver gets its settings and its callback before any request is loaded,
// and the table exists before the write tracker that refers to it. After a false return the
// callback stays registered until the destructor runs.
bool PollLoop::Start(const QList<ScreenVar>& vars, const QList<HostWrite>& hostWrites,
                     QString& error) {
    info.maxPerRequest = settings.maxPerRequest;
    info.stationNo = settings.station;
    info.retryLimit = settings.retries;
    info.multiStation = settings.multiStation ? 1 : 0;
    info.runMode = settings.runMode;
    info.callbackTag = WriteTracker::kCallbackTag;
    // The driver is given the address of a member, not of a local, and later turns read retryCount
    // and scanDone from it.
    api.SetComInfo(&info);
    // Set before the registration, because OnCallback drops whatever arrives while current is
    // null.
    current = this;
    api.RegistCallBackFuncIntf(&PollLoop::OnCallback, 0);

    table.reset(new ScreenTable(vars));
    writes.reset(new WriteTracker(api, calls, *table, settings.runMode,
                                  [this](const QString& text) { Event(text); }));
    // The consumers are walked when an outcome arrives, not now, so the workload added further
    // down hears of outcomes too.
    writes->OnOutcome([this](int id, const QString& outcome) {
        for (RunConsumer* c : consumers)
            c->WriteOutcome(id, outcome);
    });
    for (const ScreenVar& v : vars) {
        statistics.Watch(v.station);
        demotion.Watch(v.station);
    }
    blocks = LoadReadList(api, vars, settings.station, settings.maxPerRequest);
    if (blocks <= 0) {
        error = L("the driver made no read request of the screen %1; check its register types")
                    .arg(settings.screen);
        return false;
    }
    statistics.SetBlocks(blocks);
    statistics.SetTcpLine(!settings.tcpHost.isEmpty());
    writes->Add(hostWrites);
    if (settings.workload.rate > 0) {
        workload.reset(new Workload(api, settings.workload, vars, calls,
                                    [this](const QString& text) { Event(text); }));
        // The workload joins the consumers only after it has opened, so one that failed to open
        // gets no turns, events or summary lines.
        if (!workload->Open(settings.runMode, error)) return false;
        consumers.push_back(workload.get());
    }
    return true;
}

void PollLoop::Event(const QString& text) {
    for (RunConsumer* c : consumers)
        c->Event(text);
}

void PollLoop::Trace(const QString& text) {
    for (RunConsumer* c : consumers)
        c->Trace(text);
}

// Runs until the stop flag is set, until the run is finished and the consumers are drained, or
// until Poll reports an interrupted exchange. The return value is the exit code the statistics
// derive from how the run ended.
int PollLoop::Run(const volatile std::sig_atomic_t* stopRequested) {
    stop = stopRequested;
    line.SetStopFlag(stopRequested);
    // The exchange gets the same limit that Finished tests, in milliseconds from the start of the
    // clock: 2.5 s becomes 2500. A wait for a reply thus need not outlast the run.
    if (settings.durationS > 0) exchange.EndWaitsBy(qint64(settings.durationS * 1000));
    clock.start();
    const QString banner =
        L("quorlin-host: polling %1, station %2%3: %4 in %5")
            .arg(line.Describe())
            .arg(settings.station)
            .arg(settings.multiStation ? L(" (multi-station)") : QString())
            .arg(Counted(table->Rows().size(), "variable"), Counted(blocks, "block"));
    for (RunConsumer* c : consumers)
        c->Started(banner);
    int idle = 0;
    // Drained is asked only once Finished holds; while a consumer still has work, the turns go on
    // past the limit.
    while (!(stop && *stop) && !(Finished() && Drained()))
        if (!Turn(idle)) break;
    // The end is recorded before the exchange and the consumers wind up, so the time they take
    // does not shift it.
    const RunEnd end = EndOfRun();
    exchange.Finish();
    statistics.Ended(end);
    // Ending comes before the summary is built, so what consumers settle there can still show in
    // it.
    for (RunConsumer* c : consumers)
        c->Ending();
    const Status status = CurrentStatus();
    const QStringList summary = Summary(end);
    for (RunConsumer* c : consumers)
        c->Finished(*table, status, summary);
    return statistics.Exit(end);
}

RunEnd PollLoop::EndOfRun() const {
    RunEnd end;
    end.nowMs = Now();
    // A stop request that comes when the run has already reached its limit is not an interruption.
    // With a duration of 10 s, a stop at 10.2 s while consumers drain leaves this false.
    end.interrupted = stop && *stop && !Finished();
    end.complete = writes->AllDone() && !guard.TooSlow();
    end.lineDownSinceMs = exchange.DownSinceMs();
    end.neverRead = table->NeverRead(end.interrupted);
    end.newestValueMs = table->NewestValues();
    return end;
}

// One pass of the loop. Writes and consumers get their say before the driver is asked for a frame,
// so what they queue can go out in this very turn. False means the exchange was interrupted and
// the run must end.
bool PollLoop::Turn(int& idle) {
    exchange.MaybeReopen();
    writes->MaybeQueue(statistics.Scans(), Now(), qint64(settings.writeAfterS * 1000));
    for (RunConsumer* c : consumers)
        c->Turn(Now());
    FrameItem* frame = api.ComCommunication();
    bool sent = false;
    // idle belongs to Run and counts turns in a row without a frame. The first one goes straight
    // on; from the second each waits 5 ms, and a frame sets the count back to 0.
    if (frame) {
        idle = 0;
        if (!Poll(*frame, sent)) return false;
    } else if (++idle > 1) {
        // Nothing to send twice running: every list is waiting; do not spin.
        exchange.Pause(5);
    }
    // Also after a turn without a frame: the driver gives up there an item that can never
    // become one, and its report must not wait for the next frame.
    HandleCallbacks();
    const qint64 now = Now();
    statistics.Tick(now);
    if (now >= nextRefreshMs) {
        const Status status = CurrentStatus();
        for (RunConsumer* c : consumers)
            c->Refresh(*table, status);
        // Counted from now and not from the missed due time, so a slow exchange does not cause a
        // burst of redraws: due at 1000 but reached at 1400, with 250 between, the next is at
        // 1650.
        nextRefreshMs = now + refreshMs;
    }
    // The gap between frames applies to frames that were sent; one held back has already had its
    // own pause in Poll.
    if (sent && settings.interFrameMs > 0) exchange.Pause(settings.interFrameMs);
    return true;
}

// Takes one frame from the driver to its result. Unless the exchange is interrupted, DataCom is
// called exactly once, also for a frame that was not sent, with an empty reply then.
bool PollLoop::Poll(const FrameItem& frame, bool& sent) {
    // The frame belongs to the driver and lives until DataCom: keep what is needed.
    const QByteArray request = frame.frame;
    const int replyLength = frame.replyLength;
    const VarItem source = frame.source;
    qint64 sentMs = Now();
    // A station off scan gets no frame; the driver gives its items up without waiting.
    const int station = RequestStation(request);
    // Asked once, since the call itself may start a trial or count a frame as not sent.
    sent = demotion.ShouldSend(station, Now());
    // Noted before the exchange and compared with the state after it, so a line that drops halfway
    // is not held against the station.
    const bool lineUp = exchange.LineUp();
    if (!sent && settings.trace)
        Trace(L("-> %1  %2  [not sent: station %3 off scan]")
                  .arg(ReadableBytes(request), DecodeRequest(request).text)
                  .arg(station));
    ExchangeResult r;
    if (sent) {
        const bool neverAnswered = statistics.NeverAnswered(station);
        guard.Prepare(request, neverAnswered);
        // The driver gives an item up once its retries are spent: its last try waits for the
        // answers the earlier ones may still have coming, from a station known to answer.
        r = exchange.Run(request, station, replyLength,
                         !neverAnswered && info.retryCount >= info.retryLimit);
        if (r.sent) statistics.Sent();
        if (r.sentMs >= 0) sentMs = r.sentMs;
    }
    // Stopped halfway: the frame is neither answered nor failed; the run ends here.
    if (r.interrupted) return false;
    bool withheld = false;
    QByteArray reply = Judge(r, request, replyLength, withheld);
    // Noted before DataCom, which gets a pointer it may write through. A withheld reply counts as
    // silence here, since the driver saw nothing.
    const bool silent = reply.isEmpty();
    const int code = api.DataCom(&reply);
    statistics.Account(code, source.access == 0, Now());
    // Access 0 marks a read, the kind of request whose values belong in the table. The wall-clock
    // time is taken once, so the consumers stamp the same values alike; the other times here count
    // from the start of the run.
    if (code == QUORLIN_ACCEPTED && source.access == 0) {
        const QVector<int> rows = table->TakeValues(api, request, Now());
        const qint64 epochMs = QDateTime::currentMSecsSinceEpoch();
        for (RunConsumer* c : consumers)
            c->Values(*table, rows, epochMs);
    }
    if (code != QUORLIN_ACCEPTED && code != QUORLIN_RETRYING && source.access == 0)
        table->ReadGivenUp(request);
    const bool onLine = sent && lineUp && exchange.LineUp();
    const QString first = statistics.NoteAnswer(station, code, onLine, silent, sentMs, Now());
    if (!first.isEmpty()) Event(first);
    const QString change = demotion.Record(station, code, onLine, Now());
    // The trace shows the bytes that really came, even when the driver was given an empty reply in
    // their place.
    if (settings.trace)
        TraceReply(request, withheld ? r.reply : reply, code, Now() - sentMs, withheld);
    if (onLine) Weigh(r, station, int(request.size()), code);
    if (!change.isEmpty()) Event(change);
    // When both texts exist, the demotion's change is the reason given, as it says more about the
    // station's state than the first answer does.
    Verdict(station, code, sent, change.isEmpty() ? first : change);
    // With every known station off scan the driver would hand out frame after frame at once; this
    // rest keeps the loop from spinning. It is 0 while some station may still be sent to.
    if (!sent) exchange.Pause(demotion.IdleMs(Now()));
    return true;
}

// Tells the consumers whether a station is online, once a frame is decided. A retry decides
// nothing, and a negative station number names no station.
void PollLoop::Verdict(int station, int code, bool sent, const QString& why) {
    if (code == QUORLIN_RETRYING || station < 0) return;
    const bool online = code == QUORLIN_ACCEPTED;
    // A frame not sent says nothing new of the station: that it went off scan was said.
    if (!online && !sent) return;
    for (RunConsumer* c : consumers)
        c->StationState(station, online, why.isEmpty() && !online ? L("given up") : why);
}

// Chooses what the driver gets to see. An incomplete reply passes as it came; a whole one is
// withheld when the guard does not trust it. Came is told that verdict, so Trusts has to be asked
// first.
QByteArray PollLoop::Judge(const ExchangeResult& r, const QByteArray& request, int replyLength,
                           bool& withheld) {
    withheld = false;
    if (!r.complete) return r.reply;
    // A whole frame is handed to the driver only when it can be this request's answer and no
    // other request's; otherwise the driver hears nothing and asks again.
    withheld = !guard.Trusts(request, replyLength, r.firstByteUs);
    guard.Came(r.reply, r.firstByteUs, withheld, int(request.size()), r.sendUs);
    return withheld ? QByteArray() : r.reply;
}

// Called just for frames that went out on a line up before and after. It looks at r.reply and not
// at what the driver was given, so a withheld reply still counts as one that came.
void PollLoop::Weigh(const ExchangeResult& r, int station, int requestBytes, int code) {
    guard.Weigh(station, requestBytes, !r.reply.isEmpty(), code == QUORLIN_ACCEPTED, r.sendUs,
                r.firstByteUs);
    // What came after the answer is some other request's: it settles what is owed.
    exchange.TakeAfterAnswer(r);
}

// Must follow DataCom, whose result it names and after which info.retryCount is read. A first
// silent try with three retries allowed ends in "retry 1 of 3" and the time taken.
void PollLoop::TraceReply(const QByteArray& request, const QByteArray& reply, int code,
                          qint64 tookMs, bool withheld) {
    QString verdict =
        withheld ? L("withheld: another request's answer may still come; ") : QString();
    if (code == QUORLIN_ACCEPTED)
        verdict += L("accepted");
    else if (code == QUORLIN_RETRYING)
        verdict += L("retry %1 of %2").arg(info.retryCount).arg(info.retryLimit);
    else
        verdict += L("given up, DataCom %1").arg(code);
    Trace(L("<- %1  %2  [%3, %4 ms]")
              .arg(reply.isEmpty() ? L("(nothing)") : ReadableBytes(reply),
                   DescribeReply(request, reply), verdict)
              .arg(tookMs));
}

// The list is copied and cleared first: handling a callback may call the driver, and a callback
// noted meanwhile must neither disturb this loop nor be wiped. It waits for the next turn.
void PollLoop::HandleCallbacks() {
    const QVector<Callback> due = callbacks;
    callbacks.clear();
    for (const Callback& c : due) {
        // The tracker's own writes skip the consumers. Other callbacks go to the first consumer
        // that takes them, then to the tracker, and end as an event when nobody claims them.
        if (!writes->Owns(c.subTag) &&
            std::any_of(consumers.begin(), consumers.end(),
                        [&](RunConsumer* consumer) { return consumer->TakeCallback(c, Now()); }))
            continue;
        if (writes->Finish(c, Now())) continue;
        Event(L("callback (%1, %2, %3, status %4) for nothing this host queued")
                  .arg(c.tag)
                  .arg(c.hostTag)
                  .arg(c.subTag)
                  .arg(c.status));
    }
}

QString PollLoop::TypedWrite(const QString& text) {
    int id = -1;
    return TypedWrite(text, id);
}

// Returns an empty text on success and the error otherwise, with writeId left at -1.
QString PollLoop::TypedWrite(const QString& text, int& writeId) {
    writeId = -1;
    // A float row takes a float: its two registers are written as one typed write each.
    QStringList parts;
    if (!table || !FloatWriteTexts(text, table->Rows(), settings.station, parts)) parts << text;
    // All parts are parsed before the first is queued, so an error in the second half of a float
    // cannot leave one register written alone. For a float, writeId ends as the id of the second
    // write.
    QList<HostWrite> parsed;
    for (const QString& part : parts) {
        HostWrite write;
        QString error;
        if (!ParseWrite(part, EnglishAddressCheck(api), settings.station, settings.multiStation,
                        write, error, ""))
            return error;
        parsed << write;
    }
    for (const HostWrite& write : parsed)
        writeId = writes->AddTyped(write, Now());
    return QString();
}

// A duration ends the run whatever is still pending, whereas a scan count also waits for the
// writes to settle. With neither set this stays false, and the run lasts until it is stopped.
bool PollLoop::Finished() const {
    if (settings.durationS > 0 && Now() >= qint64(settings.durationS * 1000)) return true;
    if (settings.scans <= 0 || statistics.Scans() < settings.scans) return false;
    return writes->Settled();
}

bool PollLoop::Drained() {
    for (RunConsumer* c : consumers)
        if (!c->Drained(Now(), statistics.Scans())) return false;
    return true;
}

Status PollLoop::CurrentStatus() const {
    Status s;
    s.elapsedMs = Now();
    s.scans = statistics.Scans();
    s.framesPerSecond = statistics.FramesPerSecond();
    s.scanTimeMs = statistics.LastScanMs();
    s.retries = statistics.Retries();
    s.giveUps = statistics.GiveUps();
    s.scanDone = info.scanDone;
    s.lineUp = exchange.LineUp();
    s.stations = demotion.StatusText(Now());
    s.scansWanted = settings.scans;
    s.durationMs = qint64(settings.durationS * 1000);
    if (timeouts->SeenLate()) s.late = timeouts->LateText();
    // Comes second on purpose: when both hold, the too-slow line replaces the text about late
    // answers.
    if (guard.TooSlow()) s.late = guard.TooSlowLine();
    s.timeouts = timeouts->Text(false);
    return s;
}

QStringList PollLoop::Summary(const RunEnd& end) const {
    QStringList lines;
    lines << statistics.SummaryLine(Now(), line.Describe());
    lines << statistics.EndLines(end);
    // These parts are empty when they have nothing to tell, and are left out so the summary has no
    // blank lines.
    for (const QString& part : {guard.SummaryLine(), guard.TooSlowLine(), exchange.SummaryLine(),
                                statistics.SilentLine()})
        if (!part.isEmpty()) lines << part;
    lines << writes->SummaryLines();
    lines << timeouts->Text(true);
    lines << demotion.SummaryLines(Now());
    for (const RunConsumer* c : consumers)
        lines << c->SummaryLines();
    return lines;
}

// The table and the writes exist only once Start has got that far, so a report made earlier leaves
// their keys out. Consumers write into the same object, where a key already used would be
// replaced.
QJsonObject PollLoop::Report() const {
    QJsonObject o;
    o.insert(L("line"), line.Describe());
    o.insert(L("elapsedMs"), double(Now()));
    statistics.Report(o);
    exchange.Report(o);
    o.insert(L("lateAnswers"), guard.Report());
    o.insert(L("timeout"), timeouts->Report());
    o.insert(L("scanDone"), info.scanDone);
    if (table) o.insert(L("variables"), table->Report());
    if (writes) o.insert(L("writes"), writes->Report());
    for (const RunConsumer* c : consumers)
        c->Report(o);
    if (demotion.Enabled()) o.insert(L("stations"), demotion.Report(Now()));
    return o;
}

} // namespace quorlin::host
