/*
 * Runs a libmosquitto client on the library's own network thread, which connects, reconnects and
 * calls the static callbacks. These gather acknowledgements, messages, connection changes and
 * notes in `events` under `mutex`, and the caller's thread collects them with Take. SetStatus and
 * SetSubscription belong before Start, because the will is fixed there and the birth message and
 * subscription go out on each connect. AwaitFirst and Stop sleep on `changed`, which the callbacks
 * wake.
 */
#include "tools/host/gateway/MqttClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutexLocker>

#include <cstdlib>
#include <random>

namespace quorlin::host {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// Seconds. By the MQTT rules a broker that hears nothing for one and a half times this, 15 s,
// drops the client and publishes its will.
constexpr int kKeepAliveS = 10;
// Short enough that a restarted broker has its data within seconds of coming back.
constexpr unsigned kReconnectMaxS = 4;

/** One library init for the process, whichever client comes first. */
void InitLibrary() {
    // A function-local static is initialised once even when two threads make their first client
    // together.
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)once;
}

unsigned JitteredDelayS() {
    // Many hosts that lost one broker must not all come back in the same second.
    static std::mt19937 random{std::random_device{}()};
    // 1 or 2 s, the first step of a back-off that grows up to kReconnectMaxS.
    return 1 + unsigned(random() % 2);
}

QString RefusalAdvice(int rc) {
    if (rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED)
        return L("; check --mqtt-user and the password");
    return QString();
}
} // namespace

MqttClient::MqttClient() {
    InitLibrary();
}

MqttClient::~MqttClient() {
    if (!mosq) return;
    // Forced, because no disconnect was asked for and a plain stop would wait for one. The thread
    // must end before the client it uses is destroyed; the broker then sees a broken connection
    // and publishes the will.
    if (started) mosquitto_loop_stop(mosq, true);
    mosquitto_destroy(mosq);
}

// The lock is for OnConnect, which reads the topic and birth on the network thread. The will is
// read only in Configure, so a later change of it has no effect.
void MqttClient::SetStatus(const QString& topic, const QByteArray& b, const QByteArray& w) {
    QMutexLocker lock(&mutex);
    statusTopic = topic;
    birth = b;
    will = w;
}

void MqttClient::SetSubscription(const QString& f) {
    QMutexLocker lock(&mutex);
    // Used at the next connect; empty means no subscription.
    filter = f;
}

