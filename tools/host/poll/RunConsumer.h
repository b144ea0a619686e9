#ifndef QUORLIN_HOST_POLL_RUNCONSUMER_H
#define QUORLIN_HOST_POLL_RUNCONSUMER_H

#include "tools/host/screen/ScreenTable.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

namespace quorlin::host {

/** The counters of the status line. */
struct Status {
    qint64 elapsedMs = 0;
    int scans = 0;
    double framesPerSecond = 0;
    qint64 scanTimeMs = -1;
    int retries = 0;
    int giveUps = 0;
    int scanDone = 0;
    bool lineUp = true;
    QString stations;      ///< each station's state when stations can be taken off scan
    int scansWanted = 0;   ///< --scans, 0 for none: the status shows how far the run is
    qint64 durationMs = 0; ///< --duration, 0 for none
    QString late;          ///< how late the PLC answers, once it was seen answering late
    QString timeouts;      ///< each station's reply timeout and turnarounds
};

/** A callback the driver gave: HostCallback's arguments. */
struct Callback {
    int tag, hostTag, subTag, status;
};

/** One who follows a polling run: the terminal view, the workload, a gateway. The poll loop
 *  tells every consumer the same, in order, on its own thread; a consumer never reaches into
 *  the loop, so another can be added without touching it. Every call has a default that does
 *  nothing, so a consumer takes only what it needs. */
class RunConsumer {
  public:
    virtual ~RunConsumer() = default;
    /** The run starts: one line that says what is polled. */
    virtual void Started(const QString& banner) { (void)banner; }
    /** A message with a time: a write's outcome, the line going or coming back, a verdict. */
    virtual void Event(const QString& text) { (void)text; }
    /** A --trace line: a frame, decoded, or bytes discarded. */
    virtual void Trace(const QString& text) { (void)text; }
    /** Every turn of the loop, at `nowMs` of the run. */
    virtual void Turn(qint64 nowMs) { (void)nowMs; }
    /** The table and the counters, now and then. */
    virtual void Refresh(const ScreenTable& table, const Status& status) {
        (void)table;
        (void)status;
    }
    /** The run is ending and its summary not yet made: what is owed elsewhere gets its last
     *  moment, so that the summary tells how it went. */
    virtual void Ending() {}
    /** The run has ended: the final table, the counters and the summary's lines. */
    virtual void Finished(const ScreenTable& table, const Status& status,
                          const QStringList& summary) {
        (void)table;
        (void)status;
        (void)summary;
    }
    /** A callback that none of the host's own writes claims; true when it is this one's. */
    virtual bool TakeCallback(const Callback& c, qint64 nowMs) {
        (void)c;
        (void)nowMs;
        return false;
    }
    /** Once the run has otherwise ended: whether this consumer is done too. */
    virtual bool Drained(qint64 nowMs, int scans) {
        (void)nowMs;
        (void)scans;
        return true;
    }
    /** Adds what it has to say to the run's report. */
    virtual void Report(QJsonObject& report) const { (void)report; }
    /** Right after an accepted reply: the `rows` of `table` it covered, with the wall-clock time
     *  (ms since the epoch) the reply was taken. */
    virtual void Values(const ScreenTable& table, const QVector<int>& rows, qint64 epochMs) {
        (void)table;
        (void)rows;
        (void)epochMs;
    }
    /** The host's verdict on a station after each of its frames: answering, or given up on (an
     *  item given up, or off scan); `why` says why it is not answering. */
    virtual void StationState(int station, bool online, const QString& why) {
        (void)station;
        (void)online;
        (void)why;
    }
    /** Lines this consumer adds to the run's summary. */
    virtual QStringList SummaryLines() const { return QStringList(); }
    /** A host write's outcome: `writeId` as TypedWrite gave it; `outcome` "done", "given up",
     *  "not queued" (the driver's write list full) or "refused". */
    virtual void WriteOutcome(int writeId, const QString& outcome) {
        (void)writeId;
        (void)outcome;
    }
};

} // namespace quorlin::host

#endif
