#ifndef QUORLIN_HOST_POLL_DEMOTION_H
#define QUORLIN_HOST_POLL_DEMOTION_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace quorlin::host {

/** --demote-after N, --demote-for S. */
struct DemotionSettings {
    int after = 0;    ///< give-ups in a row that take a station off scan; 0: never
    double forS = 30; ///< seconds off scan before a trial
};

class DemotionOptions {
  public:
    DemotionOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** False with a one-line message when a value is out of range. */
    bool Read(const QCommandLineParser& parser, DemotionSettings& settings, QString& message) const;

  private:
    QCommandLineOption after, forS;
};

/** Takes a station that keeps failing off scan for a while, so that a dead PLC on a multi-drop
 *  line does not cost every scan its reply timeouts. The driver is not told: while a station is
 *  off scan the host does not transmit its frames and hands DataCom an empty reply at once, and
 *  the driver gives the items up as it always does. When the time is over, the station's next
 *  frame goes out as a trial: an accepted reply brings it back, anything else sends it off scan
 *  again. */
class Demotion {
  public:
    enum State { OnScan, OffScan, Trial };

    struct Station {
        int number = 0;
        State state = OnScan;
        int giveUpsInARow = 0; ///< on a working line, since its last accepted reply
        qint64 backAtMs = 0;   ///< off scan: when the trial is due
        qint64 offSinceMs = 0; ///< off scan or on trial: since when
        qint64 offScanMs = 0;  ///< time off scan in earlier periods
        int demotions = 0;
        int trials = 0;
        int framesNotSent = 0;
    };

    /** `after` give-ups in a row take a station off scan for `forMs`; 0 turns demotion off. */
    Demotion(int after = 0, qint64 forMs = 30000) : after(after), forMs(forMs) {}
    explicit Demotion(const DemotionSettings& s) : Demotion(s.after, qint64(s.forS * 1000)) {}
    bool Enabled() const { return after > 0; }

    /** Makes a station known before its first frame, so that the loop does not rest while a
     *  station that has not been polled yet may still answer. */
    void Watch(int station);
    /** Whether a frame for `station` goes on the line now: false while it is off scan. The first
     *  frame after its time off scan is its trial. */
    bool ShouldSend(int station, qint64 nowMs);
    /** DataCom's result for a frame for `station`. `crossed`: the frame went out on a working
     *  line; a give-up while the line is down is not the station's doing. Returns an event for
     *  the display, or empty. */
    QString Record(int station, int code, bool crossed, qint64 nowMs);
    /** How long the loop may rest after a frame that was not sent: 0 unless every known station
     *  is off scan, then until the first trial is due, at most 100 ms. */
    int IdleMs(qint64 nowMs) const;

    /** "1 on, 2 on, 3 off 28 s" for the status line; empty when demotion is off. */
    QString StatusText(qint64 nowMs) const;
    /** Each station's state for the summary; empty when demotion is off. */
    QStringList SummaryLines(qint64 nowMs) const;
    /** The same for the report. */
    QJsonArray Report(qint64 nowMs) const;
    /** The station's record, or null when it never had a frame and was not watched. */
    const Station* Find(int station) const;

  private:
    Station& Get(int station);
    void TakeOff(Station& s, qint64 nowMs);
    qint64 OffMs(const Station& s, qint64 nowMs) const;

    int after;
    qint64 forMs;
    QMap<int, Station> stations;
};

/** "on scan", "off scan", "trial". */
QString StateText(Demotion::State state);

} // namespace quorlin::host

#endif
