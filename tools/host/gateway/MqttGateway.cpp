/*
 * Turns the poll loop's callbacks into MQTT traffic and the broker's events into commands. Values
 * and StationState pass what is due through Send into the forwarder's journal, while Turn takes
 * the broker's events, forwards the journal, republishes aged values and settles finished writes.
 * Start has to succeed first: it creates the topic names and fills the arrays that the other
 * methods index by table row. Metrics skip the journal and go to the client directly.
 */
#include "tools/host/gateway/MqttGateway.h"

#include "tools/host/mqtt/Payloads.h"

#include <QDateTime>

#include <utility>

namespace quorlin::host {

using mqtt::Quality;

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

constexpr qint64 kMetricsMs = 5000;
constexpr qint64 kAgeCheckMs = 250;

} // namespace

qint64 MqttGateway::EpochMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The forwarder is built on the client, so the header must keep declaring `client` before
// `forwarder`. The age in seconds becomes whole milliseconds: 1.5 gives 1500.
MqttGateway::MqttGateway(const MqttSettings& s, Write write, Say say)
    : settings(s), write(std::move(write)), say(std::move(say)),
      policy(s.deadband, qint64(s.maxAgeS * 1000)), forwarder(client) {}

MqttGateway::~MqttGateway() = default;

bool MqttGateway::Start(const QVector<Row>& screenRows, const QString& line, QStringList& errors) {
    QString why;
    const QString prefix = settings.prefix.isEmpty() ? mqtt::DefaultPrefix() : settings.prefix;
    if (!mqtt::CheckPrefix(prefix, why)) {
        errors << L("--mqtt-prefix \"%1\": %2").arg(prefix, why);
        return false;
    }
    // Rows sharing a topic would overwrite each other in rowOfTopic, and Command would find only
    // the first.
    if (!mqtt::UniqueNames(screenRows, errors)) return false;
    if (!forwarder.Open(settings.journal, settings.journalBytes,
                        qint64(settings.journalAgeS * 1000), why)) {
        errors << L("--mqtt-journal: %1").arg(why);
        return false;
    }
    topics.reset(new mqtt::TopicNames(prefix));
    rows = screenRows;
    QList<int> stations;
    for (int i = 0; i < rows.size(); ++i) {
        const QString t = topics->Value(rows[i].station, mqtt::LevelName(rows[i]));
        rowTopic << t;
        // -1 until a reply has carried a known value for the row.
        rowEpochMs << -1;
        rowOfTopic.insert(t, i);
        if (!stations.contains(rows[i].station)) stations << rows[i].station;
    }
    for (const QString& w : settings.writable) {
        bool named = false;
        for (const Row& r : rows)
            named = named || NamesRow(w, r);
        if (!named) errors << L("--mqtt-writable: \"%1\" is no row of the screen").arg(w);
    }
    if (!errors.isEmpty()) return false;
    // Set before client.Start because the first connect already uses both. The will is composed
    // now and cannot know when the connection will be lost, so it gets 0 where Finished passes the
    // current time.
    client.SetStatus(topics->Status(),
                     mqtt::BirthPayload(L(QUORLIN_HOST_VERSION), line, stations, EpochMs()),
                     mqtt::OfflinePayload(0));
    if (settings.writes) client.SetSubscription(topics->SetFilter());
    if (!client.Start(settings, why) || !client.AwaitFirst(3000, why)) {
        errors << why;
        return false;
    }
    // The first connect taken before anything is appended: what a run before this one left in
    // the journal goes first, as history.
    Take(EpochMs());
    forwarder.Forward();
    return true;
}

void MqttGateway::Send(const QString& topic, const QByteArray& payload, bool retain) {
    // The count covers messages appended here, acknowledged or not; metrics and write answers are
    // not in it.
    forwarder.Append(topic, payload, settings.qos, retain, EpochMs());
    ++publishes;
}

void MqttGateway::PublishRow(int i, Quality q, qint64 epochMs) {
    const Row& r = rows[i];
    Send(rowTopic[i], mqtt::ValuePayload(r, q, epochMs), settings.retain);
    policy.Published(rowTopic[i], mqtt::NumericValue(r), q, epochMs);
}

void MqttGateway::Values(const ScreenTable& table, const QVector<int>& covered, qint64 epochMs) {
    for (int i : covered) {
        rows[i] = table.Rows()[i];
        const Row& r = rows[i];
        if (!r.Known()) continue;
        rowEpochMs[i] = epochMs;
        if (policy.Due(rowTopic[i], mqtt::NumericValue(r), Quality::Good, epochMs))
            PublishRow(i, Quality::Good, epochMs);
        for (auto it = writes.begin(); it != writes.end(); ++it)
            if (it->row == i && it->doneMs >= 0 && it->readBackMs < 0) it->readBackMs = epochMs;
    }
}

void MqttGateway::StationState(int station, bool online, const QString& why) {
    // A station's first report passes, as it has no entry yet; repeats of the same state publish
    // nothing.
    if (stationOnline.contains(station) && stationOnline.value(station) == online) return;
    stationOnline.insert(station, online);
    const qint64 now = EpochMs();
    Send(topics->StationStatus(station), mqtt::StationStatusPayload(online, why, now), true);
    if (online) return;
    // What was read stays what the PLC last said, marked so that no one takes it for fresh.
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].station == station && rows[i].Known())
            PublishRow(i, Quality::Stale, rowEpochMs[i]);
}

void MqttGateway::Take(qint64 nowMs) {
    // Broker events enter the gateway's state here, on the caller's thread, so `rows` and `writes`
    // need no lock.
    const MqttEvents e = client.Take();
    forwarder.Taken(e);
    for (const QString& note : e.notes)
        say(note);
    const QString error = forwarder.NewWriteError();
    if (!error.isEmpty()) say(L("mqtt: %1; kept in memory meanwhile").arg(error));
    for (const MqttMessage& m : e.messages)
        Command(m, nowMs);
}

void MqttGateway::Turn(qint64 nowMs) {
    (void)nowMs;
    // Message times and the deadlines below are epoch milliseconds, so the epoch clock is used,
    // not the argument.
    const qint64 now = EpochMs();
    Take(now);
    forwarder.Forward();
    if (now >= nextAgeMs) {
        nextAgeMs = now + kAgeCheckMs;
        forwarder.DropExpired(now);
        for (const QString& t : policy.DueByAge(now)) {
            const int i = rowOfTopic.value(t, -1);
            if (i < 0 || !rows[i].Known()) continue;
            // A station that has reported no state counts as online. The republished value keeps
            // the time of its reading, so repeating it does not make it look newer.
            const bool stale = !stationOnline.value(rows[i].station, true);
            PublishRow(i, stale ? Quality::Stale : Quality::Good, rowEpochMs[i]);
        }
        Settle(now);
    }
    if (now >= nextMetricsMs) {
        // Moves on even while disconnected: that snapshot is skipped, not queued.
        nextMetricsMs = now + kMetricsMs;
        if (client.Connected())
            client.Publish(topics->Metrics(), mqtt::MetricsPayload(Metrics(), now), 0, true);
    }
}

void MqttGateway::Refresh(const ScreenTable& table, const Status& s) {
    (void)table;
    status = s;
}

} // namespace quorlin::host
