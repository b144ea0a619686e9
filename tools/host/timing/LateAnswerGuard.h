#ifndef QUORLIN_HOST_TIMING_LATEANSWERGUARD_H
#define QUORLIN_HOST_TIMING_LATEANSWERGUARD_H

#include "tools/host/timing/TimeoutPolicy.h"

#include <quorlin/Quorlin.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <functional>
#include <map>

namespace quorlin::host {

/** The hostTag of the blocks read again after a late answer filled them: outside 0..11, so that
 *  the driver's failure codes carry no offset for them. */
constexpr int kReadAgainTag = 12;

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
};

/** What the guard wants done once an answer was weighed and the bytes after it taken. */
enum class AfterAnswer {
    Nothing,
    LookForFollowUp,   ///< watch the line a while: the answer may have been a late one
    ForgetUnlessStray, ///< answered in step: unless a stray frame came, all is accounted for
};

/** Tells a late answer from a prompt one. The protocol's replies name no address, so an answer
 *  that comes after its request was given up looks like the answer to whatever was sent next;
 *  only timing and order can tell them apart. The guard keeps the requests that got no answer
 *  and the answers that followed them (suspects); the PLC answers in order, so a whole frame
 *  after a suspect answer shows that it was the late one, and its block is read again. It
 *  decides the quiet wait before the next request and when to look for a follow-up.
 *  Pure: timestamps in, decisions out; no clock and no line. */
class LateAnswerGuard {
  public:
    /** Hears what the user should be told. */
    using Notice = std::function<void(const QString&)>;
    /** Queues a block read again; returns whether the driver took it. */
    using ReadAgain = std::function<bool(const VarItem&)>;

    LateAnswerGuard(TimeoutPolicy& policy, int interByteMs, Notice notice, ReadAgain readAgain);

    /** A request is about to be sent; `neverAnswered`: its station has not answered yet. */
    void Prepare(const QByteArray& request, bool neverAnswered);
    /** How long the line must be quiet before `next` goes out. */
    int QuietBeforeMs(const QByteArray& next);
    /** At least this long, once late answers came while waiting: those queued behind them come
     *  as far apart. */
    int QuietAtLeastMs() const { return lateQuietMs; }
    /** The quiet wait is over. */
    void Settled();
    /** A reopened line carries nothing of the old one. */
    void LineReopened() { settleMs = 0; }
    /** The request started to go out at `sendUs`. */
    void Sending(qint64 sendUs, int station);
    /** The exchange ended: `replied` some bytes came, `complete` a whole reply. */
    void Exchanged(const QByteArray& request, bool replied, bool complete);
    /** A whole frame that is no answer. */
    void OnStrayFrame(const StrayFrame& frame);

    /** The driver's verdict on the exchange: the request of `requestBytes` for `source` to
     *  `station`, sent at `sendUs`; its answer's first byte at `firstByteUs` (-1 none), the frame
     *  before it on the line having ended at `answerAfterUs`. */
    AfterAnswer Weigh(const VarItem& source, int station, int requestBytes, bool answered,
                      bool accepted, qint64 sendUs, qint64 firstByteUs, qint64 answerAfterUs);
    /** Whether an answer is suspect: the follow-up look goes on while it is. */
    bool Suspecting() const { return !suspects.isEmpty() || suspectWrite; }
    /** How long to look for the in-order answer after a suspect one. */
    qint64 FollowUpUs() const { return policy.FollowUpUs(followUpUs); }
    void ForgetUnlessStray();

    struct Counts {
        int tooSoon = 0;   ///< whole frames before the request could have been answered
        int quiet = 0;     ///< in the quiet wait after a request without an answer
        int after = 0;     ///< after an answer, before the next request
        int takenLate = 0; ///< answers found afterwards to have been late
        int rereads = 0;   ///< blocks read again for that
    };
    const Counts& Counted() const { return counts; }
    /** The summary's "late answers: ..." line, empty when nothing came late. */
    QString SummaryLine() const;
    QJsonObject Report() const;

  private:
    void TakenLate();
    void SeenLate(qint64 sentUs, qint64 firstByteUs, qint64 afterUs, qint64 oldestUs);
    void Queue(const VarItem& block);

    TimeoutPolicy& policy;
    int interByteMs;
    Notice notice;
    ReadAgain readAgain;
    // The quiet wait before the next request.
    int settleMs = 0;
    bool settleWindow = false;           ///< the next wait is for the whole quiet window
    bool backlogQuiet = false;           ///< and must be: more in-order answers may be on the way
    int lateQuietMs = 0;                 ///< the quiet that a late answer seen since asks for
    QByteArray unanswered;               ///< the last frame sent that got nothing back
    bool resend = false;                 ///< this request is that frame again, to a silent station
    std::map<qint64, int> stationSentAt; ///< the station of each recent request, by send time
    int lastStation = 0;
    // The current exchange.
    qint64 staleFirstUs = -1;    ///< when its last whole too-soon frame began
    bool strayFrameSeen = false; ///< a whole stray frame came since it began
    qint64 followUpUs = 0;       ///< learned: how long to look for a follow-up
    // Requests without an answer, and answers that followed them: a late answer is taken for
    // the next request's when it lands where a prompt one could, which only the in-order answer
    // after it can reveal.
    QVector<qint64> unansweredSentUs; ///< when they went out, oldest first
    struct Suspect {
        qint64 chainStartUs = -1; ///< the oldest request without an answer before it
        qint64 firstByteUs = -1;  ///< when its answer came
        qint64 afterUs = -1;      ///< when the frame before that answer ended
    } suspect;
    QVector<VarItem> suspects; ///< read blocks answered since; a late answer may fill them
    bool suspectWrite = false;
    int rereadSerial = 0;
    Counts counts;
};

} // namespace quorlin::host

#endif
