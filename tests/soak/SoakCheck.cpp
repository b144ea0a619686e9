/*
 * Judges a finished soak run by comparing what the host recorded with what the simulator held and
 * logged. Checker::Run parses the memory texts and the report, reads the journal into calls, and
 * then runs the checks, each adding failure lines and summary figures to one verdict. The order
 * matters: CheckFrames fills the simulator figures that CheckMemory consults, and CheckMemory
 * builds the write history per register that CheckValues needs. Unreadable input ends the run
 * early, while a failed check lets the later ones go on.
 */
#include "SoakCheck.h"

#include "protocol/RegisterTypes.h"
#include "tools/common/Numbers.h"
#include <quorlin/Quorlin.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QVector>

#include <algorithm>

namespace quorlin::host {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// Builds the text that joins journal, dump, preset and report: station 3 with "D100" gives "3
// D100". All sides must build it here, or lookups miss and a register reads as 0. CheckCoverage
// passes a bare type instead, to count per station and type.
QString Key(int station, const QString& reg) {
    return L("%1 %2").arg(station).arg(reg);
}

int WidthOf(const QString& type) {
    return ValueWidth(RegTypeFromText(type));
}

// Reduces a value to the bits its register can hold, so that a written value and a dumped one
// compare equal however they were spelled. For a width of 16, -1 becomes 65535 and 65536 becomes
// 0; for a width of 1, anything but 0 becomes 1.
quint32 Stored(const QString& type, qint64 value) {
    const int width = WidthOf(type);
    if (width == 1) return value != 0 ? 1u : 0u;
    return width == 16 ? quint32(value) & 0xFFFFu : quint32(value);
}

/** One write call of the workload, from its journal line. */
struct Call {
    // A subTag of 0 means that no callback can be matched to the call. The result decides in the
    // later checks whether the call counts as sent.
    int n = 0, subTag = 0, result = 0;
    qint64 ms = 0;
    QString type;
    int station = 0, address = 0;
    QVector<quint32> values;
    // These stay at their defaults until an outcome line arrives. A status of 0 therefore means
    // not reported, and a finishedMs of -1 makes CheckValues use the end of the run instead.
    int outcomes = 0, status = 0;
    qint64 finishedMs = -1;
    // Names the call in failure lines, for example "write #7 D100@2=5,6" for two values from
    // address 100 on station 2.
    QString Text() const {
        QStringList shown;
        for (quint32 v : values)
            shown << QString::number(v);
        return L("write #%1 %2%3@%4=%5")
            .arg(n)
            .arg(type)
            .arg(address)
            .arg(station)
            .arg(shown.join(QLatin1Char(',')));
    }
};

/** What one register saw: the calls that wrote it, in the order they were made. */
struct Touch {
    // An index rather than a pointer, and the way back from a register to the status and finish
    // time of its write.
    int call; ///< index into the calls
    quint32 value;
};

struct SimFigures {
    // Tells which parts of the log were found: summary for the line with the request count, traced
    // for at least one transmitted frame. Without them the zeros below mean unknown, not none, so
    // CheckFrames looks at these flags first.
    bool summary = false, traced = false;
    qint64 requests = 0, replies = 0;
    qint64 dropped = 0, corrupted = 0, truncated = 0, wrongStation = 0, garbage = 0;
    qint64 requestsLost = 0, requestsDamaged = 0, late = 0, latestMs = 0;
    qint64 sentClean = 0, sentFaulty = 0;
    /** Requests that never reached the PLC: a write given up may then not have been done. */
    bool RequestFaults() const { return requestsLost + requestsDamaged > 0; }
};

// Picks the known lines out of the log and passes over the rest, so an empty log gives all zeros
// with both flags false. Should a summary line occur twice, the later one counts.
SimFigures ParseSimLog(const QByteArray& log) {
    SimFigures f;
    static const QRegularExpression counts(L("^quorlin-sim: (\\d+) requests, (\\d+) replies in"));
    static const QRegularExpression faults(
        L("^quorlin-sim: faults: (\\d+) dropped, (\\d+) corrupted, (\\d+) truncated, (\\d+) "
          "wrong station, (\\d+) garbage"));
    static const QRegularExpression requestFaults(
        L("^quorlin-sim: request faults: (\\d+) lost, (\\d+) damaged; (\\d+) replies late, the "
          "latest by (\\d+) ms"));
    static const QRegularExpression sent(L("^\\s*\\d+\\.\\d+ tx "));
    // A late reply is the right reply, only later: the one note that leaves a reply clean.
    static const QRegularExpression lateNote(L("(, )?late by \\d+ ms"));
    for (const QByteArray& raw : log.split('\n')) {
        const QString line = QString::fromLatin1(raw);
        QRegularExpressionMatch m = sent.match(line);
        if (m.hasMatch()) {
            f.traced = true;
            const int note = int(line.indexOf(QLatin1String("  (fault: ")));
            // The offset 10 is the length of the searched text, so what remains is the list of
            // faults with its closing bracket. "late by 30 ms)" shrinks to ")" and counts as
            // clean; "late by 30 ms, corrupted)" shrinks to ", corrupted)", loses the leading
            // comma and counts as faulty.
            QString faults = note < 0 ? QString() : line.mid(note + 10);
            faults.remove(lateNote);
            if (faults.startsWith(QLatin1String(", "))) faults.remove(0, 2);
            if (!faults.isEmpty() && faults != QLatin1String(")"))
                ++f.sentFaulty;
            else
                ++f.sentClean;
            continue;
        }
        m = counts.match(line);
        if (m.hasMatch()) {
            f.summary = true;
            f.requests = m.captured(1).toLongLong();
            f.replies = m.captured(2).toLongLong();
            continue;
        }
        m = requestFaults.match(line);
        if (m.hasMatch()) {
            f.requestsLost = m.captured(1).toLongLong();
            f.requestsDamaged = m.captured(2).toLongLong();
            f.late = m.captured(3).toLongLong();
            f.latestMs = m.captured(4).toLongLong();
            continue;
        }
        m = faults.match(line);
        if (m.hasMatch()) {
            f.dropped = m.captured(1).toLongLong();
            f.corrupted = m.captured(2).toLongLong();
            f.truncated = m.captured(3).toLongLong();
            f.wrongStation = m.captured(4).toLongLong();
            f.garbage = m.captured(5).toLongLong();
        }
    }
    return f;
}

class Checker {
  public:
    Checker(const SoakFiles& files, const SoakLimits& limits) : files(files), limits(limits) {}
    SoakVerdict Run();

