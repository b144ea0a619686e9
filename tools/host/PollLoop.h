#ifndef QUORLIN_HOST_POLLLOOP_H
#define QUORLIN_HOST_POLLLOOP_H

#include "Demotion.h"
#include "Display.h"
#include "DriverLoader.h"
#include "HostOptions.h"
#include "HostWrite.h"
#include "Line.h"
#include "ReplyCollector.h"
#include "ScreenFile.h"
#include "Workload.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QVector>

#include <csignal>
#include <memory>

namespace quorlin::host {

/** What became of one --write. */
struct WriteState {
    HostWrite write;
    enum Phase { Waiting, Pending, Done, GivenUp, NotQueued, Dropped, ImageOnly } phase = Waiting;
    int subTag = 0; ///< the driver's number for the call, 0 when none
    int status = 0; ///< the callback's status, 0 before it came
    qint64 queuedMs = -1, finishedMs = -1;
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
    int outages = 0;
    qint64 outageMs = 0;
    int lateBytes = 0; ///< bytes discarded because they came outside any reply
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
    /** Parses and queues a write typed while the run goes on ("D100=5", "M12=1@3"); empty
     *  when it was queued (its outcome comes as events), else what is wrong with it. */
    QString TypedWrite(const QString& text);

  private:
    qint64 Now() const { return clock.elapsed(); }
    QByteArray Exchange(const QByteArray& request, int replyLength);
    void Settle();
    void LineLost();
    void MaybeReopen();
    void MaybeQueueWrites();
    void IssueWrite(int index);
    void Account(const QByteArray& request, int access, int code);
    void TraceReply(const QByteArray& request, const QByteArray& reply, int code, qint64 tookMs);
    void HandleCallbacks();
    void ReadValues();
    Status CurrentStatus() const;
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
    QVector<QVector<int>> rowsOfVar; ///< per variable, its rows (duplicates share rows)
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
    qint64 sentMs = 0; ///< when the last request left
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
