#ifndef QUORLIN_HOST_APP_HOSTOPTIONS_H
#define QUORLIN_HOST_APP_HOSTOPTIONS_H

#include "tools/host/gateway/MqttOptions.h"
#include "tools/host/line/Line.h"
#include "tools/host/load/Workload.h"
#include "tools/host/poll/Demotion.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace quorlin::host {

/** Everything the command line sets. */
struct HostSettings {
    QString screen; ///< a CSV file, "-" for standard input, empty for --read alone
    QStringList reads;
    SerialSettings serial; ///< used when `tcpHost` is empty
    QString tcpHost;
    quint16 tcpPort = 0;
    /** Options given that have no effect on this line, one line each to say so. */
    QStringList notes;
    int station = 1;
    int maxPerRequest = 32;
    int retries = 3;
    int runMode = QUORLIN_RUN_MODE_SEND;
    bool multiStation = false;
    /** auto: each station's timeout is learned, from timeoutMaxMs down, and timeoutMs is not
     *  used; otherwise every exchange waits timeoutMs. */
    bool timeoutAuto = true;
    int timeoutMs = 500;
    int timeoutMaxMs = 500;
    /** The longest wait for one reply, in either mode. */
    int ReplyCeilingMs() const { return timeoutAuto ? timeoutMaxMs : timeoutMs; }
    int interByteMs = 50;
    int interFrameMs = 0;
    bool localEcho = false;
    bool trace = false;
    QStringList writes;
    double writeAfterS = 0;
    int scans = 0;        ///< 0: no limit
    double durationS = 0; ///< 0: no limit
    QString library;
    QString report;
    int refreshMs = 0; ///< 0: the default of the output mode
    WorkloadSettings workload;
    DemotionSettings demotion;
    MqttSettings mqtt;
};

/** The options of a polling run. `plan` takes them too, so that the command line of a run can
 *  be planned as it is. */
struct PollOptions {
    PollOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** Every option of a run but the screen, --read and --library, into `settings`; false with
     *  a one-line message for the first value that is wrong. */
    bool Read(const QCommandLineParser& parser, HostSettings& settings, QString& message) const;
    QCommandLineOption port, baud, parity, dataBits, stopBits, tcp, station, maxPer, retries,
        runMode, multi, timeout, timeoutMax, interByte, interFrame, echo, trace, write, read,
        writeAfter, scans, duration, library, report, refresh;
    WorkloadOptions workload;
    DemotionOptions demotion;
    MqttOptions mqtt;

  private:
    bool ReadLine(const QCommandLineParser& parser, HostSettings& settings, QString& message) const;
    bool ReadTimeout(const QCommandLineParser& parser, HostSettings& settings,
                     QString& message) const;
};

/** --parity, --data-bits and --stop-bits into `serial`; false with a one-line message. */
bool ReadCharacterFormat(const QCommandLineParser& parser, const PollOptions& options,
                         SerialSettings& serial, QString& error);

enum class ParseResult { Run, Exit, Error };

/** Parses the arguments (program name first). Run: `settings` is filled. Exit: help or version
 *  text is in `message`. Error: a one-line reason is in `message`. */
ParseResult ParseOptions(const QStringList& arguments, const QString& defaultLibrary,
                         HostSettings& settings, QString& message);

} // namespace quorlin::host

#endif
