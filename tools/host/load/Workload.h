#ifndef QUORLIN_HOST_LOAD_WORKLOAD_H
#define QUORLIN_HOST_LOAD_WORKLOAD_H

#include "tools/host/loader/DriverLoader.h"
#include "tools/host/poll/RunConsumer.h"
#include "tools/host/poll/WriteTracker.h"
#include "tools/host/screen/ScreenFile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <random>

namespace quorlin::host {

/** What --workload, --seed and --journal set. */
struct WorkloadSettings {
    double rate = 0; ///< write calls per second; 0: no workload
    quint32 seed = 1;
    QString journal; ///< empty: no journal
};

/** The workload's options, for the host's parser. */
class WorkloadOptions {
  public:
    WorkloadOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** False with a one-line message when a value is out of range. */
    bool Read(const QCommandLineParser& parser, WorkloadSettings& settings, QString& message) const;

  private:
    QCommandLineOption rate, seed, journal;
};

/** The resident set of this process in KiB (VmRSS), -1 where the system does not say. */
qint64 ResidentKib();

/** A random stream of host writes on the writable variables of the screen (Y, M, S points, R, D,
 *  F, TR, CR and DRC registers, on every station the screen names), issued at a set rate from a
 *  seed while the poll loop runs. Each write call and each callback that answers one goes to the
 *  journal as one JSON line, in the order they happen, so that a checker can hold the outcomes
 *  against the PLC's memory; nothing of them is kept here once answered, so a long run costs no
 *  memory. The resident set size goes to the journal every second. */
class Workload : public RunConsumer {
  public:
    using Say = std::function<void(const QString&)>;
    /** `calls`: the host's numbering of write calls, shared with its own writes; `say`: where
     *  its progress goes. */
    Workload(const DriverApi& api, const WorkloadSettings& settings, const QList<ScreenVar>& vars,
             WriteCalls& calls, Say say);
    ~Workload() override;

    /** Opens the journal; false with a one-line message when the run cannot have a workload. */
    bool Open(int runMode, QString& error);
    /** Issues the writes that are due. */
    void Turn(qint64 nowMs) override;
    /** A callback that none of the host's own writes claims: all of them are journalled. */
    bool TakeCallback(const Callback& c, qint64 nowMs) override;
    /** Called once the run has otherwise ended: stops issuing and says whether every write has
     *  its outcome and the screen has been read twice over since (or the wait ran out). */
    bool Drained(qint64 nowMs, int scans) override;
    /** The report's "workload". */
    void Report(QJsonObject& report) const override;

  private:
    struct Target {
        QString type;
        int typedAddress, address, count, station;
        int width; ///< 1, 16 or 32 bits
    };
    quint32 Below(quint32 n) { return n == 0 ? 0 : quint32(generator()) % n; }
    void Issue(qint64 nowMs);
    void Journal(const QJsonObject& line);
    void SampleMemory(qint64 nowMs);
    void End(qint64 nowMs, bool drained);
    QString Progress() const;

    const DriverApi& api;
    WorkloadSettings settings;
    WriteCalls& calls;
    Say say;
    QList<Target> targets;
    std::mt19937 generator;
    QFile journal;
    QMap<int, int> pendingCalls; ///< the driver's number of a call -> its place in the stream
    qint64 startMs = -1, stopMs = -1;
    qint64 nextSampleMs = 0, nextProgressMs = 0;
    int drainedAtScan = -1;
    bool ended = false;
    int issued = 0, done = 0, givenUp = 0, refused = 0, dropped = 0, unexpected = 0;
    qint64 residentFirstKib = -1, residentLastKib = -1, residentMaxKib = -1;
};

} // namespace quorlin::host

#endif
