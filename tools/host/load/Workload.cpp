/*
 * Writes random values through the driver at a steady rate and pairs each queued call with the
 * callback that answers it. Open has to succeed before the first Turn, because it checks that
 * there is a target to write and opens the journal. Each Turn then works out how many calls are
 * due and issues them, and TakeCallback removes a call from the pending map by the driver's number
 * for it. The first Drained call stops the issuing; later ones wait until the map is empty and the
 * screen has been read again, or until a time limit passes, and then write the closing journal
 * line.
 */
#include "tools/host/load/Workload.h"

#include "protocol/RegisterTypes.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/host/screen/ValueBytes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quorlin::host {

using tools::MakeOption;

namespace {
// Calls in flight at most: a line slower than the rate must not fill the driver's write list,
// which would refuse whole calls.
constexpr int kMaxPending = 32;
// Largest call per type, in points or registers: words beyond maxPerRequest and DRC registers
// beyond half of it are cut into pieces, which are reported as one call.
constexpr int kMaxPoints = 4, kMaxWords = 6, kMaxDoubles = 3;
constexpr qint64 kSampleMs = 1000;
constexpr qint64 kProgressMs = 10000;
// After the end the write list drains within retries x timeouts; this only bounds a hang.
constexpr qint64 kDrainLimitMs = 60000;
constexpr int kScansAfterDrain = 2;

QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

WorkloadOptions::WorkloadOptions()
    : rate(
          MakeOption("workload",
                     "Write random values at RATE calls per second to the writable variables of "
                     "the screen (Y M S, R D F TR CR, DRC; every station), until the run ends; the "
                     "host then waits for their outcomes and reads the screen twice more. Needs "
                     "--run-mode 2.",
                     "RATE")),
      seed(MakeOption("seed", "Seed of the workload, so that a run can be repeated (default 1).",
                      "N", "1")),
      journal(MakeOption("journal",
                         "Write each workload call and each outcome as a JSON line to FILE, with "
                         "the resident memory every second.",
                         "FILE")) {}

void WorkloadOptions::AddTo(QCommandLineParser& parser) const {
    tools::AddOptions(parser, {&rate, &seed, &journal});
}

bool WorkloadOptions::Read(const QCommandLineParser& parser, WorkloadSettings& s,
                           QString& message) const {
    if (parser.isSet(rate)) {
        // An explicit 0 is refused as well, because a rate of 0 in the settings stands for no
        // workload.
        if (!tools::ToNumber(parser.value(rate), 0, 10000, s.rate) || s.rate <= 0) {
            message = L("--workload \"%1\" is not a rate from 0 to 10000 calls per second; give "
                        "e.g. 20")
                          .arg(parser.value(rate));
            return false;
        }
    }
    qint64 seedValue = 0;
    // The upper bound is the largest 32-bit unsigned value, so the cast below loses nothing.
    if (!tools::IntOption(parser, seed, 0, 4294967295LL, seedValue, message)) return false;
    s.seed = quint32(seedValue);
    s.journal = parser.value(journal);
    // Relies on the caller passing settings whose rate is still 0 when --workload was not given,
    // as nothing above sets it in that case.
    if (!s.journal.isEmpty() && s.rate <= 0) {
        message = L("--journal records a workload; add --workload RATE");
        return false;
    }
    return true;
}

// Scans the status file line by line for VmRSS; the result stays -1 if the file cannot be opened
// or holds no such line.
qint64 ResidentKib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    qint64 kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        long long v = 0;
        if (std::sscanf(line, "VmRSS: %lld kB", &v) == 1) {
            kib = v;
            break;
        }
    }
    std::fclose(f);
    return kib;
}

// The driver table and the call numbering are held by reference, so both must outlive this object.
// Variables of a type that cannot be written are left out here, which is why the target list can
// end up empty.
Workload::Workload(const DriverApi& api, const WorkloadSettings& settings,
                   const QList<ScreenVar>& vars, WriteCalls& calls, Say say)
    : api(api), settings(settings), calls(calls), say(std::move(say)), generator(settings.seed) {
    for (const ScreenVar& v : vars) {
        const RegType type = RegTypeFromText(v.type);
        if (!IsWritable(type)) continue;
        const int width = ValueWidth(type);
        targets << Target{v.type, v.typedAddress, v.address, v.count, v.station, width};
    }
}

