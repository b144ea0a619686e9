/*
 * Gives the gateway tests an MQTT broker they can stop, freeze and restart, and a subscriber that
 * keeps what it was sent. Broker::Prepare has to succeed first, as it picks the ports and writes
 * the files; Start then launches mosquitto on them and can be repeated after Stop, because the
 * ports and the directory stay the same. Client::Connect starts libmosquitto's network thread,
 * whose callbacks subscribe and append to a list under a mutex. The test thread reads copies of
 * that list through All, On and the WaitFor methods, which poll it.
 */
#ifndef QUORLIN_TESTS_GATEWAY_BROKER_H
#define QUORLIN_TESTS_GATEWAY_BROKER_H

// A real mosquitto for the gateway's tests: its own config in a temporary directory, a password
// file made with mosquitto_passwd, an ACL, a TLS listener whose CA and server certificate openssl
// makes here, free loopback ports; started, stopped by its process id and started again on the
// same ports. And a client in the test process, on libmosquitto, that records what it receives.
#include "support/ChildProgram.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace quorlin::gateway {

inline QString L(const char* text) {
    return QString::fromLatin1(text);
}

// False when the tool can't be started, runs longer than 30 s, crashes or exits with a code other
// than 0. Relative file names in `args` resolve against `dir`.
inline bool RunTool(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Port 0 makes the system choose a free port. The listening socket closes on return, which leaves
// the number for another process to bind.
inline int FreePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class Broker {
  public:
    // Two accounts: the host under test logs in as kUser, whose ACL covers quorlin/# alone, and
    // the test's Client as kReader, who may read and write #.
    static constexpr const char* kUser = "host";
    static constexpr const char* kPassword = "line-secret";
    static constexpr const char* kReader = "reader";
    static constexpr const char* kReaderPassword = "reader-secret";

    /** Makes the config, the users, the ACL and the certificates; false when a tool failed. */
    bool Prepare() {
        if (!dir.isValid()) return false;
        port = FreePort();
        tlsPort = FreePort();
        const QString d = dir.path();
        WriteFile("acl", "user host\ntopic readwrite quorlin/#\n"
                         "user reader\ntopic readwrite #\n");
        // The password in plain text, for the host's --mqtt-password-file. The broker reads the
        // hashed `passwd` that mosquitto_passwd makes below.
        WriteFile("password.txt", QByteArray(kPassword) + "\n");
        WriteFile("san.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        // The order of the lines matters: cafile, certfile and keyfile apply to the listener above
        // them, so %3 speaks TLS and %2 stays plain. With per_listener_settings false both share
        // one password file and ACL. The autosave interval of one second is what lets sessions and
        // retained messages outlive a SIGKILL. Each arg() fills the lowest marker left, so the
        // user name comes last although %4 stands first.
        const QString conf = L("user %4\nper_listener_settings false\nallow_anonymous false\n"
                               "password_file %1/passwd\n"
                               "acl_file %1/acl\npersistence true\npersistence_location %1/\n"
                               "autosave_interval 1\n"
                               "max_queued_messages 100000\nlog_dest stderr\n"
                               "listener %2 127.0.0.1\nlistener %3 127.0.0.1\ncafile %1/ca.crt\n"
                               "certfile %1/server.crt\nkeyfile %1/server.key\n")
                                 .arg(d)
                                 .arg(port)
                                 .arg(tlsPort)
                                 .arg(UserName());
        WriteFile("mosquitto.conf", conf.toUtf8());
        const QString openssl = L("openssl");
        // The chain stops at the first tool that fails, and its order counts: -c creates `passwd`
        // before the second call adds to it, and ca.crt and ca.key must exist before they sign
        // server.csr. other-ca signs nothing here; it is the CA that a host can be given to make
        // the server certificate fail verification.
        return RunTool(L("mosquitto_passwd"),
                       {L("-c"), L("-b"), L("passwd"), L(kUser), L(kPassword)}, d) &&
               RunTool(L("mosquitto_passwd"),
                       {L("-b"), L("passwd"), L(kReader), L(kReaderPassword)}, d) &&
               MakeCa(L("ca")) && MakeCa(L("other-ca")) &&
               RunTool(openssl,
                       {L("req"), L("-newkey"), L("rsa:2048"), L("-nodes"), L("-keyout"),
                        L("server.key"), L("-out"), L("server.csr"), L("-subj"),
                        L("/CN=localhost")},
                       d) &&
               RunTool(openssl,
                       {L("x509"), L("-req"), L("-in"), L("server.csr"), L("-CA"), L("ca.crt"),
                        L("-CAkey"), L("ca.key"), L("-CAcreateserial"), L("-out"), L("server.crt"),
                        L("-days"), L("2"), L("-extfile"), L("san.cnf")},
                       d);
    }

    // Also restarts: a new ChildProgram replaces the old one, while config, ports and persistence
    // file are those of the run before, so URLs handed out earlier still hold. Gives up early when
    // mosquitto exits, for example over a bad config, rather than waiting out kChildWaitMs.
    bool Start() {
        program.reset(new ChildProgram(L("/usr/sbin/mosquitto")));
        if (!program->Start({L("-c"), File("mosquitto.conf")})) return false;
        // Ready once both listeners take connections.
        QDeadlineTimer deadline(kChildWaitMs);
        while (!deadline.hasExpired() && program->Running()) {
            if (Accepts(port) && Accepts(tlsPort)) return true;
            QThread::msleep(20);
        }
        return false;
    }
    // SIGTERM lets mosquitto write its sessions and retained messages before it exits; after
    // SIGKILL the next Start finds those of the last autosave. Does nothing before the first
    // Start.
    void Stop(int signal = SIGTERM) {
        if (program) program->Stop(signal);
    }
    void Signal(int signal) { ::kill(pid_t(Pid()), signal); }
    qint64 Pid() { return program ? program->Pid() : -1; }
    QString File(const char* name) const { return dir.filePath(L(name)); }
    QString Url() const { return L("mqtt://127.0.0.1:%1").arg(port); }
    // Uses the name localhost, which is in the server certificate's subjectAltName along with
    // 127.0.0.1.
    QString TlsUrl() const { return L("mqtts://localhost:%1").arg(tlsPort); }

    int port = 0, tlsPort = 0;
    std::unique_ptr<ChildProgram> program;

  private:
    // Tries a bare TCP connection for up to 200 ms, with no MQTT or TLS exchange, so it serves
    // both listeners.
    static bool Accepts(int p) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(p));
        return s.waitForConnected(200);
    }
    /** Run as root, mosquitto changes to this user: the test's own, who can read its files. */
    static QString UserName() {
        const passwd* pw = getpwuid(getuid());
        return pw ? QString::fromLocal8Bit(pw->pw_name) : L("root");
    }
    void WriteFile(const char* name, const QByteArray& text) {
        QFile f(File(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    }
    bool MakeCa(const QString& name) {
        return RunTool(L("openssl"),
                       {L("req"), L("-x509"), L("-newkey"), L("rsa:2048"), L("-nodes"),
                        L("-keyout"), name + L(".key"), L("-out"), name + L(".crt"), L("-days"),
                        L("2"), L("-subj"), L("/CN=quorlin test ") + name},
                       dir.path());
    }
    QTemporaryDir dir;
};

/** One message as the test's client received it. */
struct Received {
    QString topic;
    QByteArray payload;
    // Set when the broker replays a stored message to a new subscription. A message forwarded as
    // it is published arrives with false, even if its sender asked for it to be retained.
    bool retain = false;
    // Time of arrival by this process's clock, not the `ts` a payload may carry.
    qint64 atMs = 0;
    QByteArray correlation;
    // A payload that is not a JSON object gives an empty object, so lookups in it yield defaults
    // such as 0 or an empty string.
    QJsonObject Json() const { return QJsonDocument::fromJson(payload).object(); }
};

/** A client in the test process: connects (and reconnects) on its own network thread, keeps its
 *  session across a broker restart, and records every message in order. */
class Client {
  public:
    explicit Client(const QString& id) {
        mosquitto_lib_init();
        // Clean session false makes the broker keep this id's subscription and queued messages
        // while the client is away. `this` comes back to the callbacks as `self`.
        mosq = mosquitto_new(id.toUtf8().constData(), false, this);
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_username_pw_set(mosq, Broker::kReader, Broker::kReaderPassword);
        mosquitto_connect_v5_callback_set(mosq, &Client::OnConnect);
        mosquitto_message_v5_callback_set(mosq, &Client::OnMessage);
        // Retries at a steady one second, without growing delays, so that the client is soon back
        // after a restart.
        mosquitto_reconnect_delay_set(mosq, 1, 1, false);
    }
    ~Client() {
        // The order is needed: loop_stop without force waits for the network thread to end, which
        // it does after a disconnect, and the handle can be destroyed once no callback can use it
        // or this object.
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    }
    /** Connects, subscribes to `filter` (QoS 1) and waits for the subscription. */
    bool Connect(int port, const QString& f) {
        // Set before the network thread starts, since OnConnect reads it there.
        filter = f.toUtf8();
        mosquitto_property* props = nullptr;
        // A session that outlives a broker restart, so that nothing published meanwhile is lost.
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 600);
        const int rc = mosquitto_connect_bind_v5(mosq, "127.0.0.1", port, 10, nullptr, props);
        mosquitto_property_free_all(&props);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) return false;
        // The TCP connection is up by now, but the broker's answer comes through OnConnect. A
        // refused login never sets `subscribed`, so it shows as false after 10 s.
        QDeadlineTimer deadline(10000);
        while (!subscribed && !deadline.hasExpired())
            QThread::msleep(10);
        // `subscribed` is set once the request is handed to the library; the pause gives the
        // broker time to act on it.
        QThread::msleep(100);
        return subscribed;
    }
    void Publish(const QString& topic, const QByteArray& payload, bool retain = false,
                 int expiryS = -1, const QString& responseTopic = QString(),
                 const QByteArray& correlation = QByteArray()) {
        mosquitto_property* props = nullptr;
        if (expiryS >= 0)
            mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expiryS);
        if (!responseTopic.isEmpty())
            mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC,
                                          responseTopic.toUtf8().constData());
        if (!correlation.isEmpty())
            mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA,
                                          correlation.constData(), uint16_t(correlation.size()));
        mosquitto_publish_v5(mosq, nullptr, topic.toUtf8().constData(), int(payload.size()),
                             payload.constData(), 1, retain, props);
        mosquitto_property_free_all(&props);
    }
    // Returns a copy taken under the lock, so callers can loop over it while the network thread
    // goes on appending.
    QList<Received> All() {
        QMutexLocker lock(&mutex);
        return received;
    }
    QList<Received> On(const QString& topic) {
        QList<Received> r;
        for (const Received& m : All())
            if (m.topic == topic) r << m;
        return r;
    }
    /** Waits for a message that `match` accepts, received from now or before. */
    bool WaitFor(const std::function<bool(const Received&)>& match, int ms = 15000) {
        QDeadlineTimer deadline(ms);
        do {
            for (const Received& m : All())
                if (match(m)) return true;
            QThread::msleep(20);
        } while (!deadline.hasExpired());
        return false;
    }
    // Looks for `text` anywhere in the payload. "online" is not part of "offline", so the two
    // states can be told apart this way.
    bool WaitForPayload(const QString& topic, const char* text, int ms = 15000) {
        return WaitFor(
            [&](const Received& m) { return m.topic == topic && m.payload.contains(text); }, ms);
    }

  private:
    // Runs on the network thread after each connection, so a reconnect subscribes again; with
    // options 0 the broker then sends its retained messages once more, which readers of the list
    // must expect as duplicates.
    static void OnConnect(mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
        Client& c = *static_cast<Client*>(self);
        if (rc != 0) return;
        mosquitto_subscribe_v5(m, nullptr, c.filter.constData(), 1, 0, nullptr);
        c.subscribed = true;
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* m,
                          const mosquitto_property* props) {
        Client& c = *static_cast<Client*>(self);
        Received r;
        r.topic = QString::fromUtf8(m->topic);
        r.payload = QByteArray(static_cast<const char*>(m->payload), m->payloadlen);
        r.retain = m->retain;
        r.atMs = QDateTime::currentMSecsSinceEpoch();
        void* data = nullptr;
        uint16_t length = 0;
        // The library allocates the copy it returns in `data`, hence the free() once the bytes are
        // in the QByteArray.
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                           false)) {
            r.correlation = QByteArray(static_cast<const char*>(data), length);
            free(data);
        }
        QMutexLocker lock(&c.mutex);
        c.received << r;
    }

    mosquitto* mosq = nullptr;
    QByteArray filter;
    // Written by the network thread and polled by Connect, hence atomic. It stays true after a
    // lost connection.
    std::atomic<bool> subscribed{false};
    // Guards `received`, which the network thread fills and the test thread copies.
    QMutex mutex;
    QList<Received> received;
};

} // namespace quorlin::gateway

#endif
