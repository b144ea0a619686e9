/*
 * Carries each host write from request to outcome. A write is a record in one growing list, and
 * its index there is its id. Issue hands it to the driver and asks the shared WriteCalls for the
 * number its callback will carry; Finish uses that number to find the record again and close it.
 * The summary and the report are built from the same records. Add has to come before MaybeQueue
 * fires, as that happens once.
 */
#include "tools/host/poll/WriteTracker.h"

#include <quorlin/Quorlin.h>

#include <QJsonObject>

#include <utility>

namespace quorlin::host {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// Finish, the summary and the report share these words, so rewording one changes what the outcome
// hook receives too.
QString PhaseText(WriteState::Phase p) {
    switch (p) {
    case WriteState::Waiting:
        return L("not issued");
    case WriteState::Pending:
        return L("pending");
    case WriteState::Done:
        return L("done");
    case WriteState::GivenUp:
        return L("given up");
    case WriteState::NotQueued:
        return L("not queued");
    case WriteState::ImageOnly:
        return L("image only");
    }
    return QString();
}
} // namespace

// Results of success, 0, success give the numbers 1, 0 and 2. Call it once per SetRegisterData
// call, in the same order, or later callbacks are matched to the wrong write.
WriteCalls::Call WriteCalls::Take(int result) {
    if (result == 0) return Call{Outcome::Refused, 0};
    if (result >= QUORLIN_LIST_LIMIT) return Call{Outcome::ListFull, 0};
    return Call{Outcome::Queued, ++numbered};
}

WriteTracker::WriteTracker(const DriverApi& api, WriteCalls& calls, ScreenTable& table, int runMode,
                           Say event)
    : api(api), calls(calls), table(table), runMode(runMode), event(std::move(event)) {}

void WriteTracker::Add(const QList<HostWrite>& hostWrites) {
    for (const HostWrite& w : hostWrites) {
        WriteState state;
        state.write = w;
        writes << state;
    }
}

void WriteTracker::MaybeQueue(int scans, qint64 nowMs, qint64 writeAfterMs) {
    // An empty list leaves the flag unset, so a write typed later still gets it set here, which
    // Settled depends on.
    if (queued || writes.isEmpty()) return;
    if (scans < 1 || nowMs < writeAfterMs) return;
    queued = true;
    // Typed writes went out when they were typed.
    for (int i = 0; i < writes.size(); ++i)
        if (writes.at(i).phase == WriteState::Waiting) Issue(i, nowMs);
}

int WriteTracker::AddTyped(const HostWrite& write, qint64 nowMs) {
    WriteState state;
    state.write = write;
    writes << state;
    // Records are never removed or reordered, so the index stays valid: after two --write options
    // the first typed write gets id 2.
    const int id = int(writes.size()) - 1;
    Issue(id, nowMs);
    return id;
}

// Both failures end in the phase NotQueued; only `why` and the texts tell a refusal from a full
// list.
void WriteTracker::Refused(int i, const char* mark, const QString& text, const char* why) {
    WriteState& w = writes[i];
    w.phase = WriteState::NotQueued;
    table.MarkWrite(w.write, L(mark));
    event(text);
    if (outcome) outcome(i, L(why));
}

