/*
 * Decides how long each exchange with a station waits, and turns the measured answers into status
 * text and a JSON report. A factory picks one of two modes behind one interface: one waits the
 * same time for every exchange, the other asks the station's own learned figures. An exchange
 * takes its deadlines from Begin and hands its outcome to Observe, while an answer that comes
 * after the wait goes to Late. The base class feeds both the per-station records and the shared
 * late-answer timing in either mode, and the modes differ in which of the two they act on. The
 * wait last handed out per station is kept, so the text and the report show what was used rather
 * than a fresh calculation.
 */
#include "tools/host/timing/TimeoutPolicy.h"

#include "tools/common/Numbers.h"
#include "tools/common/WireTime.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorlin::host {

namespace {

// --timeout-max-ms when it is not given.
constexpr int kDefaultCeilingMs = 500;

// Literals are read as Latin-1, one character per byte, so keep them to that set: a UTF-8 sequence
// would come out as several characters.
QString L(const char* text) {
    return QString::fromLatin1(text);
}

/** `--timeout-ms N`: every exchange waits N ms; a late answer widens the quiet window. */
class FixedTimeout : public TimeoutPolicy {
  public:
    FixedTimeout(int timeoutMs, int learnedCeilingMs, int wireBaud, int pacedBaud, double bits)
        : TimeoutPolicy(timeoutMs, learnedCeilingMs, wireBaud, pacedBaud, bits),
          timeoutMs(timeoutMs) {}

    int CeilingMs() const override { return timeoutMs; }
    int QuietMs(int) override { return timing.QuietWindowMs(); }
    bool RetryGoesAtOnce() const override { return true; }
    // The fixed timeout gives up waiting; the answer may still come as late as the learned
    // timeout's default ceiling allows, or the timeout itself when that is longer.
    int AcceptedTurnaroundMs() const override { return std::max(timeoutMs, kDefaultCeilingMs); }
    // Raising it moves the accepted turnaround only above the default ceiling: 300 and 450 both
    // give 500 ms, 800 gives 800 ms.
    const char* AcceptedTurnaroundOption() const override { return "--timeout-ms"; }
    QString LateText() const override { return timing.Advice(); }
    int QuietWindowMs() const override { return timing.QuietWindowMs(); }

  protected:
    QString ModeText() const override { return L("timeout fixed"); }
    void ReportMode(QJsonObject& o) const override {
        o.insert(L("mode"), L("fixed"));
        o.insert(L("timeoutMs"), timeoutMs);
    }
    // The learned figures are not in force: only what was measured.
    void ReportStation(QJsonObject&, const LearnedTimeout&) const override {}
    // Never learning, so the summary shows turnarounds from a station's first sample on, without
    // waiting for kLearnSamples.
    bool Learning(const LearnedTimeout&) const override { return false; }
    qint64 WaitUs(LearnedTimeout&, int, int) const override { return qint64(timeoutMs) * 1000; }
    // The same limit as the whole wait: a reply may begin right up to the end, with no time set
    // aside for its bytes.
    qint64 FirstByteByUs(LearnedTimeout&, int, int) const override {
        return qint64(timeoutMs) * 1000;
    }
    // The verdict never asks for a drain here; the station and its allowance play no part, only
    // what the shared timing said.
    LateVerdict AfterLate(bool first, bool grew, int, const LearnedTimeout*,
                          qint64) const override {
        LateVerdict v;
        if (first || grew) v.notice = timing.Advice();
        return v;
    }

  private:
    int timeoutMs;
};

/** `--timeout-ms auto`: each station's wait learned from its turnarounds, up to a ceiling. */
class LearnedTimeouts : public TimeoutPolicy {
  public:
    LearnedTimeouts(int ceilingMs, int wireBaud, int pacedBaud, double bits)
        : TimeoutPolicy(ceilingMs, ceilingMs, wireBaud, pacedBaud, bits) {}

    int CeilingMs() const override { return learnedCeilingMs; }
    int QuietMs(int station) override { return Of(station).QuietMs(); }
    bool RetryGoesAtOnce() const override { return true; }
    int AcceptedTurnaroundMs() const override { return learnedCeilingMs; }
    const char* AcceptedTurnaroundOption() const override { return "--timeout-max-ms"; }
    QString LateText() const override {
        return L("PLC answers late: up to %1 ms; the learned timeouts cover it, up to "
                 "--timeout-max-ms %2")
            .arg(timing.LatestLateMs())
            .arg(learnedCeilingMs);
    }
    int QuietWindowMs() const override {
        // Each station has its own; the longest stands for the line.
        int quietMs = 0;
        // Stations with unanswered requests count with their doubled wait; before any station is
        // known the result is 0.
        for (const auto& entry : stations)
            quietMs = std::max(quietMs, entry.second.QuietMs());
        return quietMs;
    }