// Needs `mosq` and `qos` set by Start, and must run before the connect, which carries the protocol
// version, credentials, will and TLS settings.
bool MqttClient::Configure(const MqttSettings& s, QString& error) {
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A value goes out as it is read: small packets must not wait for the one before's ACK.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(mosq, &MqttClient::OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq, &MqttClient::OnDisconnect);
    mosquitto_publish_v5_callback_set(mosq, &MqttClient::OnPublish);
    mosquitto_message_v5_callback_set(mosq, &MqttClient::OnMessage);
    mosquitto_log_callback_set(mosq, &MqttClient::OnLog);
    mosquitto_reconnect_delay_set(mosq, JitteredDelayS(), kReconnectMaxS, true);
    // The same limit Forwarder keeps for messages handed over but not acknowledged.
    mosquitto_int_option(mosq, MOSQ_OPT_SEND_MAXIMUM, kInFlight);
    if (!s.user.isEmpty())
        mosquitto_username_pw_set(mosq, s.user.toUtf8().constData(),
                                  s.password.isEmpty() ? nullptr : s.password.toUtf8().constData());
    // Retained, on the topic that also carries the birth and offline messages, so a late
    // subscriber finds the latest of the three.
    if (mosquitto_will_set_v5(mosq, statusTopic.toUtf8().constData(), int(will.size()),
                              will.constData(), qos, true, nullptr) != MOSQ_ERR_SUCCESS) {
        error = L("--mqtt: the last will on %1 cannot be set").arg(statusTopic);
        return false;
    }
    if (!s.tls) return true;
    const QByteArray ca = s.caFile.toLocal8Bit(), cert = s.certFile.toLocal8Bit(),
                     key = s.keyFile.toLocal8Bit();
    // Checked here so that the message can name the file; an empty path means the option was not
    // given.
    for (const QString& f : {s.caFile, s.certFile, s.keyFile})
        if (!f.isEmpty() && !QFileInfo(f).isReadable()) {
            error = L("--mqtt: cannot read %1; give a readable certificate file").arg(f);
            return false;
        }
    // Without a CA file the system's certificate directory is used, as the library needs one or
    // the other.
    const int rc = mosquitto_tls_set(mosq, ca.isEmpty() ? nullptr : ca.constData(),
                                     ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                                     cert.isEmpty() ? nullptr : cert.constData(),
                                     key.isEmpty() ? nullptr : key.constData(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = L("--mqtt: the TLS settings were refused: %1; check --mqtt-cafile, --mqtt-cert "
                  "and --mqtt-key")
                    .arg(QString::fromLocal8Bit(mosquitto_strerror(rc)));
        return false;
    }
    mosquitto_tls_insecure_set(mosq, s.insecure);
    return true;
}

// True means the network thread runs, not that the broker answered; AwaitFirst tells that. After a
// failure the destructor frees `mosq`.
bool MqttClient::Start(const MqttSettings& s, QString& error) {
    qos = s.qos;
    host = L("%1:%2").arg(s.host).arg(s.port);
    // A broker drops the older of two clients with one id, so the default holds the process id to
    // keep hosts on one machine apart.
    const QString id = s.clientId.isEmpty()
                           ? L("quorlin-host-%1").arg(QCoreApplication::applicationPid())
                           : s.clientId;
    mosq = mosquitto_new(id.toUtf8().constData(), true, this);
    if (!mosq) {
        error = L("--mqtt: cannot make a client (client id \"%1\")").arg(id);
        return false;
    }
    if (!Configure(s, error)) return false;
    // The network thread connects, and connects again after every loss, with back-off.
    const int rc = mosquitto_connect_async(mosq, s.host.toUtf8().constData(), s.port, kKeepAliveS);
    // Only an unusable address ends the start; after other failures the thread keeps trying, as
    // the broker may come up later.
    if (rc == MOSQ_ERR_INVAL) {
        error = L("--mqtt %1: not a broker address; give mqtt://HOST:PORT").arg(s.url);
        return false;
    }
    if (rc != MOSQ_ERR_SUCCESS)
        Note(L("mqtt: %1 not reachable yet (%2); retrying")
                 .arg(host, QString::fromLocal8Bit(mosquitto_strerror(rc))));
    if (mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
        error = L("--mqtt: cannot start the network thread");
        return false;
    }
    started = true;
    return true;
}

// Running out of time is not an error: with a silent broker and `ms` 3000 this returns true after
// about 3 s. Only a refusal, or a TLS failure before the first connect, gives false.
bool MqttClient::AwaitFirst(int ms, QString& error) {
    QDeadlineTimer deadline(ms);
    QMutexLocker lock(&mutex);
    // Looped because acknowledgements wake `changed` too; the wait releases the mutex so that the
    // callbacks can get in.
    while (!everConnected && refusal.isEmpty() && tlsError.isEmpty() && !deadline.hasExpired())
        changed.wait(&mutex, deadline);
    if (!refusal.isEmpty() || (!everConnected && !tlsError.isEmpty())) {
        error = refusal.isEmpty() ? tlsError : refusal;
        return false;
    }
    return true;
}

// Returns the message id that OnPublish later reports, or -1 when the library did not take the
// message; Forwarder then keeps it waiting.
int MqttClient::Publish(const QString& topic, const QByteArray& payload, int q, bool retain,
                        const QByteArray& correlation) {
    int mid = -1;
    mosquitto_property* props = nullptr;
    if (!correlation.isEmpty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.constData(),
                                      uint16_t(correlation.size()));
    const int rc = mosquitto_publish_v5(mosq, &mid, topic.toUtf8().constData(), int(payload.size()),
                                        payload.constData(), q, retain, props);
    // The library copies the properties, so the list is freed here whatever the result.
    mosquitto_property_free_all(&props);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

MqttEvents MqttClient::Take() {
    QMutexLocker lock(&mutex);
    MqttEvents taken;
    // Leaves `events` empty, so each event is handed out once.
    std::swap(taken, events);
    return taken;
}

// The offline message is sent explicitly because a broker discards the will on an orderly
// disconnect.
void MqttClient::Stop(const QByteArray& offline, int ms) {
    if (!mosq || !started) return;
    QDeadlineTimer deadline(ms);
    if (connected) {
        const int mid = Publish(statusTopic, offline, qos, true);
        bool acked = mid < 0;
        while (!acked && connected && !deadline.hasExpired()) {
            QMutexLocker lock(&mutex);
            acked = events.published.contains(mid);
            // Slices of 50 ms let the loop notice a lost connection or the deadline soon.
            // `published` is only looked at, so nobody may call Take meanwhile.
            if (!acked) changed.wait(&mutex, QDeadlineTimer(50));
        }
    }
    // Must precede the unforced stop, which joins a thread that ends only after a disconnect.
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    started = false;
}

// Takes the mutex itself; callbacks that already hold it append to `events.notes` directly.
void MqttClient::Note(const QString& text) {
    QMutexLocker lock(&mutex);
    events.notes << text;
}

void MqttClient::OnConnect(mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
    MqttClient& c = *static_cast<MqttClient*>(self);
    QMutexLocker lock(&c.mutex);
    if (rc != 0) {
        c.refusal = L("mqtt: %1 refused the connection: %2%3")
                        .arg(c.host, QString::fromLocal8Bit(mosquitto_reason_string(rc)),
                             RefusalAdvice(rc));
        c.events.notes << c.refusal;
        c.changed.wakeAll();
        return;
    }
    const QByteArray status = c.statusTopic.toUtf8();
    // Replaces a will left retained by the last loss. The id is not kept, and Forwarder skips the
    // acknowledgement as unknown.
    mosquitto_publish_v5(m, nullptr, status.constData(), int(c.birth.size()), c.birth.constData(),
                         c.qos, true, nullptr);
    // Asked for again on each connect, as the session starts clean; "no local" keeps the client's
    // own messages from coming back.
    if (!c.filter.isEmpty())
        mosquitto_subscribe_v5(m, nullptr, c.filter.toUtf8().constData(), 1, MQTT_SUB_OPT_NO_LOCAL,
                               nullptr);
    // Tested before the flag is set, so the first connect is not counted as a reconnect.
    if (c.everConnected) c.reconnects.fetch_add(1);
    c.everConnected = true;
    c.connected = true;
    c.tlsError.clear();
    ++c.events.connects;
    c.events.notes << L("mqtt: connected to %1").arg(c.host);
    c.changed.wakeAll();
}

void MqttClient::OnDisconnect(mosquitto* m, void* self, int rc, const mosquitto_property*) {
    MqttClient& c = *static_cast<MqttClient*>(self);
    const bool was = c.connected.exchange(false);
    mosquitto_reconnect_delay_set(m, JitteredDelayS(), kReconnectMaxS, true);
    QMutexLocker lock(&c.mutex);
    // A failed attempt that never connected is no loss, so disconnects are counted only after a
    // connect.
    if (!was) return;
    ++c.events.disconnects;
    if (rc != 0)
        c.events.notes << L("mqtt: lost %1 (%2); reconnecting")
                              .arg(c.host, QString::fromLocal8Bit(mosquitto_strerror(rc)));
    c.changed.wakeAll();
}

void MqttClient::OnPublish(mosquitto*, void* self, int mid, int, const mosquitto_property*) {
    MqttClient& c = *static_cast<MqttClient*>(self);
    QMutexLocker lock(&c.mutex);
    // For QoS 0 this comes once the message is sent, otherwise once the broker has acknowledged
    // it.
    c.events.published << mid;
    c.changed.wakeAll();
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* m,
                           const mosquitto_property* props) {
    MqttClient& c = *static_cast<MqttClient*>(self);
    MqttMessage message;
    message.topic = QString::fromUtf8(m->topic);
    // Bounded well above what a command needs, so that a flood cannot fill memory.
    message.payload = QByteArray(static_cast<const char*>(m->payload), qMin(m->payloadlen, 4096));
    message.retain = m->retain;
    message.receivedMs = QDateTime::currentMSecsSinceEpoch();
    uint32_t expiry = 0;
    // Turns a lifetime in seconds into a moment: received at 1000000 with 30 s gives 1030000.
    // Widened first, since 32 bits could overflow.
    if (mosquitto_property_read_int32(props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false))
        message.expiresMs = message.receivedMs + qint64(expiry) * 1000;
    char* response = nullptr;
    // The property readers allocate what they return, so it is copied and freed here.
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false)) {
        message.responseTopic = QString::fromUtf8(response);
        std::free(response);
    }
    void* data = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
        message.correlation = QByteArray(static_cast<const char*>(data), length);
        std::free(data);
    }
    QMutexLocker lock(&c.mutex);
    // Once 2000 wait, newer messages are dropped until Take empties the list.
    if (c.events.messages.size() < 2000) c.events.messages << message;
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR) return;
    MqttClient& c = *static_cast<MqttClient*>(self);
    const QString t = QString::fromLocal8Bit(text);
    if (!t.contains(QLatin1String("OpenSSL"))) return;
    QMutexLocker lock(&c.mutex);
    // Each retry logs the failure again; only the first is told until a connect clears it.
    if (!c.tlsError.isEmpty()) return;
    // Keeps the text after the last colon, so "error:SSL routines:certificate verify failed" gives
    // "certificate verify failed".
    c.tlsError = L("mqtt: TLS with %1 failed: %2; check --mqtt-cafile and the broker's "
                   "certificate")
                     .arg(c.host, t.section(QLatin1Char(':'), -1).trimmed());
    c.events.notes << c.tlsError;
    c.changed.wakeAll();
}

} // namespace quorlin::host
