#ifndef QUORLIN_HOST_GATEWAY_MQTTGATEWAY_H
#define QUORLIN_HOST_GATEWAY_MQTTGATEWAY_H

#include "tools/host/gateway/Forwarder.h"
#include "tools/host/gateway/MqttClient.h"
#include "tools/host/gateway/MqttOptions.h"
#include "tools/host/mqtt/PublishPolicy.h"
#include "tools/host/mqtt/Topics.h"
#include "tools/host/poll/RunConsumer.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace quorlin::host {

/** The line's values published to a broker as the poll loop takes them, and writes taken from
 *  it: a consumer of the run like the display, held to the same rules. A value is published only
 *  from an accepted reply that covered it, a station the host gave up on has its values marked
 *  stale, and a write is answered "done" only once the driver said so. */
class MqttGateway : public RunConsumer {
  public:
    /** Queues a write "TYPEADDR@STATION=VALUE"; empty and the write's id, or why not. */
    using Write = std::function<QString(const QString& text, int& writeId)>;
    using Say = std::function<void(const QString&)>;
    MqttGateway(const MqttSettings& settings, Write write, Say say);
    ~MqttGateway() override;

    /** Checks the rows' topic names and connects; false with the reason (one line each). */
    bool Start(const QVector<Row>& rows, const QString& line, QStringList& errors);

    void Turn(qint64 nowMs) override;
    void Refresh(const ScreenTable& table, const Status& status) override;
    void Values(const ScreenTable& table, const QVector<int>& rows, qint64 epochMs) override;
    void StationState(int station, bool online, const QString& why) override;
    void WriteOutcome(int writeId, const QString& outcome) override;
    void Ending() override;
    void Finished(const ScreenTable& table, const Status& status,
                  const QStringList& summary) override;
    void Report(QJsonObject& report) const override;
    QStringList SummaryLines() const override;

  private:
    static qint64 EpochMs();
    struct Pending {
        int row = -1;
        QString id, resultTopic;
        QByteArray correlation;
        QString outcome;        ///< empty until the driver gave one
        qint64 doneMs = -1;     ///< when "done" came: the read-back is the next read after
        qint64 readBackMs = -1; ///< when a read covered the row after it
    };
    void Take(qint64 nowMs);
    void Send(const QString& topic, const QByteArray& payload, bool retain);
    void PublishRow(int row, mqtt::Quality q, qint64 epochMs);
    void Command(const MqttMessage& m, qint64 nowMs);
    QString Refusal(const MqttMessage& m, int row, const QString& name, qint64 nowMs,
                    QString& value, QString& id);
    void Answer(const Pending& p, const QString& result, bool withValue);
    void Settle(qint64 nowMs);
    QJsonObject Metrics() const;
    bool Writable(const Row& row) const;

    MqttSettings settings;
    Write write;
    Say say;
    std::unique_ptr<mqtt::TopicNames> topics;
    mqtt::PublishPolicy policy;
    MqttClient client;
    Forwarder forwarder;
    QVector<Row> rows;              ///< the table as last seen
    QVector<QString> rowTopic;      ///< PREFIX/STATION/NAME of each row
    QVector<qint64> rowEpochMs;     ///< when the reply that carried the value was taken
    QHash<QString, int> rowOfTopic; ///< value topic -> row
    QMap<int, bool> stationOnline;  ///< the last state published
    QMap<int, Pending> writes;      ///< write id -> the command it answers
    QMap<int, QString> early;       ///< outcomes that came before their id was known
    QMap<QString, int> results;     ///< "done", "not allowed", ... -> count
    Status status;
    qint64 publishes = 0, ignored = 0, nextMetricsMs = 0, nextAgeMs = 0;
};

} // namespace quorlin::host

#endif