// A run cut short still gets its end line, marked as not drained. The time of -1 makes End skip
// the memory sample and the progress message.
Workload::~Workload() {
    if (journal.isOpen() && !ended) End(-1, false);
}

bool Workload::Open(int runMode, QString& error) {
    if (runMode != QUORLIN_RUN_MODE_SEND) {
        error = L("--workload sends writes to the PLC; leave --run-mode at 2");
        return false;
    }
    // Issue indexes the target list without checking it, so an empty list has to stop the run
    // here.
    if (targets.isEmpty()) {
        error = L("--workload has nothing to write: the screen holds no Y, M, S, R, D, F, TR, CR "
                  "or DRC variable");
        return false;
    }
    if (settings.journal.isEmpty()) return true;
    journal.setFileName(settings.journal);
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = L("cannot write journal %1: %2; choose a writable path")
                    .arg(settings.journal, journal.errorString());
        return false;
    }
    QJsonObject start;
    start.insert(L("event"), L("start"));
    start.insert(L("rate"), settings.rate);
    // Every 32-bit seed is exact as a double, so the journal shows the very number to repeat.
    start.insert(L("seed"), double(settings.seed));
    Journal(start);
    return true;
}

void Workload::Journal(const QJsonObject& line) {
    if (!journal.isOpen()) return;
    journal.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    // Each line is on disk at once: a host that dies leaves the journal up to its last event.
    journal.flush();
}

// Where the system gives no figure, nothing is journalled and the resident values keep their -1.
void Workload::SampleMemory(qint64 nowMs) {
    const qint64 kib = ResidentKib();
    if (kib < 0) return;
    if (residentFirstKib < 0) residentFirstKib = kib;
    residentLastKib = kib;
    residentMaxKib = std::max(residentMaxKib, kib);
    QJsonObject line;
    line.insert(L("event"), L("rss"));
    line.insert(L("ms"), double(nowMs));
    line.insert(L("kib"), double(kib));
    Journal(line);
}

QString Workload::Progress() const {
    return L("workload: %1, %2 done, %3 given up, %4 pending; resident %5 KiB")
        .arg(tools::Counted(issued, "call"))
        .arg(done)
        .arg(givenUp)
        .arg(pendingCalls.size())
        .arg(residentLastKib);
}

void Workload::Turn(qint64 nowMs) {
    if (ended) return;
    if (startMs < 0) startMs = nowMs;
    if (nowMs >= nextSampleMs) {
        SampleMemory(nowMs);
        // Counted from now and not from the missed due time, so a late turn takes one sample
        // instead of several in a row.
        nextSampleMs = nowMs + kSampleMs;
    }
    if (nowMs >= nextProgressMs) {
        if (issued > 0) say(Progress());
        nextProgressMs = nowMs + kProgressMs;
    }
    // Placed after the sampling, so memory and progress are still followed while the last writes
    // drain.
    if (stopMs >= 0) return;
    // The number due is taken from the start of the run, so rounding does not add up and lost time
    // is caught up. At 20 calls per second, 250 ms gives 5 due; if 3 were issued, this turn adds
    // 2, as long as fewer than kMaxPending are waiting.
    const qint64 due = qint64(double(nowMs - startMs) * settings.rate / 1000.0);
    while (issued < due && pendingCalls.size() < kMaxPending)
        Issue(nowMs);
}

