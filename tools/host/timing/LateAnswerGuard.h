#ifndef QUORLIN_HOST_TIMING_LATEANSWERGUARD_H
#define QUORLIN_HOST_TIMING_LATEANSWERGUARD_H

#include "tools/host/timing/OwedAnswers.h"
#include "tools/host/timing/TimeoutPolicy.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <map>

namespace quorlin::host {

/** Where bytes that are no answer came. */
enum class Stray {
    TooSoon, ///< before the request could have been answered
    Quiet,   ///< in the quiet wait after a request without an answer
    After,   ///< after an answer, before the next request
};

/** A whole frame that came when no answer could: `firstUs` its first byte, `afterUs` the end of
 *  the frame before it on the line (-1 none), in microseconds of the run's clock. */
struct StrayFrame {
    qint64 firstUs;
    qint64 afterUs;
    Stray where;
    QByteArray bytes;
};

/** Keeps an answer from being taken for another request's. The protocol's replies name no
 *  address, so an answer that comes after its request was given up looks like the answer to
 *  whatever was sent next of the same length. The guard keeps the answers each station may
 *  still owe (OwedAnswers) and says when an answer that came may be trusted, how long the line
 *  must stay quiet before a request can be, and when a PLC answers later than the user
 *  accepts; it also keeps the quiet waits that let late answers pass between requests, and
 *  what late answers teach the timeouts. Pure: timestamps in, decisions out; no clock and no
 *  line. */
class LateAnswerGuard {
  public:
    /** Hears what the user should be told. */
    using Notice = std::function<void(const QString&)>;

    LateAnswerGuard(TimeoutPolicy& policy, int interByteMs, Notice notice);

    /** A request is about to be sent; `neverAnswered`: its station has not answered yet. */
    void Prepare(const QByteArray& request, bool neverAnswered);
    /** Until when the line must be watched before `next`, which expects `replyLength` bytes,
     *  can be trusted at `nowUs`: an answer to another request of its shape may still come
     *  until then. -1 when nothing is owed. */
    qint64 OwedUntilUs(const QByteArray& next, int replyLength, qint64 nowUs);
    /** Until when the last try of `request` may wait for its answer at `nowUs`: an earlier
     *  try's answer, the same answer, may still come until then. -1 when none may. */
    qint64 EarlierTriesOwedUntilUs(const QByteArray& request, int replyLength, qint64 nowUs);
    /** How long the line must be quiet before `next` goes out. */
    int QuietBeforeMs(const QByteArray& next);
    /** At least this long, once late answers came while waiting: those queued behind them come
     *  as far apart. */
    int QuietAtLeastMs() const { return lateQuietMs; }
    /** The waits before a request are over; `owedWaitUs` of them for owed answers. */
    void Settled(qint64 owedWaitUs = 0);
    /** A reopened line carries nothing of the old one. */
    void LineReopened() { settleMs = 0; }
    /** `request`, expecting `replyLength` bytes, started to go out at `sendUs`. */
    void Sending(qint64 sendUs, int station, const QByteArray& request, int replyLength);
    /** The exchange ended: `replied` some bytes came, `complete` a whole reply. */
    void Exchanged(const QByteArray& request, bool replied, bool complete);
    /** Whether the whole reply that began at `atUs` may be taken as the answer to `request`;
     *  call before Came. */
    bool Trusts(const QByteArray& request, int replyLength, qint64 atUs);
    /** A whole frame came as the answer to the request of `requestBytes` sent at `sendUs`,
     *  trusted or not; `withheld`: it was not handed to the driver. */
    void Came(const QByteArray& frame, qint64 firstUs, bool withheld, int requestBytes,
              qint64 sendUs);
    /** A whole frame that is no answer. */
    void OnStrayFrame(const StrayFrame& frame);

    /** The driver's verdict on the exchange: the request of `requestBytes` to `station`, sent
     *  at `sendUs`; its answer's first byte at `firstByteUs` (-1 none). */
    void Weigh(int station, int requestBytes, bool answered, bool accepted, qint64 sendUs,
               qint64 firstByteUs);

    /** Whether some station answered later than the accepted turnaround. */
    bool TooSlow() const { return !slowStations.isEmpty(); }

    // A peer that streams frames sends billions in a long run.
    struct Counts {
        qint64 tooSoon = 0;  ///< whole frames before the request could have been answered
        qint64 quiet = 0;    ///< in the quiet wait after a request without an answer
        qint64 after = 0;    ///< after an answer, before the next request
        qint64 withheld = 0; ///< answers not trusted: another request's may still have been owed
        int waits = 0;       ///< waits before a request for the answers owed
        qint64 waitedUs = 0;
    };
    const Counts& Counted() const { return counts; }
    /** The summary's "late answers: ..." line, empty when nothing came late. */
    QString SummaryLine() const;
    /** "station 1 answers later than 500 ms: raise --timeout-max-ms", empty when none does. */
    QString TooSlowLine() const;
    QJsonObject Report() const;

  private:
    /** A whole frame of `shape` came at `firstUs`; `prompt`: as soon as the station answers
     *  the request just sent. */
    OwedAnswers::Came Answered(const QByteArray& frame, const ReplyShape& shape, qint64 firstUs,
                               bool prompt);
    void SeenLate(qint64 sentUs, qint64 firstByteUs, qint64 afterUs, qint64 oldestUs);

    TimeoutPolicy& policy;
    int interByteMs;
    Notice notice;
    OwedAnswers owed;
    std::map<int, int> slowInARow; ///< per station: frames that can only be very late answers
    QSet<int> slowStations;        ///< those found answering later than it
    // The quiet wait before the next request.
    int settleMs = 0;
    bool settleWindow = false;           ///< the next wait is for the whole quiet window
    bool backlogQuiet = false;           ///< and must be: more in-order answers may be on the way
    int lateQuietMs = 0;                 ///< the quiet that a late answer seen since asks for
    QByteArray unanswered;               ///< the last frame sent that got nothing back
    bool resend = false;                 ///< this request is that frame again, to a silent station
    std::map<qint64, int> stationSentAt; ///< the station of each recent request, by send time
    int lastStation = 0;
    qint64 staleFirstUs = -1;         ///< when the exchange's last whole too-soon frame began
    QVector<qint64> unansweredSentUs; ///< requests without an answer since the last, oldest first
    Counts counts;
};

} // namespace quorlin::host

#endif
