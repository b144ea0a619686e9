#ifndef QUORLIN_HOST_POLL_RUNSTATISTICS_H
#define QUORLIN_HOST_POLL_RUNSTATISTICS_H

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

namespace quorlin::host {

/** Exit statuses of a polling run. */
enum ExitStatus {
    kExitDone = 0,       ///< every station answered and every write was done
    kExitNoAnswer = 1,   ///< the PLC never answered
    kExitUsage = 2,      ///< bad options, screen or driver, a line that cannot be opened
    kExitIncomplete = 3, ///< a station never answered or too late, or a write was not done
};

/** What the run counts: frames, the driver's verdicts, scans, the frame rate, and each station's
 *  first answer, so that a dead station is named at once and the exit status says whether every
 *  station answered. Fed the driver's DataCom results; no clock of its own (times are given). */
class RunStatistics {
  public:
    /** `blocks`: the cyclic read list's length, one scan. */
    void SetBlocks(int blocks) { this->blocks = blocks; }
    /** A station of the screen, whose first answer is awaited. */
    void Watch(int station) { firstAnswers[station]; }
    bool NeverAnswered(int station) const;

    /** A request went out. */
    void Sent();
    /** DataCom's `code` for a frame; `cyclic`: of the screen's read list. */
    void Account(int code, bool cyclic, qint64 nowMs);
    /** What DataCom's `code` says about `station`'s first answer; `crossed`: the frame crossed
     *  the line (sent at `sentMs`), `silent`: nothing came back. Returns a message for the user,
     *  empty when there is nothing to say. */
    QString NoteFirstAnswer(int station, int code, bool crossed, bool silent, qint64 sentMs,
                            qint64 nowMs);
    /** The frame rate over the last second; call once a turn. */
    void Tick(qint64 nowMs);

    /** The run's exit status; `complete`: every write was done and no station answered later
     *  than accepted. */
    int Exit(bool complete) const;

    int Scans() const { return scans; }
    qint64 LastScanMs() const { return lastScanMs; }
    double FramesPerSecond() const { return framesPerSecond; }
    int Retries() const { return retries; }
    int GiveUps() const { return giveUps; }
    int Accepted() const { return accepted; }
    int FramesSent() const { return framesSent; }

    /** "summary: 10.0 s on LINE: ..." */
    QString SummaryLine(qint64 nowMs, const QString& line) const;
    /** Which stations never answered; empty when all did. */
    QString SilentLine() const;
    void Report(QJsonObject& report) const;

  private:
    struct FirstAnswer {
        bool answered = false;
        bool named = false;  ///< its "no reply" message was given
        int tries = 0;       ///< frames sent to it before its first accepted reply
        int silentTries = 0; ///< of them, those that got nothing back
        qint64 firstTryMs = -1;
    };
    QString Named(int station, const FirstAnswer& f, qint64 nowMs) const;
    void ScanEnded(qint64 nowMs);

    int blocks = 1;
    int framesSent = 0, accepted = 0, retries = 0;
    int giveUps = 0, giveUpsBadFrame = 0, giveUpsNoReply = 0, giveUpsLength = 0;
    int cyclicFinished = 0;
    int scans = 0;
    qint64 scanStartMs = 0, firstScanMs = -1, lastScanMs = -1, lastScanEndMs = -1;
    QVector<int> scanMs; ///< each scan's time after the first
    qint64 rateWindowMs = 0;
    int rateWindowFrames = 0;
    double framesPerSecond = 0;
    QMap<int, FirstAnswer> firstAnswers; ///< per station of the screen
};

} // namespace quorlin::host

#endif
