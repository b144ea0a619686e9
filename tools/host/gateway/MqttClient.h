#ifndef QUORLIN_HOST_GATEWAY_MQTTCLIENT_H
#define QUORLIN_HOST_GATEWAY_MQTTCLIENT_H

#include "tools/host/gateway/MqttOptions.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace quorlin::host {

/** A message the broker delivered, as the network thread received it. */
struct MqttMessage {
    QString topic;
    QByteArray payload;
    bool retain = false;
    qint64 receivedMs = 0; ///< ms since the epoch
    qint64 expiresMs = -1; ///< from the MQTT 5 message expiry, -1 when it has none
    QString responseTopic;
    QByteArray correlation;
};

/** What happened on the network thread since the last Take. */
struct MqttEvents {
    QList<MqttMessage> messages;
    QList<int> published; ///< message ids the broker acknowledged (QoS 1) or that were sent
    QStringList notes;    ///< connects, disconnects, errors: one line each
    int connects = 0, disconnects = 0;
};

/** The broker connection: libmosquitto on its own network thread, so that a slow or absent
 *  broker never holds up the poll loop. Connects in the background and again after every loss,
 *  with back-off and jitter; on every connect it subscribes to the command filter and publishes
 *  the birth. What the network thread hears is queued and taken by the poll thread (Take);
 *  publishing may be done from the poll thread at any time. */
class MqttClient {
  public:
    /** QoS 1 messages in flight at a time. The library walks its whole queue on every publish:
     *  what cannot be in flight waits in the journal instead. */
    static constexpr int kInFlight = 100;

    MqttClient();
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    /** Retained on `statusTopic` as the birth on every connect, and `will` as the last will. */
    void SetStatus(const QString& statusTopic, const QByteArray& birth, const QByteArray& will);
    /** Subscribed to on every connect; empty for none. */
    void SetSubscription(const QString& filter);
    /** Starts connecting; false with a one-line message when the settings cannot be used. */
    bool Start(const MqttSettings& settings, QString& error);
    /** Waits up to `ms` for the first connection; false with a one-line reason when the broker
     *  refused it or TLS failed (an unreachable broker is not refused: true, retried). */
    bool AwaitFirst(int ms, QString& error);
    /** Hands a message to the network thread; returns its id, or -1 when it was not taken. */
    int Publish(const QString& topic, const QByteArray& payload, int qos, bool retain,
                const QByteArray& correlation = QByteArray());
    MqttEvents Take();
    bool Connected() const { return connected.load(); }
    int Reconnects() const { return reconnects.load(); }
    /** Publishes `offline` retained on the status topic, waits up to `ms` for it and for the
     *  messages handed so far, and disconnects cleanly (no last will). */
    void Stop(const QByteArray& offline, int ms);

  private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
    static void OnPublish(mosquitto*, void* self, int mid, int rc, const mosquitto_property*);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* m,
                          const mosquitto_property* props);
    static void OnLog(mosquitto*, void* self, int level, const char* text);
    bool Configure(const MqttSettings& s, QString& error);
    void Note(const QString& text);

    mosquitto* mosq = nullptr;
    QString statusTopic, filter, host;
    QByteArray birth, will;
    int qos = 1;
    std::atomic<bool> connected{false}, started{false};
    std::atomic<int> reconnects{0};
    QMutex mutex; ///< guards `events`, `refusal` and `tlsError`
    QWaitCondition changed;
    MqttEvents events;
    QString refusal, tlsError;
    bool everConnected = false;
};

} // namespace quorlin::host

#endif