  protected:
    QString ModeText() const override {
        return L("timeout auto up to %1 ms").arg(learnedCeilingMs);
    }
    void ReportMode(QJsonObject& o) const override {
        o.insert(L("mode"), L("auto"));
        o.insert(L("ceilingMs"), learnedCeilingMs);
    }
    // The allowance includes the doubling for misses and keeps its fraction, while quietMs is
    // rounded up and capped: 10500 us gives 10.5 and, below the cap, 11.
    void ReportStation(QJsonObject& s, const LearnedTimeout& t) const override {
        s.insert(L("learned"), t.Learned());
        s.insert(L("turnaroundAllowanceMs"), double(t.AllowanceUs()) / 1000.0);
        s.insert(L("quietMs"), t.QuietMs());
    }
    bool Learning(const LearnedTimeout& t) const override { return !t.Learned(); }
    qint64 WaitUs(LearnedTimeout& t, int requestBytes, int replyBytes) const override {
        return t.TimeoutUs(requestBytes, replyBytes);
    }
    qint64 FirstByteByUs(LearnedTimeout& t, int requestBytes, int replyBytes) const override {
        return t.FirstByteUs(requestBytes, replyBytes);
    }
    LateVerdict AfterLate(bool first, bool, int station, const LearnedTimeout* t,
                          qint64 allowanceBeforeUs) const override {
        LateVerdict v;
        // Late passes null when the station is not known: no learned wait changed, so there is
        // nothing to drain for or announce.
        if (!t) return v;
        // The requests sent while the PLC was slow may all be answered yet, each as late: the
        // next request waits until the line has been quiet for the new figure.
        v.drain = true;
        v.quietMs = t->QuietMs();
        // While a station is still learning its allowance already stands at the ceiling or above,
        // so often only the first late answer is announced. After misses the old, doubled
        // allowance can also exceed the new one, and then nothing is said.
        if (first || t->AllowanceUs() > allowanceBeforeUs)
            v.notice = L("PLC answers late: up to %1 ms; station %2 now waits %3 ms for a "
                         "turnaround")
                           .arg(timing.LatestLateMs())
                           .arg(station)
                           .arg((t->AllowanceUs() + 999) / 1000);
        return v;
    }
};

} // namespace

// fixedMs is ignored in learned mode, but learnedCeilingMs matters in both: it also bounds the
// station records that the fixed mode merely measures.
std::unique_ptr<TimeoutPolicy> TimeoutPolicy::Make(bool learned, int fixedMs, int learnedCeilingMs,
                                                   int wireBaud, int pacedBaud,
                                                   double bitsPerByte) {
    if (learned)
        return std::unique_ptr<TimeoutPolicy>(
            new LearnedTimeouts(learnedCeilingMs, wireBaud, pacedBaud, bitsPerByte));
    return std::unique_ptr<TimeoutPolicy>(
        new FixedTimeout(fixedMs, learnedCeilingMs, wireBaud, pacedBaud, bitsPerByte));
}

// The two rates go separate ways: wireBaud to the shared timing, pacedBaud to the station records
// and WireUs.
TimeoutPolicy::TimeoutPolicy(int wireTimeoutMs, int learnedCeilingMs, int wireBaud, int pacedBaud,
                             double bitsPerByte)
    : timing(wireTimeoutMs, wireBaud, bitsPerByte), learnedCeilingMs(learnedCeilingMs),
      pacedBaud(pacedBaud), bitsPerByte(bitsPerByte) {}

qint64 TimeoutPolicy::WireUs(int bytes) const {
    return qint64(std::ceil(tools::WireTimeUs(bytes, pacedBaud, bitsPerByte)));
}

// Creates the record on first use, so even a query such as QuietMs adds the station to the text
// and the report. The reference stays valid when other stations are added, as std::map does not
// move its elements.
LearnedTimeout& TimeoutPolicy::Of(int station) {
    auto it = stations.find(station);
    if (it == stations.end())
        it = stations.emplace(station, LearnedTimeout(learnedCeilingMs, pacedBaud, bitsPerByte))
                 .first;
    return it->second;
}

