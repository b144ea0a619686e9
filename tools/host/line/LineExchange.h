#ifndef QUORLIN_HOST_LINE_LINEEXCHANGE_H
#define QUORLIN_HOST_LINE_LINEEXCHANGE_H

#include "tools/host/line/Line.h"
#include "tools/host/line/ReplyCollector.h"
#include "tools/host/timing/LateAnswerGuard.h"
#include "tools/host/timing/TimeoutPolicy.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace quorlin::host {

/** What one request and its wait came to. Times in microseconds of the run's clock. */
struct ExchangeResult {
    bool sent = false;         ///< the request went out
    bool interrupted = false;  ///< a stop request ended it: neither answered nor failed
    QByteArray reply;          ///< what came as its answer, possibly nothing or a part
    bool complete = false;     ///< a whole frame
    qint64 sendUs = -1;        ///< when the request started to go out
    qint64 sentMs = -1;        ///< when it had left, in ms
    qint64 firstByteUs = -1;   ///< when the answer's first byte came
    qint64 answerAfterUs = -1; ///< when the frame before the answer on the line ended
    QByteArray afterAnswer;    ///< what came after the answer in the same read
    qint64 afterAnswerUs = -1;
};

/** How the exchange was set up: the options that shape the wait and what it shows. */
struct ExchangeSettings {
    int interByteMs = 50;
    bool localEcho = false;
    bool trace = false;
};

/** The host's side of the line: sends a request, waits for its answer as the timeouts say,
 *  collects it and the bytes around it, and reopens a line that was lost. Bytes that are no
 *  answer (too soon, in the quiet wait, after the answer) are framed here and each whole frame
 *  goes to the late-answer guard, which judges it; the rules live there and in the timeouts,
 *  the waiting and the bytes here. */
class LineExchange {
  public:
    using Say = std::function<void(const QString&)>;

    /** `event`: messages for the user (line lost, back); `trace`: --trace lines. */
    LineExchange(Line& line, const QElapsedTimer& clock, LateAnswerGuard& guard,
                 TimeoutPolicy& timeouts, const ExchangeSettings& settings, Say event, Say trace);

    /** Sends `request` to `station` once the line is quiet and waits for `replyLength` bytes.
     *  `lastTry`: the driver gives the request up if this one goes unanswered, so it waits as
     *  long as an earlier try's answer may still come. */
    ExchangeResult Run(const QByteArray& request, int station, int replyLength,
                       bool lastTry = false);
    /** Weighs what came after the answer of `result` as stray bytes. */
    void TakeAfterAnswer(const ExchangeResult& result);
    /** Tries to reopen a lost line when it is time to. */
    void MaybeReopen();
    /** Waits `ms`, in slices, so that a stop request is heard at once. */
    void Pause(int ms) const;

    bool LineUp() const { return line.IsOpen(); }
    /** When the line went down, -1 while it is up; until Finish. */
    qint64 DownSinceMs() const { return lineLostAtMs; }
    /** The waits between requests end by `ms` of the run's clock, when the run is to end. */
    void EndWaitsBy(qint64 ms) { endMs = ms; }
    /** Ends the run's outage time, if the line is down. */
    void Finish();
    /** The summary's line about outages, empty when there was none. */
    QString SummaryLine() const;
    void Report(QJsonObject& report) const;

  private:
    qint64 NowMs() const { return clock.elapsed(); }
    qint64 NowUs() const { return clock.nsecsElapsed() / 1000; }
    bool RunOver() const { return endMs >= 0 && NowMs() >= endMs; }
    void Settle(const QByteArray& next, int replyLength);
    /** Watches the line while another request's answer of `next`'s shape may still come;
     *  returns how long. */
    qint64 WaitForOwed(const QByteArray& next, int replyLength);
    void Quiet(int quietMs);
    bool Wait(const QByteArray& request, int station, int replyLength, qint64 firstByteByUs,
              ExchangeResult& r);
    /** Takes bytes that may be the answer, received at `at`. */
    void Collect(const QByteArray& answer, qint64 at, const QByteArray& request, int replyLength,
                 ExchangeResult& r);
    /** The line returned the request sent: said once, unless --local-echo expects it. */
    void EchoSeen();
    /** Throws away what the line holds before a request. */
    void DiscardHeld();
    /** Whether a whole reply `frame` has the station, command and length of `request`'s. */
    static bool ShapedAsAnswer(const QByteArray& frame, const QByteArray& request, int replyLength);
    /** The collected frame, another request's answer, and what followed it in the same read. */
    void TakeOtherFrame(qint64 firstUs, qint64 atUs);
    /** Takes bytes received before the answer began; returns the part that may be it. */
    QByteArray BeforeAnswer(const QByteArray& bytes, qint64 atUs, qint64 tooSoonUntilUs);
    /** A frame that is no answer has begun with `begun`; the rest will follow. */
    void BeginStray(const QByteArray& begun, qint64 firstUs);
    /** Bytes that are no answer: counted, and each whole frame among them weighed. */
    void TakeStray(const QByteArray& bytes, qint64 atUs, Stray where);
    void StrayFrameEnded(Stray where, qint64 endUs);
    void LineLost();
    /** What the far end said as it closed the line, quoted, printable, fit to a line. */
    QString ClosingTextLine(const QByteArray& text) const;
    void NotSent(const QByteArray& request, const char* why);

    Line& line;
    const QElapsedTimer& clock;
    LateAnswerGuard& guard;
    TimeoutPolicy& timeouts;
    ExchangeSettings settings;
    Say event, trace;
    ReplyCollector collector;
    ReplyCollector stray; ///< a frame that is no answer, as it comes in
    bool strayStarted = false;
    qint64 strayFirstUs = -1;
    qint64 lineFreeUs = -1; ///< when the latest whole frame from the line ended
    ReopenPolicy reopen;
    QByteArray said; ///< the far end's closing text, once told
    qint64 lineLostAtMs = -1;
    int outages = 0;
    qint64 outageMs = 0;
    qint64 lateBytes = 0;   ///< bytes discarded because they came outside any reply
    QByteArray sentRequest; ///< the latest request sent, whose echo is no frame of the PLC's
    bool echoSaid = false;
    qint64 endMs = -1;
};

} // namespace quorlin::host

#endif
