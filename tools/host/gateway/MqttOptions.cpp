/*
 * Defines the --mqtt command line options and turns the parsed values into an MqttSettings. AddTo
 * registers the options before the command line is parsed; Read then checks the URL, the numbers
 * and the security options in that order and stops at the first problem with a message for the
 * user. The URL goes first because it decides whether TLS is on, which the security checks depend
 * on. When Read returns false the settings may be partly filled and must not be used. NamesRow is
 * the one rule for matching a --mqtt-writable item to a row, at start and for each command.
 */
#include "tools/host/gateway/MqttOptions.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/host/screen/ScreenTable.h"

#include <QFile>

namespace quorlin::host {

using tools::MakeOption;

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

bool Seconds(const QCommandLineParser& p, const QCommandLineOption& o, double& value,
             QString& message) {
    // An option not given leaves `value` as the caller had it. The default in the option's
    // definition is not read here, so the one in MqttSettings has to agree with the help text.
    if (!p.isSet(o)) return true;
    if (tools::ToNumber(p.value(o), 0, 1e7, value)) return true;
    message = L("--%1 \"%2\" is not a number of seconds from 0 to 10000000")
                  .arg(o.names().first(), p.value(o));
    return false;
}

/** The first line of the file, without its line end. */
bool ReadPassword(const QString& path, QString& password, QString& message) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        message = L("cannot read --mqtt-password-file %1: %2; give a readable file")
                      .arg(path, f.errorString());
        return false;
    }
    // Reads at most 4096 bytes, so a longer line is cut. The line end is kept by readLine and
    // removed here, the carriage return too for files with CRLF ends; spaces remain part of the
    // password. An empty file gives an empty password, not an error.
    password = QString::fromUtf8(f.readLine(4096)).remove(QLatin1Char('\n'));
    password.remove(QLatin1Char('\r'));
    return true;
}
} // namespace

// For a row D5 on station 2 tagged speed, the items "speed", "D5" and "D5@2" all match. An address
// without a station matches that address on every station, and case counts.
bool NamesRow(const QString& item, const Row& row) {
    // An empty item would name every row without a tag.
    return !item.isEmpty() && (item == row.tag || item == row.Name() ||
                               item == L("%1@%2").arg(row.Name()).arg(row.station));
}

// Fixed when the program is built. The options exist either way, so that --mqtt can be answered
// with a reason and not as an unknown option.
bool MqttBuilt() {
#ifdef QUORLIN_HAVE_MQTT
    return true;
#else
    return false;
#endif
}

// The deadband is parsed even when it is not given, so its default "0" here is the value in use.
// --mqtt-max-age has no default: without it the setting stays as it was.
MqttOptions::MqttOptions()
    : url(MakeOption("mqtt",
                     "Publish the screen's values to an MQTT broker and take writes from it "
                     "(see docs/mqtt.md).",
                     "mqtt[s]://HOST[:PORT]")),
      prefix(MakeOption("mqtt-prefix", "Topic prefix (default quorlin/<host name>).", "PREFIX")),
      qos(MakeOption("mqtt-qos", "QoS of what is published, 0 or 1 (default 1).", "N", "1")),
      noRetain(MakeOption("mqtt-no-retain", "Publish values unretained (default retained).")),
      deadband(MakeOption("mqtt-deadband",
                          "A number is published when it moved more than this (default 0: any "
                          "change).",
                          "D", "0")),
      maxAge(MakeOption("mqtt-max-age", "Publish every value at least every S seconds.", "S")),
      writes(MakeOption("mqtt-writes", "Take writes from PREFIX/STATION/NAME/set.")),
      writable(MakeOption("mqtt-writable",
                          "The rows that --mqtt-writes may write: tags or addresses, comma-"
                          "separated (e.g. speed,D100,D5@2); repeatable.",
                          "LIST")),
      commandMaxAge(MakeOption("mqtt-command-max-age",
                               "Ignore a command older than S seconds (default 10).", "S", "10")),
      journal(MakeOption("mqtt-journal",
                         "Keep what the broker has not acknowledged in DIR (default: in memory).",
                         "DIR")),
      journalBytes(MakeOption("mqtt-journal-bytes",
                              "The journal's size bound; the oldest go first (default 67108864).",
                              "N", "67108864")),
      journalAge(MakeOption("mqtt-journal-age",
                            "Drop what waited longer than S seconds (default 86400).", "S",
                            "86400")),
      caFile(
          MakeOption("mqtt-cafile", "CA certificates for mqtts (default: the system's).", "FILE")),
      cert(MakeOption("mqtt-cert", "Client certificate for mqtts.", "FILE")),
      key(MakeOption("mqtt-key", "Client certificate's key for mqtts.", "FILE")),
      insecure(MakeOption("mqtt-insecure",
                          "Do not check that the broker's certificate names its host.")),
      user(MakeOption("mqtt-user",
                      "User name; the password is read from --mqtt-password-file or "
                      "QUORLIN_MQTT_PASSWORD.",
                      "NAME")),
      passwordFile(
          MakeOption("mqtt-password-file", "File whose first line is the password.", "FILE")),
      clientId(MakeOption("mqtt-client-id", "Client id (default quorlin-host-<pid>).", "ID")) {}

