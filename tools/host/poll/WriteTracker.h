#ifndef QUORLIN_HOST_POLL_WRITETRACKER_H
#define QUORLIN_HOST_POLL_WRITETRACKER_H

#include "tools/host/loader/DriverLoader.h"
#include "tools/host/poll/RunConsumer.h"
#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ScreenTable.h"

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <utility>

namespace quorlin::host {

/** The driver's numbering of write calls: it numbers the SetRegisterData calls it takes 1, 2,
 *  3, ... (the hostSubTag of their callbacks); a call it refuses (result 0) or turns away whole
 *  at the write list's limit (QUORLIN_LIST_LIMIT) takes no number. Every writer of the host
 *  counts through the one instance, so that each callback finds its call. */
class WriteCalls {
  public:
    enum class Outcome { Refused, ListFull, Queued };
    struct Call {
        Outcome outcome;
        int subTag; ///< the driver's number, 0 unless queued
    };
    /** What a SetRegisterData call that returned `result` became, in run mode 2. */
    Call Take(int result);

  private:
    int numbered = 0;
};

/** What became of one write. */
struct WriteState {
    HostWrite write;
    enum Phase { Waiting, Pending, Done, GivenUp, NotQueued, ImageOnly } phase = Waiting;
    int subTag = 0; ///< the driver's number for the call, 0 when none
    int status = 0; ///< the callback's status, 0 before it came
    qint64 queuedMs = -1, finishedMs = -1;
};

/** The host's own writes (--write, and those typed in the live view): when they go to the
 *  driver, what the driver said of each, the marks beside their rows, and the callbacks that
 *  answer them. */
class WriteTracker {
  public:
    using Say = std::function<void(const QString&)>;
    /** The callback tag the host registers; the driver's callbacks carry it. */
    static constexpr int kCallbackTag = 1;

    WriteTracker(const DriverApi& api, WriteCalls& calls, ScreenTable& table, int runMode,
                 Say event);

    /** The --write options, queued once the first scan is done and `writeAfterMs` has passed. */
    void Add(const QList<HostWrite>& writes);
    void MaybeQueue(int scans, qint64 nowMs, qint64 writeAfterMs);
    /** A typed write, queued at once; returns its id for the outcome hook. */
    int AddTyped(const HostWrite& write, qint64 nowMs);
    /** Told each write's outcome once the driver gave it, with the id AddTyped returned. */
    void OnOutcome(std::function<void(int, const QString&)> hook) { outcome = std::move(hook); }

    /** Whether the call numbered `subTag` is one of these writes. */
    bool Owns(int subTag) const { return writeOfSubTag.contains(subTag); }
    /** Takes the callback of one of these writes; false when it is none of theirs. */
    bool Finish(const Callback& c, qint64 nowMs);

    bool Empty() const { return writes.isEmpty(); }
    /** Every write was queued and none is waiting for its callback. */
    bool Settled() const;
    /** Every write was done (or, in a run mode that sends nothing, stored). */
    bool AllDone() const;
    QStringList SummaryLines() const;
    QJsonArray Report() const;

  private:
    void Issue(int index, qint64 nowMs);
    void Refused(int index, const char* mark, const QString& text, const char* why);

    const DriverApi& api;
    WriteCalls& calls;
    ScreenTable& table;
    int runMode;
    Say event;
    QVector<WriteState> writes;
    bool queued = false;
    QMap<int, int> writeOfSubTag;
    std::function<void(int, const QString&)> outcome;
};

} // namespace quorlin::host

#endif
