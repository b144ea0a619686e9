#ifndef QUORLIN_HOST_GATEWAY_MQTTOPTIONS_H
#define QUORLIN_HOST_GATEWAY_MQTTOPTIONS_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace quorlin::host {

struct Row;

/** What the --mqtt options set. The password is read from a file or the environment, never
 *  from the command line, and is never printed or reported. */
struct MqttSettings {
    QString url; ///< empty: no gateway
    bool tls = false;
    QString host;
    int port = 1883;
    QString prefix; ///< empty: the default, quorlin/<host name>
    int qos = 1;
    bool retain = true;
    double deadband = 0;
    double maxAgeS = 0; ///< 0: republished only on change
    bool writes = false;
    QStringList writable; ///< rows that commands may write: tags or addresses (D100, D5@2)
    double commandMaxAgeS = 10;
    QString journal; ///< empty: the journal is kept in memory
    qint64 journalBytes = 64LL << 20;
    double journalAgeS = 86400;
    QString caFile, certFile, keyFile;
    bool insecure = false;
    QString user, password;
    QString clientId;
    bool Enabled() const { return !url.isEmpty(); }
};

/** The gateway's options, for the host's parser. */
class MqttOptions {
  public:
    MqttOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** False with a one-line message when a value is wrong, or when --mqtt is given to a
     *  build without the gateway. */
    bool Read(const QCommandLineParser& parser, MqttSettings& settings, QString& message) const;

  private:
    bool ReadUrl(const QCommandLineParser& parser, MqttSettings& s, QString& message) const;
    bool ReadNumbers(const QCommandLineParser& parser, MqttSettings& s, QString& message) const;
    bool ReadSecurity(const QCommandLineParser& parser, MqttSettings& s, QString& message) const;
    QCommandLineOption url, prefix, qos, noRetain, deadband, maxAge, writes, writable,
        commandMaxAge, journal, journalBytes, journalAge, caFile, cert, key, insecure, user,
        passwordFile, clientId;
};

/** Whether an item of --mqtt-writable names `row`: its tag, its address (D100, for any station)
 *  or its address at its station (D100@2). */
bool NamesRow(const QString& item, const Row& row);

/** Whether this build has the gateway (libmosquitto was found). */
bool MqttBuilt();

} // namespace quorlin::host

#endif
