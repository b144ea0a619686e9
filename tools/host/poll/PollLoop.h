#ifndef QUORLIN_HOST_POLL_POLLLOOP_H
#define QUORLIN_HOST_POLL_POLLLOOP_H

#include "tools/host/poll/Demotion.h"
#include "tools/host/view/Display.h"
#include "tools/host/loader/DriverLoader.h"
#include "tools/host/app/HostOptions.h"
#include "tools/host/screen/HostWrite.h"
#include "tools/host/line/Line.h"
#include "tools/host/line/ReplyCollector.h"
#include "tools/host/timing/LearnedTimeout.h"
#include "tools/host/timing/ReplyTiming.h"
#include "tools/host/screen/ScreenFile.h"
#include "tools/host/load/Workload.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QMultiHash>
#include <QVector>

#include <csignal>
#include <map>
#include <memory>

namespace quorlin::host {

/** What became of one --write. */
struct WriteState {
    HostWrite write;
    enum Phase { Waiting, Pending, Done, GivenUp, NotQueued, ImageOnly } phase = Waiting;
    int subTag = 0; ///< the driver's number for the call, 0 when none
    int status = 0; ///< the callback's status, 0 before it came
    qint64 queuedMs = -1, finishedMs = -1;
};

/** A station's first answer: how long it kept silent, so that a dead one is named at once. */
struct FirstAnswer {
    bool answered = false;
    bool named = false;  ///< its "no reply" event was given
    int tries = 0;       ///< frames sent to it before its first accepted reply
    int silentTries = 0; ///< of them, those that got nothing back
    qint64 firstTryMs = -1;
};

/** The counters that the summary and the report give. */
struct Counters {
    int framesSent = 0;
    int accepted = 0;
    int retries = 0;
    int giveUps = 0;
    int giveUpsBadFrame = 0, giveUpsNoReply = 0, giveUpsLength = 0;
    int cyclicFinished = 0;
    int scans = 0;
    qint64 lastScanMs = -1;
    qint64 firstScanMs = -1;
    qint64 lastScanEndMs = -1;
    QVector<int> scanMs; ///< each scan's time after the first
    int outages = 0;
    qint64 outageMs = 0;
    int lateBytes = 0; ///< bytes discarded because they came outside any reply
    // Whole frames discarded as late, by where they came.
    int staleFrames = 0; ///< before the request could have been answered
    int quietFrames = 0; ///< in the quiet wait after a request without an answer
    int afterFrames = 0; ///< after an answer, before the next request
    int takenLate = 0;   ///< answers found afterwards to have been late, their blocks read again
    int rereads = 0;     ///< blocks read again for that
};

/** Exit statuses of a polling run. */
enum ExitStatus {
    kExitDone = 0,       ///< every station answered and every write was done
    kExitNoAnswer = 1,   ///< the PLC never answered
    kExitUsage = 2,      ///< bad options, screen or driver, a line that cannot be opened
    kExitIncomplete = 3, ///< some station never answered or some write was not done
};

/** The host's poll loop around the driver: one thread, one frame at a time. */
class PollLoop {
  public:
    PollLoop(const DriverApi& api, Line& line, Display& display, const HostSettings& settings);
    ~PollLoop();

    /** Hands the driver its ComInfo record and callback and builds the read lists. */
    bool Start(const QList<ScreenVar>& vars, const QList<HostWrite>& writes, QString& error);
    /** Polls until the run ends (scans, duration, stop request); returns the exit status. */
    int Run(const volatile std::sig_atomic_t* stopRequested);
    QJsonObject Report() const;
    /** Queues a write typed while the run goes on, "TYPEADDR[@STATION]=VALUE" or
     *  "TYPEADDR=VALUE@STATION" as for --write (e.g. "D100=5", "DRC200=70000", "M12=1@3"). It
     *  goes to the driver at once, through the same path as --write, and its outcome is shown,
     *  marked beside its row, summed up and reported like theirs. Returns empty when it was
     *  queued, else a one-line message naming the text and what is wrong (nothing is queued
     *  then). Call from the poll thread only (e.g. from the display while it is polled), after
     *  Start. */
    QString TypedWrite(const QString& text);