// An option added to the class must be listed here too, or the parser does not know it and isSet
// stays false.
void MqttOptions::AddTo(QCommandLineParser& p) const {
    tools::AddOptions(p, {&url, &prefix, &qos, &noRetain, &deadband, &maxAge, &writes, &writable,
                          &commandMaxAge, &journal, &journalBytes, &journalAge, &caFile, &cert,
                          &key, &insecure, &user, &passwordFile, &clientId});
}

bool MqttOptions::Read(const QCommandLineParser& p, MqttSettings& s, QString& message) const {
    // Without --mqtt the settings stay untouched and this succeeds, unless one of the listed
    // options shows that a broker was meant.
    if (!p.isSet(url)) {
        for (const QCommandLineOption* o : {&prefix, &writes, &writable, &journal, &user})
            if (p.isSet(*o)) {
                message = L("--%1 needs --mqtt URL").arg(o->names().first());
                return false;
            }
        return true;
    }
    // Tested only once --mqtt is given, so a build without MQTT support runs normally otherwise.
    if (!MqttBuilt()) {
        message = L("--mqtt: this build has no MQTT support; build with libmosquitto-dev "
                    "installed (cmake -DQUORLIN_MQTT=ON)");
        return false;
    }
    if (!ReadUrl(p, s, message) || !ReadNumbers(p, s, message) || !ReadSecurity(p, s, message))
        return false;
    s.prefix = p.value(prefix);
    s.retain = !p.isSet(noRetain);
    s.writes = p.isSet(writes);
    // The option may be repeated and the lists add up. "speed, D100,,D5@2" gives speed, D100 and
    // D5@2: blanks around an item and empty items are dropped.
    for (const QString& list : p.values(writable))
        for (const QString& item : list.split(QLatin1Char(',')))
            if (!item.trimmed().isEmpty()) s.writable << item.trimmed();
    // The reverse is accepted: --mqtt-writes with no list starts, and commands for the screen's
    // rows are answered "not allowed".
    if (!s.writable.isEmpty() && !s.writes) {
        message = L("--mqtt-writable names rows for --mqtt-writes; add --mqtt-writes");
        return false;
    }
    s.journal = p.value(journal);
    s.clientId = p.value(clientId);
    return true;
}

