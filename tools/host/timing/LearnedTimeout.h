#ifndef QUORLIN_HOST_TIMING_LEARNEDTIMEOUT_H
#define QUORLIN_HOST_TIMING_LEARNEDTIMEOUT_H

#include <QtGlobal>

#include <vector>

namespace quorlin::host {

/** One station's reply timeout, learned from how soon it answers (`--timeout-ms auto`). A lost
 *  reply costs the wait for it and the quiet line after it, so the wait should be as long as the
 *  PLC needs and no longer; but a wait too short turns a slow answer into a late one, which is
 *  worse than a slow scan. Hence:
 *  - turnaround: from the request's last byte on the wire to the reply's first byte, measured on
 *    every accepted answer; the last kWindow are kept;
 *  - the wait covers a high percentile of them (one slow outlier moves nothing), a margin, and
 *    the bytes of both frames at the line's rate, between a floor and the ceiling;
 *  - it starts at the ceiling and comes down once kLearnSamples answers are in;
 *  - a late answer (seen after its request was given up) is kept among the turnarounds as one
 *    that must be covered: the wait grows to it at once and comes down only when it has left the
 *    window;
 *  - each request that goes unanswered doubles the wait of the next, until an answer comes, up
 *    to the ceiling: a PLC that slowed down is found even when its late answers are not seen,
 *    and a lost reply, the usual cause, costs nothing more unless the retry is lost too.
 *  Times are in microseconds from the moment the request started to go out. Pure: no clock. */
class LearnedTimeout {
  public:
    static constexpr int kWindow = 32;
    static constexpr int kLearnSamples = 8;
    static constexpr int kPercentile = 95;
    static constexpr qint64 kFloorUs = 3000;

    /** `ceilingMs`: the wait before anything is learned and the longest ever. `baud` 0: the
     *  line's rate is not known (a TCP serial server), so the frames' own time counts as nothing.
     *  `bitsPerByte`: start, data, parity and stop bits. */
    LearnedTimeout(int ceilingMs, int baud, double bitsPerByte);

    /** An accepted answer whose first byte came `firstByteUs` after a request of `requestBytes`
     *  started to go out. */
    void Answered(int requestBytes, qint64 firstByteUs);
    /** A request that got nothing back in time. */
    void Missed();
    /** A late answer whose first byte came `latenessUs` after its request started to go out. */
    void Late(qint64 latenessUs);

    /** The whole wait for an exchange, from the request's first byte to the reply's last. */
    qint64 TimeoutUs(int requestBytes, int replyBytes) const;
    /** By when the reply's first byte must have come: later, it cannot end within TimeoutUs at
     *  the line's rate, so waiting on is lost time. */
    qint64 FirstByteUs(int requestBytes, int replyBytes) const;
    /** The quiet line waited for after a request without an answer, so that its answer, if it
     *  comes late, lands there and not in the next exchange. */
    int QuietMs() const;
    /** What is allowed for the turnaround: the learned figure with its margin, or the ceiling,
     *  doubled for each request without an answer since the last answer. */
    qint64 AllowanceUs() const;
    /** Whether an answer whose first byte came `firstByteUs` after a request of `requestBytes`
     *  started to go out came within the learned figure, doubling left out. */
    bool Prompt(int requestBytes, qint64 firstByteUs) const;

    bool Learned() const { return answers >= kLearnSamples; }
    int CeilingMs() const { return ceilingMs; }
    /** Turnarounds in the window, late ones included. */
    int Samples() const { return int(window.size()); }
    /** The window's turnaround at `percent` (nearest rank), -1 when the window is empty. */
    qint64 TurnaroundUs(int percent) const;
    int LateAnswers() const { return lateAnswers; }
    int MissesInARow() const { return missesInARow; }

  private:
    struct Sample {
        qint64 us;
        bool late;
    };
    qint64 WireUs(int bytes) const;
    qint64 LearnedAllowanceUs() const;
    void Add(qint64 us, bool late);

    int ceilingMs;
    int baud;
    double bitsPerByte;
    std::vector<Sample> window; ///< oldest first
    int answers = 0;
    int lateAnswers = 0;
    int missesInARow = 0;
};

} // namespace quorlin::host

#endif