// Example in learned mode: request 10 ms on the wire, allowance 10 ms, reply 20 ms. The wait shown
// is 40 ms and the first byte must come by 40 - 20 = 20 ms, but a reply that has begun may run to
// the ceiling.
Deadlines TimeoutPolicy::Begin(int station, int requestBytes, int replyBytes) {
    LearnedTimeout& t = Of(station);
    shownUs[station] = WaitUs(t, requestBytes, replyBytes);
    return Deadlines{FirstByteByUs(t, requestBytes, replyBytes), qint64(CeilingMs()) * 1000};
}

Observed TimeoutPolicy::Observe(int station, int requestBytes, bool answered, bool accepted,
                                qint64 firstByteUs) {
    LearnedTimeout& t = Of(station);
    Observed o;
    // Judged before the answer is recorded, or it would help set the figure it is measured
    // against. The eighth answer, for one, is still held against the ceiling, though recording it
    // ends the learning.
    o.prompt = accepted && t.Prompt(requestBytes, firstByteUs);
    // An answer that came but was not accepted is neither a miss nor a sample: it leaves the
    // station's record as it was.
    if (!answered) t.Missed();
    if (accepted) t.Answered(requestBytes, firstByteUs);
    o.allowanceUs = t.AllowanceUs();
    if (accepted) timing.Answered(requestBytes, firstByteUs);
    return o;
}

LateVerdict TimeoutPolicy::Late(int station, qint64 latenessUs, qint64 learnedLatenessUs) {
    // Must be read before timing.Late records this answer, or no answer would count as the first.
    const bool first = !timing.SeenLate();
    const bool grew = timing.Late(latenessUs);
    LearnedTimeout* t = station >= 0 ? &Of(station) : nullptr;
    // Taken before the record changes, so that AfterLate can tell whether the allowance grew.
    const qint64 before = t ? t->AllowanceUs() : 0;
    if (t) t->Late(learnedLatenessUs);
    return AfterLate(first, grew, station, t, before);
}

QString TimeoutPolicy::Text(bool full) const {
    QStringList parts;
    for (const auto& [station, t] : stations) {
        // A station known only through a late answer or a query has had no Begin, hence no wait to
        // show; the mode's ceiling stands in.
        const auto shown = shownUs.find(station);
        const qint64 timeoutUs =
            shown != shownUs.end() ? shown->second : qint64(CeilingMs()) * 1000;
        QString part = L("%1%2 %3 ms")
                           .arg(full ? L("station ") : QString())
                           .arg(station)
                           .arg((timeoutUs + 999) / 1000);
        if (Learning(t))
            part += L(" (learning)");
        else if (t.Samples() > 0)
            part += full ? L(" (turnaround p50 %1, p95 %2, max %3 ms of the last %4; %5 late)")
                               .arg(tools::UsAsMs(t.TurnaroundUs(50)),
                                    tools::UsAsMs(t.TurnaroundUs(95)),
                                    tools::UsAsMs(t.TurnaroundUs(100)))
                               .arg(t.Samples())
                               .arg(t.LateAnswers())
                         : L(" (turnaround %1/%2 ms)")
                               .arg(tools::UsAsMs(t.TurnaroundUs(50)),
                                    tools::UsAsMs(t.TurnaroundUs(95)));
        parts << part;
    }
    if (parts.isEmpty()) return ModeText();
    return ModeText() + (full ? L(": ") : L(" ")) + parts.join(L(", "));
}

QJsonObject TimeoutPolicy::Report() const {
    QJsonObject o;
    ReportMode(o);
    QJsonArray list;
    for (const auto& [station, t] : stations) {
        QJsonObject s;
        const auto shown = shownUs.find(station);
        s.insert(L("station"), station);
        s.insert(L("timeoutMs"),
                 double(shown != shownUs.end() ? shown->second : qint64(CeilingMs()) * 1000) /
                     1000.0);
        ReportStation(s, t);
        s.insert(L("samples"), t.Samples());
        s.insert(L("lateAnswers"), t.LateAnswers());
        // Percent 100 picks the last rank, the maximum: of 32 samples the three are the 16th, 31st
        // and 32nd smallest, late ones included.
        for (const auto& [key, percent] :
             {std::make_pair("turnaroundP50Ms", 50), std::make_pair("turnaroundP95Ms", 95),
              std::make_pair("turnaroundMaxMs", 100)})
            s.insert(QString::fromLatin1(key), double(t.TurnaroundUs(percent)) / 1000.0);
        list.append(s);
    }
    o.insert(L("stations"), list);
    return o;
}

} // namespace quorlin::host
