#ifndef QUORLIN_HOST_POLL_RUNSTATISTICS_H
#define QUORLIN_HOST_POLL_RUNSTATISTICS_H

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace quorlin::host {

/** Exit statuses of a polling run. */
enum ExitStatus {
    kExitDone = 0,       ///< every station answered and every write was done
    kExitNoAnswer = 1,   ///< the PLC never answered
    kExitUsage = 2,      ///< bad options, screen or driver, a line that cannot be opened
    kExitIncomplete = 3, ///< a station never answered or too late, or a write was not done
};

/** How a run ended, for the exit status and the summary: what the table and the line were
 *  left at. Times in ms of the run. */
struct RunEnd {
    qint64 nowMs = 0;
    /** A stop request (a signal, q in the live view) ended it before its scans or duration. */
    bool interrupted = false;
    /** Every write was done and no station answered later than accepted. */
    bool complete = true;
    qint64 lineDownSinceMs = -1; ///< the line was down at the end, since then; -1: it was up
    /** Rows of the screen no reply covered, "D100" ("D100@2" with several stations); of an
     *  interrupted run only those whose read was given up: the others may not have been asked. */
    QStringList neverRead;
    /** Per station of the screen, when a reply last covered one of its rows; -1: never. */
    QMap<int, qint64> newestValueMs;
};

/** What the run counts: frames, the driver's verdicts, scans, the frame rate, and each station's
 *  first and latest answers, so that a dead station is named at once and the exit status says
 *  whether every station answered and whether the values the run ended with are the PLC's of
 *  now. Fed the driver's DataCom results; no clock of its own (times are given). */
class RunStatistics {
  public:
    /** `blocks`: the cyclic read list's length, one scan. */
    void SetBlocks(int blocks) { this->blocks = blocks; }
    /** The line is a TCP serial server: what to check is the server, not baud and parity. */
    void SetTcpLine(bool tcp) { tcpLine = tcp; }
    /** A station of the screen, whose first answer is awaited. */
    void Watch(int station) { stations[station]; }
    bool NeverAnswered(int station) const;

    /** A request went out. */
    void Sent();
    /** DataCom's `code` for a frame; `cyclic`: of the screen's read list. */
    void Account(int code, bool cyclic, qint64 nowMs);
    /** What DataCom's `code` says about `station`'s first and latest answers; `crossed`: the
     *  frame crossed the line (sent at `sentMs`), `silent`: nothing came back. Returns a
     *  message for the user, empty when there is nothing to say. */
    QString NoteAnswer(int station, int code, bool crossed, bool silent, qint64 sentMs,
                       qint64 nowMs);
    /** The frame rate over the last second; call once a turn. */
    void Tick(qint64 nowMs);

    /** Whether every station tried answered, and every write was done (`complete`): the exit
     *  status as far as the stations and writes go. */
    int Exit(bool complete) const;
    /** The run's exit status: as Exit(end.complete), but 3 when the values it ended with are
     *  stale (the line or a station lost) or a row was never read, and 1 when then no row was
     *  read at all. A run stopped before any try had its outcome ends as asked. */
    int Exit(const RunEnd& end) const;
    /** The summary's lines about the end: "interrupted after 2 scans", "stale: line lost at
     *  2.1 s, values 3.9 s old", "never read: D100, D101 (+5 more)", "not tried: station 4";
     *  none for a run that ended as asked with every value fresh. */
    QStringList EndLines(const RunEnd& end) const;
    /** The run has ended so: the report says how ("interrupted", "stale", "neverRead"). */
    void Ended(const RunEnd& how) { end = how; }

    int Scans() const { return scans; }
    qint64 LastScanMs() const { return lastScanMs; }
    double FramesPerSecond() const { return framesPerSecond; }
    int Retries() const { return retries; }
    int GiveUps() const { return giveUps.all; }
    int Accepted() const { return accepted; }
    int FramesSent() const { return framesSent; }

    /** "summary: 10.0 s on LINE: ..." */
    QString SummaryLine(qint64 nowMs, const QString& line) const;
    /** Which stations were tried and never answered; empty when all did. */
    QString SilentLine() const;
    void Report(QJsonObject& report) const;

  private:
    struct StationAnswers {
        bool answered = false;
        bool named = false;  ///< its "no reply" message was given
        int tries = 0;       ///< frames sent to it before its first accepted reply
        int silentTries = 0; ///< of them, those that got nothing back
        qint64 firstTryMs = -1;
        qint64 lastAnswerMs = -1; ///< its latest accepted reply
        int giveUpsSince = 0;     ///< items given up since then
        qint64 lostAtMs = -1;     ///< the first of them
    };
    struct GiveUpKinds {
        int all = 0, badFrame = 0, noReply = 0, length = 0;
    };
    QString Named(int station, const StationAnswers& f, qint64 nowMs) const;
    void ScanEnded(qint64 nowMs);
    /** Stations that answered once and no more: each "station 2 lost at 3.4 s". */
    QList<int> LostStations(qint64 nowMs) const;
    QStringList StaleLines(const RunEnd& end) const;

    int blocks = 1;
    bool tcpLine = false;
    int framesSent = 0, accepted = 0, retries = 0;
    GiveUpKinds giveUps;
    int cyclicFinished = 0;
    int scans = 0;
    qint64 scanStartMs = 0, firstScanMs = -1, lastScanMs = -1, lastScanEndMs = -1;
    QVector<int> scanMs; ///< each scan's time after the first
    qint64 rateWindowMs = 0;
    int rateWindowFrames = 0;
    double framesPerSecond = 0;
    QMap<int, StationAnswers> stations; ///< per station of the screen
    std::optional<RunEnd> end;
};

} // namespace quorlin::host

#endif