  private:
    qint64 Now() const { return clock.elapsed(); }
    qint64 NowUs() const { return clock.nsecsElapsed() / 1000; }
    bool Stopping() const { return stop && *stop; }
    /** One request and its answer; `interrupted` when a stop request ended it. */
    QByteArray Exchange(const QByteArray& request, int station, int replyLength, bool& interrupted);
    /** Waits for a quiet line before `next` goes out, as the last exchange requires. */
    void Settle(const QByteArray& next);
    /** Where bytes that are no answer came from. */
    enum class Stray { Stale, Quiet, After };
    /** Bytes that are no answer: counted, and a whole frame among them weighed as a late one. */
    void TakeStray(const QByteArray& bytes, qint64 atUs, Stray where);
    void StrayFrame(qint64 firstByteUs, Stray where);
    /** After an exchange: what its outcome says about late answers. */
    void WeighAnswer(const VarItem& source, int station, int requestBytes, bool answered,
                     bool accepted);
    void LookForFollowUp();
    /** A late answer whose first byte came at `firstByteUs` to the request sent at `sentUs`,
     *  the frame before it on the line having ended at `afterUs`; `oldestUs`: the oldest request
     *  it may answer. */
    void SeenLate(qint64 sentUs, qint64 firstByteUs, qint64 afterUs, qint64 oldestUs);
    /** The station's learned timeout (--timeout-ms auto), made on first use. */
    LearnedTimeout& TimeoutOf(int station);
    int NominalBaud() const;
    void ReadAgain(const VarItem& block);
    void LineLost();
    void MaybeReopen();
    void MaybeQueueWrites();
    void Account(const QByteArray& request, int access, bool cyclic, int code);
    void TakeValues(const QByteArray& request);
    void NoteFirstAnswer(int station, int code, bool crossed, bool silent);
    void IssueWrite(int index);
    void MarkWrite(const WriteState& w, const QString& mark);
    int ExitStatus() const;
    void TraceReply(const QByteArray& request, const QByteArray& reply, int code, qint64 tookMs);
    void HandleCallbacks();
    Status CurrentStatus() const;
    /** Each station's timeout and turnarounds: short for the status line, full for the
     *  summary. */
    QString TimeoutText(bool full) const;
    /** How late the PLC answers and what the host does about it. */
    QString LateText() const;
    QJsonObject TimeoutReport() const;
    QStringList Summary() const;
    bool Finished() const;
    void Pause(int ms);

    static void OnCallback(int callbackTag, int hostTag, int hostSubTag, int status);
    static PollLoop* current;
    struct Callback {
        int tag, hostTag, subTag, status;
    };
    QVector<Callback> callbacks;

    const DriverApi& api;
    Line& line;
    Display& display;
    HostSettings settings;
    ComInfo info{};
    QList<ScreenVar> vars;
    QVector<Row> rows;
    QMultiHash<QString, int> rowsOfRegister; ///< "D100@1" -> the rows that show it
    QMap<int, FirstAnswer> firstAnswers;     ///< per station of the screen
    QByteArray unanswered; ///< the last frame sent that got nothing back; empty when answered
    QVector<WriteState> writes;
    bool writesQueued = false;
    int blocks = 0;
    int writeCalls = 0; ///< SetRegisterData calls that the driver numbered
    QMap<int, int> writeOfSubTag;
    ReplyCollector collector;
    ReopenPolicy reopen;
    qint64 nextReopenMs = -1;
    qint64 lineLostAtMs = -1;
    int settleMs = 0;
    bool settleWindow = false; ///< the next settle waits for the whole quiet window
    bool backlogQuiet = false; ///< and must: more in-order answers may be on the way
    int lateQuietMs = 0;       ///< learned: the quiet that a late answer seen since asks for
    qint64 sentMs = 0;         ///< when the last request left
    qint64 sendUs = 0;         ///< when the last request started to go out
    qint64 firstByteUs = -1;   ///< when its answer's first byte came, -1 none
    qint64 staleFirstUs = -1;  ///< when the last whole stale frame of the exchange began
    ReplyTiming timing;
    std::map<int, LearnedTimeout> timeouts; ///< per station, with --timeout-ms auto
    std::map<qint64, int> stationSentAt;  ///< the station of each recent request, by its send time
    std::map<int, qint64> shownTimeoutUs; ///< per station, the wait of its latest exchange
    int lastStation = 0;
    qint64 followUpUs = 0;      ///< learned: how long to look for the answer after a suspect one
    qint64 lineFreeUs = -1;     ///< when the latest whole frame from the line ended
    qint64 answerAfterUs = -1;  ///< that, as it was when the last answer began
    qint64 suspectAfterUs = -1; ///< that, for the first suspect's answer
    ReplyCollector stray;       ///< a frame that is no answer, as it comes in
    bool strayStarted = false;
    qint64 strayFirstUs = -1;
    bool strayFrameSeen = false; ///< a whole stray frame came during the last exchange
    QByteArray afterAnswer;      ///< what came after the answer in the same read
    qint64 afterAnswerUs = 0;
    // Requests without an answer, and answers that followed them: a late answer is taken for
    // the next request's when it lands where a prompt one could, which only the in-order answer
    // after it can reveal.
    QVector<qint64>
        unansweredSentUs;       ///< when requests without an answer since the last one went out
    qint64 chainStartUs = -1;   ///< the oldest of them, for the suspects below
    qint64 firstSuspectUs = -1; ///< when the first suspect's answer came
    QVector<VarItem> suspects;  ///< read blocks answered since; a late answer may fill them
    bool suspectWrite = false;
    int rereadSerial = 0;
    const volatile std::sig_atomic_t* stop = nullptr;
    Counters counters;
    QElapsedTimer clock;
    qint64 nextRefreshMs = 0;
    qint64 scanStartMs = 0;
    qint64 rateWindowMs = 0;
    int rateWindowFrames = 0;
    double framesPerSecond = 0;
    std::unique_ptr<Workload> workload;
    Demotion demotion;
};

} // namespace quorlin::host

#endif
