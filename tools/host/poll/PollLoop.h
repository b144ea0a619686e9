#ifndef QUORLIN_HOST_POLL_POLLLOOP_H
#define QUORLIN_HOST_POLL_POLLLOOP_H

#include "tools/host/app/HostOptions.h"
#include "tools/host/line/Line.h"
#include "tools/host/line/LineExchange.h"
#include "tools/host/load/Workload.h"
#include "tools/host/loader/DriverLoader.h"
#include "tools/host/poll/Demotion.h"
#include "tools/host/poll/RunConsumer.h"
#include "tools/host/poll/RunStatistics.h"
#include "tools/host/poll/WriteTracker.h"
#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ScreenFile.h"
#include "tools/host/screen/ScreenTable.h"
#include "tools/host/timing/LateAnswerGuard.h"
#include "tools/host/timing/TimeoutPolicy.h"
#include "tools/host/view/Display.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QVector>

#include <csignal>
#include <memory>
#include <vector>

namespace quorlin::host {

/** The host's poll loop around the driver: one thread, one frame at a time. It wires the parts
 *  that own the rules (the line exchange, the timeouts and the late-answer guard, statistics,
 *  write tracking, the screen table) and tells its consumers what happens. */
class PollLoop {
  public:
    /** `display` is the run's first consumer. */
    PollLoop(const DriverApi& api, Line& line, Display& display, const HostSettings& settings);
    ~PollLoop();

    /** Another consumer of the run, told everything the display is; before Run. It must
     *  outlive the loop. */
    void AddConsumer(RunConsumer& consumer) { consumers.push_back(&consumer); }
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
    /** The same, with the id the consumers' WriteOutcome gives this write; -1 when not queued. */
    QString TypedWrite(const QString& text, int& writeId);

  private:
    qint64 Now() const { return clock.elapsed(); }
    bool Finished() const;
    bool Drained();
    /** One turn of the loop: the driver's next frame, if any, sent and answered. Returns false
     *  when a stop request ended it halfway. */
    bool Turn(int& idle);
    /** The frame exchanged and handed back to the driver; false when a stop ended it. */
    bool Poll(const FrameItem& frame, bool& sent);
    /** What of the exchange's reply the driver is given; `withheld` when a whole frame came that
     *  may be another request's answer. */
    QByteArray Judge(const ExchangeResult& r, const QByteArray& request, int replyLength,
                     bool& withheld);
    void Weigh(const ExchangeResult& r, int station, int requestBytes, int code);
    void HandleCallbacks();
    /** The consumers told the station's state after one of its frames. */
    void Verdict(int station, int code, bool sent, const QString& why);
    void Event(const QString& text);
    void Trace(const QString& text);
    void TraceReply(const QByteArray& request, const QByteArray& reply, int code, qint64 tookMs,
                    bool withheld);
    Status CurrentStatus() const;
    /** How the run ended; before the line's outage is closed. */
    RunEnd EndOfRun() const;
    QStringList Summary(const RunEnd& end) const;

    static void OnCallback(int callbackTag, int hostTag, int hostSubTag, int status);
    static PollLoop* current;
    QVector<Callback> callbacks;

    const DriverApi& api;
    HostSettings settings;
    ComInfo info{};
    std::vector<RunConsumer*> consumers;
    QElapsedTimer clock;
    const volatile std::sig_atomic_t* stop = nullptr;
    std::unique_ptr<TimeoutPolicy> timeouts;
    LateAnswerGuard guard;
    LineExchange exchange;
    RunStatistics statistics;
    WriteCalls calls;
    std::unique_ptr<ScreenTable> table;
    std::unique_ptr<WriteTracker> writes;
    std::unique_ptr<Workload> workload;
    Demotion demotion;
    Line& line;
    int blocks = 0;
    int refreshMs = 1000;
    qint64 nextRefreshMs = 0;
};

} // namespace quorlin::host

#endif