// All random draws happen here and depend only on the seed, the targets and the calls issued
// before, not on time. Adding, removing or reordering a draw changes the stream that a given seed
// produces.
void Workload::Issue(qint64 nowMs) {
    // The first round visits every target once, so that even a short run writes every type on
    // every station; after it the targets come at random.
    const Target& t = issued < targets.size() ? targets.at(issued)
                                              : targets.at(int(Below(quint32(targets.size()))));
    const int most = t.width == 1 ? kMaxPoints : t.width == 16 ? kMaxWords : kMaxDoubles;
    const int count = 1 + int(Below(quint32(std::min(most, t.count))));
    // Keeps the write inside the variable: with 10 registers and a count of 6, the offset is 0 to
    // 4, so the last register touched is the tenth.
    const int offset = int(Below(quint32(t.count - count + 1)));

    QByteArray bytes;
    QJsonArray values;
    for (int i = 0; i < count; ++i) {
        quint32 v = quint32(generator());
        // Zero now and then: a write that clears must land as surely as one that sets.
        if (t.width == 1)
            v &= 1;
        else if (Below(8) == 0)
            v = 0;
        else if (t.width == 16)
            v &= 0xFFFF;
        values.append(double(v));
        bytes += BytesOfValue(v, t.width);
    }
    QString type = t.type;
    // SetRegisterData counts DRC in 16-bit words, two per register.
    const int r = api.SetRegisterData(&type, t.address + offset, t.station, &bytes,
                                      t.width == 32 ? 2 * count : count);
    // Refused and dropped calls count too; otherwise the loop in Turn would keep retrying them
    // within the same turn.
    ++issued;
    const WriteCalls::Call call = calls.Take(r);
    const int subTag = call.subTag;
    switch (call.outcome) {
    case WriteCalls::Outcome::Refused:
        ++refused;
        break;
    case WriteCalls::Outcome::ListFull:
        ++dropped;
        break;
    case WriteCalls::Outcome::Queued:
        // Only a queued call waits for a callback, so only it takes up room under the pending
        // limit.
        pendingCalls.insert(subTag, issued);
        break;
    }
    QJsonObject line;
    line.insert(L("event"), L("write"));
    line.insert(L("n"), issued);
    line.insert(L("subTag"), subTag);
    line.insert(L("ms"), double(nowMs));
    line.insert(L("type"), t.type);
    line.insert(L("station"), t.station);
    line.insert(L("address"), t.typedAddress + offset);
    line.insert(L("values"), values);
    line.insert(L("result"), r);
    Journal(line);
}

bool Workload::TakeCallback(const Callback& c, qint64 nowMs) {
    // Every callback is journalled as it came, twice if it came twice: the count is the check.
    const bool mine = c.hostTag == -1 && pendingCalls.remove(c.subTag) > 0;
    // Removing the entry is what claims the callback, so a second one for the same call finds
    // nothing and counts as unexpected.
    if (!mine)
        ++unexpected;
    else if (c.status == QUORLIN_STATUS_DONE)
        ++done;
    else
        ++givenUp;
    QJsonObject line;
    line.insert(L("event"), L("outcome"));
    line.insert(L("subTag"), c.subTag);
    line.insert(L("ms"), double(nowMs));
    line.insert(L("status"), c.status);
    line.insert(L("callbackTag"), c.tag);
    line.insert(L("hostTag"), c.hostTag);
    Journal(line);
    return true;
}

// Meant to be called repeatedly until it returns true. The first call sets stopMs, which keeps
// Turn from issuing more.
bool Workload::Drained(qint64 nowMs, int scans) {
    if (ended) return true;
    if (stopMs < 0) stopMs = nowMs;
    if (pendingCalls.isEmpty() && drainedAtScan < 0) drainedAtScan = scans;
    // If the last outcome is in when the scan count is 10, the run ends at 12. Should the time
    // limit come first, it ends with drained false.
    const bool drained = drainedAtScan >= 0 && scans >= drainedAtScan + kScansAfterDrain;
    if (!drained && nowMs - stopMs < kDrainLimitMs) return false;
    End(nowMs, drained);
    return true;
}

void Workload::End(qint64 nowMs, bool drained) {
    if (nowMs >= 0) SampleMemory(nowMs);
    ended = true;
    if (nowMs >= 0 && issued > 0) say(Progress());
    QJsonObject line;
    line.insert(L("event"), L("end"));
    line.insert(L("ms"), double(nowMs));
    line.insert(L("drained"), drained);
    line.insert(L("issued"), issued);
    line.insert(L("pending"), int(pendingCalls.size()));
    Journal(line);
    // Callbacks that come after this still change the counters but are no longer journalled.
    journal.close();
}

// The calls figure includes refused and dropped ones, so it can exceed the sum of done, given up
// and pending.
void Workload::Report(QJsonObject& report) const {
    QJsonObject o;
    o.insert(L("rate"), settings.rate);
    o.insert(L("seed"), double(settings.seed));
    o.insert(L("calls"), issued);
    o.insert(L("done"), done);
    o.insert(L("givenUp"), givenUp);
    o.insert(L("pending"), int(pendingCalls.size()));
    o.insert(L("refused"), refused);
    o.insert(L("dropped"), dropped);
    o.insert(L("unexpectedCallbacks"), unexpected);
    o.insert(L("residentFirstKib"), double(residentFirstKib));
    o.insert(L("residentLastKib"), double(residentLastKib));
    o.insert(L("residentMaxKib"), double(residentMaxKib));
    report.insert(L("workload"), o);
}

} // namespace quorlin::host