bool MqttOptions::ReadUrl(const QCommandLineParser& p, MqttSettings& s, QString& message) const {
    const QString text = p.value(url);
    QString rest;
    if (text.startsWith(QLatin1String("mqtt://"), Qt::CaseInsensitive)) {
        rest = text.mid(7);
    } else if (text.startsWith(QLatin1String("mqtts://"), Qt::CaseInsensitive)) {
        rest = text.mid(8);
        s.tls = true;
        s.port = 8883;
    } else {
        message = L("--mqtt \"%1\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").arg(text);
        return false;
    }
    // The URL is printed and seen by every user of the machine: no credentials in it, and not
    // repeated in the message.
    if (rest.contains(QLatin1Char('@'))) {
        message = L("--mqtt: no user or password in the URL; give --mqtt-user and the password "
                    "in --mqtt-password-file or QUORLIN_MQTT_PASSWORD");
        return false;
    }
    if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    // Where the port begins: -1 means no port, and -2 is set below for an address whose brackets
    // are missing or misplaced.
    int colon = rest.lastIndexOf(QLatin1Char(':'));
    if (rest.startsWith(QLatin1Char('['))) {
        // In "[::1]:1883" the bracket closes at 4 and the last colon is at 5, right behind it, so
        // the host is ::1 and the port 1883. In "[::1]" the last colon belongs to the address, so
        // it is reset to -1. Anything else after the bracket, or no closing one, is turned down.
        const int close = rest.indexOf(QLatin1Char(']'));
        s.host = rest.mid(1, close - 1);
        if (close < 0 || (close + 1 < rest.size() && colon != close + 1))
            colon = -2;
        else if (close + 1 == rest.size())
            colon = -1;
    } else {
        s.host = colon < 0 ? rest : rest.left(colon);
        // A colon left in the host means an address without brackets: "::1:1883" could be split in
        // more than one way.
        if (s.host.contains(QLatin1Char(':'))) colon = -2;
    }
    if (colon == -2) {
        message =
            L("--mqtt \"%1\": an IPv6 address goes in brackets, e.g. mqtt://[::1]:1883").arg(text);
        return false;
    }
    if (colon >= 0 && !tools::ToInt(rest.mid(colon + 1), 1, 65535, s.port)) {
        message = L("--mqtt \"%1\": the port is not a number from 1 to 65535").arg(text);
        return false;
    }
    if (s.host.isEmpty() || s.host.contains(QLatin1Char('/'))) {
        message = L("--mqtt \"%1\" names no host; give e.g. mqtt://localhost:1883").arg(text);
        return false;
    }
    // Stored last, so the URL is set only when all of it was accepted.
    s.url = text;
    return true;
}

bool MqttOptions::ReadNumbers(const QCommandLineParser& p, MqttSettings& s,
                              QString& message) const {
    if (!tools::IntOption(p, qos, 0, 1, s.qos, message)) return false;
    if (!tools::ToNumber(p.value(deadband), 0, 1e12, s.deadband)) {
        message = L("--mqtt-deadband \"%1\" is not a number of 0 or more").arg(p.value(deadband));
        return false;
    }
    qint64 bytes = 0;
    // From 4 KiB up to 2 to the 40th bytes, which is 1 TiB.
    if (!tools::IntOption(p, journalBytes, 4096, 1LL << 40, bytes, message)) return false;
    s.journalBytes = bytes;
    // Stops at the first bad value, so the message names that option and is not overwritten by a
    // later one.
    return Seconds(p, maxAge, s.maxAgeS, message) &&
           Seconds(p, commandMaxAge, s.commandMaxAgeS, message) &&
           Seconds(p, journalAge, s.journalAgeS, message);
}

bool MqttOptions::ReadSecurity(const QCommandLineParser& p, MqttSettings& s,
                               QString& message) const {
    s.caFile = p.value(caFile);
    s.certFile = p.value(cert);
    s.keyFile = p.value(key);
    s.insecure = p.isSet(insecure);
    if (!s.tls && (p.isSet(caFile) || p.isSet(cert) || p.isSet(key) || s.insecure)) {
        message = L("--mqtt-cafile, --mqtt-cert, --mqtt-key and --mqtt-insecure are for "
                    "mqtts:// only");
        return false;
    }
    // True when exactly one of the two is given: a certificate cannot be used without its private
    // key, nor the key without it.
    if (s.certFile.isEmpty() != s.keyFile.isEmpty()) {
        message = L("--mqtt-cert and --mqtt-key go together; give both");
        return false;
    }
    s.user = p.value(user);
    // The file wins over the environment variable, and a file that cannot be read is an error with
    // no fall back to the variable.
    if (p.isSet(passwordFile)) {
        if (s.user.isEmpty()) {
            message = L("--mqtt-password-file needs --mqtt-user");
            return false;
        }
        return ReadPassword(p.value(passwordFile), s.password, message);
    }
    // Read only when there is a user name. An unset variable gives an empty password and is not an
    // error.
    if (!s.user.isEmpty()) s.password = qEnvironmentVariable("QUORLIN_MQTT_PASSWORD");
    return true;
}

} // namespace quorlin::host