  private:
    void Fail(const QString& text) { verdict.failures << text; }
    bool ReadJournal();
    void CheckOutcomes();
    void CheckMemory();
    void CheckValues(const QJsonObject& report);
    void CheckFrames(const QJsonObject& report);
    void CheckResident();
    void CheckCoverage();

    // Held by reference, so the files must outlive the checker; CheckSoak uses it up within one
    // call.
    const SoakFiles& files;
    SoakLimits limits;
    SoakVerdict verdict;
    SimFigures sim;
    QVector<Call> calls;
    QMap<QString, QVector<Touch>> touches; ///< register key -> its writes in call order
    // A register absent from either map is taken to hold 0.
    QMap<QString, quint32> dump, preset;
    struct Sample {
        qint64 ms, kib;
    };
    QVector<Sample> samples;
    bool ended = false, drained = false;
    qint64 endMs = -1;
    int badOutcomes = 0, pendingAtEnd = 0;
};

// Turns the journal into calls, samples and end figures, in one pass and in line order. Returns
// false when a line cannot be used, which stops the whole run; a callback that does not fit or a
// missing end line is recorded as a failure, but the reading still succeeds.
bool Checker::ReadJournal() {
    // Maps to positions in calls because that vector grows while reading, which would leave
    // pointers into it dangling.
    QMap<int, int> callOfSubTag;
    int lineNumber = 0;
    for (const QByteArray& raw : files.journal.split('\n')) {
        ++lineNumber;
        if (raw.trimmed().isEmpty()) continue;
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(raw, &error).object();
        if (error.error != QJsonParseError::NoError || o.isEmpty()) {
            Fail(L("journal line %1 is not a JSON object: %2")
                     .arg(lineNumber)
                     .arg(error.errorString()));
            return false;
        }
        const QString event = o.value(L("event")).toString();
        if (ended) {
            Fail(L("journal line %1 comes after the end line").arg(lineNumber));
            return false;
        }
        if (event == QLatin1String("write")) {
            Call c;
            c.n = o.value(L("n")).toInt();
            c.subTag = o.value(L("subTag")).toInt();
            c.result = o.value(L("result")).toInt();
            // Read through double because toInt gives its default for numbers beyond the range of
            // int; whole numbers up to 2^53 come through exactly.
            c.ms = qint64(o.value(L("ms")).toDouble());
            c.type = o.value(L("type")).toString();
            c.station = o.value(L("station")).toInt();
            c.address = o.value(L("address")).toInt();
            for (const QJsonValue& v : o.value(L("values")).toArray())
                c.values << Stored(c.type, qint64(v.toDouble()));
            if (c.values.isEmpty()) {
                Fail(L("journal line %1: a write without values").arg(lineNumber));
                return false;
            }
            // A call without a number is kept in calls but cannot be looked up, so an outcome
            // naming 0 is counted among the bad ones.
            if (c.subTag != 0) {
                if (callOfSubTag.contains(c.subTag)) {
                    Fail(L("%1 has the number %2 of an earlier call; the host counts the driver's "
                           "numbers wrong")
                             .arg(c.Text())
                             .arg(c.subTag));
                }
                // After a repeated number the newer call takes the entry, and later outcomes go to
                // it.
                callOfSubTag.insert(c.subTag, int(calls.size()));
            }
            calls << c;
        } else if (event == QLatin1String("outcome")) {
            const int subTag = o.value(L("subTag")).toInt();
            const int status = o.value(L("status")).toInt();
            const qint64 ms = qint64(o.value(L("ms")).toDouble());
            // The lookup knows just the writes on earlier lines, so a callback journalled ahead of
            // its write fails too.
            if (o.value(L("hostTag")).toInt() != -1 || !callOfSubTag.contains(subTag)) {
                ++badOutcomes;
                Fail(L("a callback (tag %1, %2, %3, status %4) answers no write made before it")
                         .arg(o.value(L("callbackTag")).toInt())
                         .arg(o.value(L("hostTag")).toInt())
                         .arg(subTag)
                         .arg(status));
                continue;
            }
            Call& c = calls[callOfSubTag.value(subTag)];
            // The first outcome stands: a repeat raises the count and is reported, but leaves
            // status and finish time alone, so the memory checks still work from the first report.
            if (++c.outcomes > 1) {
                Fail(L("%1 was reported %2 times, the last with status %3")
                         .arg(c.Text())
                         .arg(c.outcomes)
                         .arg(status));
                continue;
            }
            if (status != QUORLIN_STATUS_DONE && status != QUORLIN_STATUS_GIVEN_UP)
                Fail(L("%1 was reported with status %2; only 1 and 2 exist")
                         .arg(c.Text())
                         .arg(status));
            c.status = status;
            c.finishedMs = ms;
        } else if (event == QLatin1String("rss")) {
            samples << Sample{qint64(o.value(L("ms")).toDouble()),
                              qint64(o.value(L("kib")).toDouble())};
        } else if (event == QLatin1String("end")) {
            ended = true;
            drained = o.value(L("drained")).toBool();
            pendingAtEnd = o.value(L("pending")).toInt();
            endMs = qint64(o.value(L("ms")).toDouble());
        }
    }
    // Both cases are failures, yet the function returns true: the calls read so far are still
    // worth checking against the memory.
    if (!ended) {
        Fail(L("the journal has no end line: the host stopped before its writes drained"));
    } else if (!drained) {
        Fail(L("the host ended with %1 writes still pending: it was stopped, or gave up "
               "waiting for their outcomes")
                 .arg(pendingAtEnd));
    }
    return true;
}

void Checker::CheckOutcomes() {
    for (const Call& c : calls) {
        if (c.result == 0) {
            Fail(L("%1 was refused by SetRegisterData (result 0)").arg(c.Text()));
        } else if (c.result < QUORLIN_LIST_LIMIT && c.outcomes == 0) {
            Fail(L("%1 was never reported (no callback)").arg(c.Text()));
        }
    }
}

// Rebuilds the history of each register from the calls and asks whether the value in the dump can
// be explained by it. Needs the calls from ReadJournal and the request faults from CheckFrames;
// with the latter still unset, the strict rule for given-up writes would apply to every run.
void Checker::CheckMemory() {
    for (int i = 0; i < calls.size(); ++i) {
        const Call& c = calls.at(i);
        // A call refused whole (0, or QUORLIN_LIST_LIMIT for a full list) sent nothing.
        if (c.result == 0 || c.result >= QUORLIN_LIST_LIMIT) continue;
        // A call with several values writes consecutive registers: three values from address 100
        // add one touch each to 100, 101 and 102. Walking the calls in order keeps every history
        // in call order, on which the search for later writes below relies.
        for (int k = 0; k < c.values.size(); ++k)
            touches[Key(c.station, c.type + QString::number(c.address + k))]
                << Touch{i, c.values.at(k)};
    }
    // The union of all three sources, so that a register that changed without a write is found, as
    // well as one that was written but is missing from the dump.
    QSet<QString> registers;
    for (auto it = dump.cbegin(); it != dump.cend(); ++it)
        registers.insert(it.key());
    for (auto it = preset.cbegin(); it != preset.cend(); ++it)
        registers.insert(it.key());
    for (auto it = touches.cbegin(); it != touches.cend(); ++it)
        registers.insert(it.key());

    int doneChecked = 0, registersWritten = 0, registersUntouched = 0;
    QStringList sorted = registers.values();
    // Sorted as text, which puts "1 D10" before "1 D2"; it serves to keep the failure lines in a
    // repeatable order.
    std::sort(sorted.begin(), sorted.end());
    for (const QString& key : sorted) {
        const quint32 held = dump.value(key, 0);
        const QVector<Touch> w = touches.value(key);
        if (w.isEmpty()) {
            ++registersUntouched;
            if (held != preset.value(key, 0))
                Fail(L("register %1 holds %2 but was never written; it held %3 at start")
                         .arg(key)
                         .arg(held)
                         .arg(preset.value(key, 0)));
            continue;
        }
        ++registersWritten;
        // Position in this register's history, not in calls; -1 means that no write of it was
        // reported done.
        int lastDone = -1;
        for (int j = 0; j < w.size(); ++j) {
            if (calls.at(w.at(j).call).status == QUORLIN_STATUS_DONE) lastDone = j;
        }
        // Every done write counts: each is either what the register holds or overwritten later.
        int lost = -1, lostCount = 0;
        for (int j = 0; j < w.size(); ++j) {
            if (calls.at(w.at(j).call).status != QUORLIN_STATUS_DONE) continue;
            ++doneChecked;
            bool laterHolds = false;
            // Starts at the write itself and ignores the status of later ones, since a given-up
            // write may still have reached the register. With done writes 5 then 7 and 5 held, the
            // first is explained by itself and the second is lost; with 9 held, both are lost, and
            // the line names the second and mentions 1 earlier.
            for (int k = j; k < w.size() && !laterHolds; ++k)
                laterHolds = w.at(k).value == held;
            if (!laterHolds) {
                lost = j;
                ++lostCount;
            }
        }
        // One line a register: its latest done write that the memory contradicts.
        if (lost >= 0)
            Fail(L("%1 was reported done, but %2 holds %3, which no write from it on put "
                   "there%4")
                     .arg(calls.at(w.at(lost).call).Text(), key)
                     .arg(held)
                     .arg(lostCount > 1
                              ? L(" (%1 earlier done writes of it too)").arg(lostCount - 1)
                              : QString()));
        // With faults on replies only every write reached the PLC, given up or not. A request
        // lost on the way leaves a given-up write undone: the register then holds what a write
        // from the last done one on put there, or what it held at start when none was done.
        // (A last write reported done that is not held has failed above already.)
        const Touch& last = w.last();
        bool explained = held == last.value;
        if (!explained && sim.RequestFaults()) {
            // With no done write the start value is acceptable, and the loop then tries all writes
            // from index 0. For 5 done and then 7 given up, a held 5 is explained here, whereas
            // without request faults it would be a failure.
            explained = lastDone < 0 && held == preset.value(key, 0);
            for (int j = std::max(0, lastDone); j < w.size() && !explained; ++j)
                explained = w.at(j).value == held;
        }
        // A last write reported done is left out here because the check for lost writes has
        // already judged it.
        if (lastDone != w.size() - 1 && !explained)
            Fail(L("%1 holds %2, but its last write, %3 (status %4), put %5 there")
                     .arg(key)
                     .arg(held)
                     .arg(calls.at(last.call).Text())
                     .arg(calls.at(last.call).status)
                     .arg(last.value));
    }
    verdict.figures << L("plc memory: %1 done writes of registers checked against the simulator; "
                         "%2 registers written, %3 more untouched and as at start")
                           .arg(doneChecked)
                           .arg(registersWritten)
                           .arg(registersUntouched);
}

// Compares what the host displayed with the simulator's dump, for variables whose last read is
// recent enough to be conclusive. Relies on the touches built by CheckMemory: with that map empty,
// every variable would look as if it had never been written.
void Checker::CheckValues(const QJsonObject& report) {
    int compared = 0, skipped = 0;
    for (const QJsonValue& v : report.value(L("variables")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString key =
            Key(o.value(L("station")).toInt(),
                o.value(L("type")).toString() + QString::number(o.value(L("address")).toInt()));
        const qint64 updated = qint64(o.value(L("lastUpdateMs")).toDouble());
        qint64 lastWrite = -1;
        for (const Touch& t : touches.value(key)) {
            const Call& c = calls.at(t.call);
            // A write without an outcome may take effect as late as the end of the run, so the end
            // time stands in for its finish.
            lastWrite = std::max(lastWrite, c.finishedMs >= 0 ? c.finishedMs : endMs);
        }
        // Only a read that came after the last write must show what the PLC holds.
        if (updated < 0 || updated <= lastWrite) {
            ++skipped;
            continue;
        }
        ++compared;
        const quint32 shown = quint32(o.value(L("value")).toDouble());
        if (shown != dump.value(key, 0))
            Fail(L("the host shows %1 = %2 after its last read, the simulator holds %3")
                     .arg(key)
                     .arg(shown)
                     .arg(dump.value(key, 0)));
    }
    // Without this a run in which everything was skipped would pass with nothing compared.
    if (compared == 0) Fail(L("no variable was read after its last write; run longer"));
    verdict.figures << L("values: %1 variables read after their last write equal the simulator's "
                         "memory (%2 not read since)")
                           .arg(compared)
                           .arg(skipped);
}

// Checks the host's frame counters against each other and then against the simulator's log. It
// also stores the parsed log in sim, which CheckMemory reads later, so it has to run even when its
// own figures are of no interest.
void Checker::CheckFrames(const QJsonObject& report) {
    const qint64 sent = qint64(report.value(L("framesSent")).toDouble());
    const qint64 accepted = qint64(report.value(L("accepted")).toDouble());
    const qint64 retries = qint64(report.value(L("retries")).toDouble());
    const qint64 giveUps = qint64(report.value(L("giveUps")).toDouble());
    const double seconds = report.value(L("elapsedMs")).toDouble() / 1000.0;
    verdict.figures << L("frames: %1 in %2 s (%3/s), %4 replies accepted, %5 retries, %6 "
                         "give-ups, %7 late bytes discarded, %8 scans")
                           .arg(sent)
                           .arg(seconds, 0, 'f', 1)
                           .arg(seconds > 0 ? double(sent) / seconds : 0.0, 0, 'f', 1)
                           .arg(accepted)
                           .arg(retries)
                           .arg(giveUps)
                           .arg(qint64(report.value(L("lateBytes")).toDouble()))
                           .arg(report.value(L("scans")).toInt());
    // Each frame must end in exactly one of the three ways: 100 frames may be 95 accepted, 4
    // retried and 1 given up. An exchange that succeeds at the second try counts as two frames,
    // one retry and one accepted.
    if (accepted + retries + giveUps != sent)
        Fail(L("the host's counters do not add up: %1 accepted + %2 retries + %3 give-ups is not "
               "%4 frames")
                 .arg(accepted)
                 .arg(retries)
                 .arg(giveUps)
                 .arg(sent));
    sim = ParseSimLog(files.simLog);
    // An empty log merely skips the comparison with the simulator, while a log with text but no
    // summary is a failure.
    if (!sim.summary) {
        if (!files.simLog.isEmpty())
            Fail(L("the simulator's log has no summary: did it stop cleanly?"));
        return;
    }
    const qint64 faults =
        sim.dropped + sim.corrupted + sim.truncated + sim.wrongStation + sim.garbage;
    QString line = L("faults: %1 injected on %2 requests (%3 dropped, %4 corrupted, %5 truncated, "
                     "%6 wrong station, %7 garbage)")
                       .arg(faults + sim.requestsLost + sim.requestsDamaged + sim.late)
                       .arg(sim.requests)
                       .arg(sim.dropped)
                       .arg(sim.corrupted)
                       .arg(sim.truncated)
                       .arg(sim.wrongStation)
                       .arg(sim.garbage);
    if (sim.RequestFaults() || sim.late > 0) {
        // Takes off the closing bracket so that the request faults and late replies continue the
        // same list; the text added next closes it again.
        line.chop(1);
        line += L(", %1 requests lost, %2 requests damaged, %3 replies late by up to %4 ms)")
                    .arg(sim.requestsLost)
                    .arg(sim.requestsDamaged)
                    .arg(sim.late)
                    .arg(sim.latestMs);
    }
    // Holds with request faults as well, so the simulator's request count has to include the
    // requests it lost or damaged.
    if (sim.requests != sent)
        Fail(L("the host sent %1 frames, the simulator took %2 requests")
                 .arg(sent)
                 .arg(sim.requests));
    if (sim.traced) {
        const qint64 rejected = sent - accepted;
        line += L("; %1 faulty replies sent, %2 replies rejected, %3 clean replies not taken")
                    .arg(sim.sentFaulty)
                    .arg(rejected)
                    .arg(std::max<qint64>(0, rejected - sim.dropped - sim.sentFaulty));
        // A clean reply may come too late to be taken; a faulty one must never be taken.
        if (accepted > sim.sentClean)
            Fail(L("%1 replies accepted but the simulator sent only %2 clean ones: a faulty "
                   "reply was taken")
                     .arg(accepted)
                     .arg(sim.sentClean));
    }
    verdict.figures << line;
}

// Measures growth from the first sample at or after the warm-up to the highest one from there on,
// not to the last, so a temporary peak counts. Samples of 51200, 51900 and 51400 KiB give a growth
// of 700.
void Checker::CheckResident() {
    const qint64 warmUpMs = qint64(limits.warmUpS * 1000);
    qint64 base = -1, most = -1, baseMs = -1;
    for (const Sample& s : samples) {
        if (s.ms < warmUpMs) continue;
        // The value -1 marks that no base has been taken; the first sample past the warm-up sets
        // it and its time once.
        if (base < 0) {
            base = s.kib;
            baseMs = s.ms;
        }
        most = std::max(most, s.kib);
    }
    if (base < 0) {
        Fail(L("no memory sample after the %1 s warm-up; run longer").arg(limits.warmUpS));
        return;
    }
    const qint64 growth = most - base;
    verdict.figures << L("memory: resident %1 KiB at %2 s, at most %3 KiB after: %4%5 KiB "
                         "(limit %6 KiB)")
                           .arg(base)
                           .arg(double(baseMs) / 1000.0, 0, 'f', 1)
                           .arg(most)
                           .arg(QLatin1String(growth >= 0 ? "+" : ""))
                           .arg(growth)
                           .arg(limits.growthLimitKib);
    // The limit itself is already too much: with a limit of 700, a growth of 699 passes and 700
    // fails.
    if (growth >= limits.growthLimitKib)
        Fail(L("the host's resident memory grew by %1 KiB after the warm-up, %2 KiB allowed")
                 .arg(growth)
                 .arg(limits.growthLimitKib));
}

// Makes sure the run exercised enough to mean something: each writable register type must have
// been written on each station that occurs in the calls. Calls that were refused count as issued
// here, because their failure is the business of CheckOutcomes.
void Checker::CheckCoverage() {
    QMap<QString, int> issued, done;
    QSet<int> stations;
    int given = 0, finished = 0;
    for (const Call& c : calls) {
        stations.insert(c.station);
        ++issued[Key(c.station, c.type)];
        if (c.status == QUORLIN_STATUS_DONE) ++done[Key(c.station, c.type)];
        if (c.status == QUORLIN_STATUS_GIVEN_UP) ++given;
        if (c.outcomes > 0) ++finished;
    }
    QList<int> sorted = stations.values();
    std::sort(sorted.begin(), sorted.end());
    QStringList perType;
    for (int i = 0; i < kRegTypeCount; ++i) {
        const RegType type = static_cast<RegType>(i);
        if (!IsWritable(type)) continue;
        const QString t = L(RegTypeText(type));
        int n = 0;
        for (int s : sorted) {
            n += issued.value(Key(s, t));
            if (issued.value(Key(s, t)) == 0)
                Fail(L("no %1 write on station %2: the run was too short to cover every type")
                         .arg(t)
                         .arg(s));
        }
        perType << L("%1 %2").arg(n).arg(t);
    }
    // Without calls there are no stations, so the loop above finds nothing to complain about and
    // the empty journal needs its own failure.
    if (calls.isEmpty()) Fail(L("the journal holds no write"));
    verdict.figures << L("writes: %1 calls on %2 stations (%3), %4 reported (%5 done, %6 given "
                         "up), %7 callbacks for no call")
                           .arg(calls.size())
                           .arg(sorted.size())
                           .arg(perType.join(L(", ")))
                           .arg(finished)
                           .arg(finished - given)
                           .arg(given)
                           .arg(badOutcomes);
}

// Meant to be called once per Checker, since the checks add to members that are never cleared. All
// texts are parsed before the first comparison, so broken input yields one clear failure instead
// of many that follow from it.
SoakVerdict Checker::Run() {
    QString error;
    if (!ParseMemory(files.dump, dump, error)) {
        Fail(L("simulator dump: %1").arg(error));
        return verdict;
    }
    if (!ParseMemory(files.preset, preset, error)) {
        Fail(L("preset: %1").arg(error));
        return verdict;
    }
    QJsonParseError jsonError{};
    const QJsonObject report = QJsonDocument::fromJson(files.report, &jsonError).object();
    if (jsonError.error != QJsonParseError::NoError || report.isEmpty()) {
        Fail(L("the host's report is not a JSON object: %1").arg(jsonError.errorString()));
        return verdict;
    }
    if (!ReadJournal()) return verdict;
    CheckFrames(report);
    CheckCoverage();
    CheckOutcomes();
    CheckMemory();
    CheckValues(report);
    CheckResident();
    return verdict;
}
} // namespace

// Reads lines of station, first register and values, where "#" starts a comment and blanks or
// commas separate the fields. "1 d100 5, 6" stores 5 under "1 D100" and 6 under "1 D101". Empty
// text succeeds and adds nothing. On an error the function returns false with the line number in
// the message, and entries from earlier lines stay in the map.
bool ParseMemory(const QByteArray& text, QMap<QString, quint32>& memory, QString& error) {
    static const QRegularExpression fields(L("[\\s,]+"));
    static const QRegularExpression name(L("^([A-Za-z]+)(\\d+)$"));
    int lineNumber = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++lineNumber;
        QString line = QString::fromLatin1(raw);
        const int hash = int(line.indexOf(QLatin1Char('#')));
        if (hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty()) continue;
        const QStringList f = line.split(fields);
        bool ok = false;
        const int station = f.value(0).toInt(&ok);
        // QStringList::value gives an empty string for a missing field, so a line that is too
        // short reaches the check below instead of reading past the list.
        const QRegularExpressionMatch m = name.match(f.value(1));
        if (!ok || f.size() < 3 || !m.hasMatch()) {
            error = L("line %1 \"%2\" is not: station register value...").arg(lineNumber).arg(line);
            return false;
        }
        const QString type = m.captured(1).toUpper();
        const int first = m.captured(2).toInt();
        for (int i = 2; i < f.size(); ++i) {
            qint64 v = 0;
            if (!tools::ParseValue(f.at(i), v)) {
                error = L("line %1: \"%2\" is not a value").arg(lineNumber).arg(f.at(i));
                return false;
            }
            // The values begin at field 2, hence the subtraction. A register listed twice keeps
            // its later value, and the upper-case type makes "d100" and "D100" the same key.
            memory.insert(Key(station, type + QString::number(first + i - 2)), Stored(type, v));
        }
    }
    return true;
}

SoakVerdict CheckSoak(const SoakFiles& files, const SoakLimits& limits) {
    return Checker(files, limits).Run();
}

} // namespace quorlin::host
