#ifndef QUORLIN_HOST_TIMING_ANSWERTIMING_H
#define QUORLIN_HOST_TIMING_ANSWERTIMING_H

#include <QString>

namespace quorlin::host {

/** A late answer is covered with a quarter to spare, so that answers a little later than the
 *  latest seen are covered too. */
constexpr double kLateMargin = 1.25;

/** The longest quiet wait for a reply timeout of `timeoutMs`: eight timeouts, and never beyond
 *  a minute (a PLC that answers later than that needs a longer timeout, not a host that waits
 *  ever longer), but never less than the timeout itself. */
int QuietCapMs(int timeoutMs);

/** What the host knows about when the PLC answers. The protocol's replies name no address, so
 *  a reply that comes late, after its request was given up, looks like the answer to whatever
 *  was sent next; only timing can tell them apart. Three rules follow from it:
 *  - stale: no byte of an answer can come before the request has left the wire (its bytes at
 *    the line's rate) and the PLC has turned the line round; what comes earlier is stale;
 *  - quiet window: after a request that got no answer, the host waits until the line has been
 *    quiet this long, so that a late answer lands there and not in the next exchange;
 *  - the window grows to cover the latest late answer seen, up to a cap.
 *  Times are in microseconds from the moment the request started to go out. */
class AnswerTiming {
  public:
    /** `baud` 0: the line's rate is not known (a TCP serial server), so the request's own time
     *  counts as nothing. `bitsPerByte`: start, data, parity and stop bits. */
    AnswerTiming(int timeoutMs, int baud, double bitsPerByte);

    /** Bytes that arrive this soon after a request of `requestBytes` started to go out are not
     *  its answer. */
    qint64 StaleUs(int requestBytes) const;
    /** An accepted answer whose first byte came `firstByteUs` after the request started. */
    void Answered(int requestBytes, qint64 firstByteUs);
    /** A frame discarded as stale turned out to be the only answer (none followed): the
     *  turnaround measured so far was too long. */
    void StaleWasAnswer(int requestBytes, qint64 firstByteUs);
    /** A late answer was seen `latenessUs` after its request started to go out. Returns true
     *  when the quiet window grew. */
    bool Late(qint64 latenessUs);

    int QuietWindowMs() const { return quietWindowMs; }
    int CapMs() const { return capMs; }
    /** The latest late answer seen, in ms; 0 while none was seen. */
    int LatestLateMs() const { return int((latestLateUs + 999) / 1000); }
    bool SeenLate() const { return latestLateUs > 0; }
    /** "PLC answers late: up to N ms; quiet window now M ms; consider --timeout-ms". */
    QString Advice() const;

  private:
    qint64 WireUs(int bytes) const;

    int timeoutMs;
    int baud;
    double bitsPerByte;
    int quietWindowMs;
    int capMs;
    qint64 turnaroundUs = -1; ///< shortest seen beyond the request's own time, -1 none yet
    qint64 latestLateUs = 0;
};

} // namespace quorlin::host

#endif
