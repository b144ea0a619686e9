#ifndef QUORLIN_HOST_TIMING_TIMEOUTPOLICY_H
#define QUORLIN_HOST_TIMING_TIMEOUTPOLICY_H

#include "tools/host/timing/AnswerTiming.h"
#include "tools/host/timing/LearnedTimeout.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <memory>

namespace quorlin::host {

/** How long one exchange waits, in microseconds from the request's first byte. */
struct Deadlines {
    qint64 firstByteUs; ///< a reply that has not begun by then is not waited for
    qint64 ceilingUs;   ///< a reply that has begun may take this long
};

/** What a late answer means for the timeouts. */
struct LateVerdict {
    QString notice;     ///< what to tell the user; empty when nothing new
    bool drain = false; ///< the line must fall quiet before the next request: more may follow
    int quietMs = 0;    ///< how quiet, when it must
};

/** What an exchange's outcome taught the timeouts. */
struct Observed {
    bool prompt = false;    ///< accepted within the station's learned figure
    qint64 allowanceUs = 0; ///< the station's turnaround allowance now
};

/** The reply timeout, fixed (`--timeout-ms N`) or learned per station (`--timeout-ms auto`):
 *  how long an exchange waits, what is too soon to be its answer, how quiet the line must be
 *  after a request without one, and the text the status line, the summary and the report give.
 *  Both modes measure every station's turnarounds, so that the summary can tell a fixed timeout
 *  what the PLC needs. Pure: times in, decisions out, no clock. */
class TimeoutPolicy {
  public:
    /** `wireBaud`: the rate bytes really cross the line at, 0 unknown (the too-soon bound);
     *  `pacedBaud`: the rate replies are paced at, 0 unknown (the learned waits);
     *  `learnedCeilingMs`: --timeout-max-ms, the longest learned wait. */
    static std::unique_ptr<TimeoutPolicy> Make(bool learned, int fixedMs, int learnedCeilingMs,
                                               int wireBaud, int pacedBaud, double bitsPerByte);
    virtual ~TimeoutPolicy() = default;

    /** The longest wait for one reply: a reply that has begun may take it. */
    virtual int CeilingMs() const = 0;
    /** The waits of an exchange with `station`; remembered for the status line. */
    Deadlines Begin(int station, int requestBytes, int replyBytes);
    /** Bytes this soon after a request of `requestBytes` began are no answer to it. */
    qint64 TooSoonUs(int requestBytes) const { return timing.StaleUs(requestBytes); }
    /** The quiet line waited for after a request to `station` that got no answer. */
    virtual int QuietMs(int station) = 0;
    /** Whether a request sent again byte for byte may go without the quiet line: a late answer
     *  to the one before is the right answer to it, and is taken so (both modes do). */
    virtual bool RetryGoesAtOnce() const = 0;
    /** The longest turnaround the user accepts: an answer may still come this long after its
     *  request, and one that comes later is the PLC's fault, not the host's to guess. */
    virtual int AcceptedTurnaroundMs() const = 0;
    /** The option that raises it. */
    virtual const char* AcceptedTurnaroundOption() const = 0;
    /** How long `bytes` take on the line, rounded up; 0 when its rate is not known. */
    qint64 WireUs(int bytes) const;

    /** An exchange with `station` ended; `firstByteUs` from the request's first byte. */
    Observed Observe(int station, int requestBytes, bool answered, bool accepted,
                     qint64 firstByteUs);
    /** Whether an answer `firstByteUs` after a request of `requestBytes` to `station` came
     *  within the station's learned turnaround, doubling for misses left out. */
    bool Prompt(int station, int requestBytes, qint64 firstByteUs) {
        return Of(station).Prompt(requestBytes, firstByteUs);
    }
    /** A frame taken as stale turned out to be the request's only answer. */
    void StaleWasAnswer(int requestBytes, qint64 firstByteUs) {
        timing.StaleWasAnswer(requestBytes, firstByteUs);
    }
    /** A late answer to a request of `station` (-1: not known) came `latenessUs` after it;
     *  `learnedLatenessUs`: the turnaround it stands for. */
    LateVerdict Late(int station, qint64 latenessUs, qint64 learnedLatenessUs);

    bool SeenLate() const { return timing.SeenLate(); }
    int LatestLateMs() const { return timing.LatestLateMs(); }
    /** How late the PLC answers and what the host does about it. */
    virtual QString LateText() const = 0;
    /** Each station's timeout and turnarounds: short for the status line, full for the summary. */
    QString Text(bool full) const;
    /** The longest quiet wait a request without an answer asks for now. */
    virtual int QuietWindowMs() const = 0;
    QJsonObject Report() const;

  protected:
    TimeoutPolicy(int wireTimeoutMs, int learnedCeilingMs, int wireBaud, int pacedBaud,
                  double bitsPerByte);
    LearnedTimeout& Of(int station);
    virtual QString ModeText() const = 0;
    virtual void ReportMode(QJsonObject& o) const = 0;
    virtual void ReportStation(QJsonObject& s, const LearnedTimeout& t) const = 0;
    virtual bool Learning(const LearnedTimeout& t) const = 0;
    virtual qint64 WaitUs(LearnedTimeout& t, int requestBytes, int replyBytes) const = 0;
    virtual qint64 FirstByteByUs(LearnedTimeout& t, int requestBytes, int replyBytes) const = 0;
    virtual LateVerdict AfterLate(bool first, bool grew, int station, const LearnedTimeout* t,
                                  qint64 allowanceBeforeUs) const = 0;

    AnswerTiming timing;
    std::map<int, LearnedTimeout> stations; ///< measured in both modes
    std::map<int, qint64> shownUs;          ///< each station's wait of its latest exchange
    int learnedCeilingMs;
    int pacedBaud;
    double bitsPerByte;
};

} // namespace quorlin::host

#endif