void WriteTracker::Issue(int i, qint64 nowMs) {
    WriteState& w = writes[i];
    // The driver gets pointers to these copies, so the record kept for the report stays as it was.
    QString type = w.write.type;
    QByteArray bytes = w.write.bytes;
    const int r =
        api.SetRegisterData(&type, w.write.address, w.write.station, &bytes, w.write.count);
    w.queuedMs = nowMs;
    // Leaves before Take, so no number is used up and no callback is awaited.
    if (runMode != QUORLIN_RUN_MODE_SEND) {
        w.phase = WriteState::ImageOnly;
        // The mode is appended with +, since arg() would fill the %1 the mark has to keep.
        table.MarkWrite(w.write, L("write %1 not sent: --run-mode ") + QString::number(runMode));
        event(L("write %1: stored in the driver's copy only (--run-mode %2 sends nothing)")
                  .arg(w.write.text)
                  .arg(runMode));
        return;
    }
    const WriteCalls::Call call = calls.Take(r);
    switch (call.outcome) {
    case WriteCalls::Outcome::Refused:
        Refused(i, "write %1 refused", L("write %1: refused by the driver").arg(w.write.text),
                "refused");
        return;
    case WriteCalls::Outcome::ListFull:
        Refused(i, "write %1 not queued",
                L("write %1: not queued, the driver's write list is full; nothing of it is sent")
                    .arg(w.write.text),
                "not queued");
        return;
    case WriteCalls::Outcome::Queued:
        break;
    }
    w.subTag = call.subTag;
    w.phase = WriteState::Pending;
    // Filled after SetRegisterData has returned; until then Finish would not recognise the
    // callback.
    writeOfSubTag.insert(w.subTag, i);
    table.MarkWrite(w.write, L("writing %1"));
    event(L("write %1: queued").arg(w.write.text));
}

bool WriteTracker::Finish(const Callback& c, qint64 nowMs) {
    // The map entry stays after a match, so Owns still answers true for a finished write.
    if (c.tag != kCallbackTag || c.hostTag != -1 || !writeOfSubTag.contains(c.subTag)) return false;
    const int i = writeOfSubTag.value(c.subTag);
    WriteState& w = writes[i];
    w.status = c.status;
    w.finishedMs = nowMs;
    w.phase = c.status == QUORLIN_STATUS_DONE ? WriteState::Done : WriteState::GivenUp;
    table.MarkWrite(w.write, c.status == QUORLIN_STATUS_DONE ? L("written %1, not read back")
                                                             : L("write %1 given up"));
    event(L("write %1: %2 (status %3)").arg(w.write.text, PhaseText(w.phase)).arg(c.status));
    if (outcome) outcome(i, PhaseText(w.phase));
    return true;
}

bool WriteTracker::Settled() const {
    if (writes.isEmpty()) return true;
    // Writes still waiting for the first scan or the delay are not Pending, so the flag has to
    // hold the run open for them.
    if (!queued) return false;
    for (const WriteState& w : writes)
        if (w.phase == WriteState::Pending) return false;
    return true;
}

// Stricter than Settled: a write given up or not queued is settled, yet makes this false.
bool WriteTracker::AllDone() const {
    for (const WriteState& w : writes)
        if (w.phase != WriteState::Done && w.phase != WriteState::ImageOnly) return false;
    return true;
}

QStringList WriteTracker::SummaryLines() const {
    if (writes.isEmpty()) return QStringList();
    int done = 0, givenUp = 0, other = 0;
    for (const WriteState& w : writes) {
        if (w.phase == WriteState::Done)
            ++done;
        else if (w.phase == WriteState::GivenUp)
            ++givenUp;
        else
            ++other;
    }
    QStringList lines;
    lines << L("writes: %1 done, %2 given up, %3 other").arg(done).arg(givenUp).arg(other);
    for (const WriteState& w : writes)
        lines << L("  %1: %2%3")
                     .arg(w.write.text, PhaseText(w.phase))
                     .arg(w.status ? L(" (status %1)").arg(w.status) : QString());
    return lines;
}

QJsonArray WriteTracker::Report() const {
    QJsonArray ws;
    for (const WriteState& w : writes) {
        QJsonObject v;
        v.insert(L("write"), w.write.text);
        v.insert(L("type"), w.write.type);
        // The address as typed, where Issue passes write.address to the driver.
        v.insert(L("address"), w.write.typedAddress);
        v.insert(L("station"), w.write.station);
        v.insert(L("value"), double(w.write.Stored()));
        v.insert(L("outcome"), PhaseText(w.phase));
        v.insert(L("status"), w.status);
        v.insert(L("subTag"), w.subTag);
        ws.append(v);
    }
    return ws;
}

} // namespace quorlin::host
