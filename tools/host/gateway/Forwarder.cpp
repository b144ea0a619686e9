#include "tools/host/gateway/Forwarder.h"

namespace quorlin::host {

bool Forwarder::Open(const QString& dir, qint64 maxBytes, qint64 maxAgeMs, QString& error) {
    if (!journal.Open(dir, maxBytes, maxAgeMs, error)) return false;
    const QList<mqtt::JournalEntry> left = journal.Pending();
    waiting.assign(left.begin(), left.end());
    lastSeq = historySeq = left.isEmpty() ? 0 : left.last().seq;
    return true;
}

void Forwarder::Append(const QString& topic, const QByteArray& payload, int qos, bool retain,
                       qint64 epochMs) {
    const qint64 seq = journal.Append(topic, payload, qos, retain, epochMs);
    if (seq < 0) return;
    lastSeq = seq;
    waiting.push_back(mqtt::JournalEntry{seq, topic, payload, qos, retain, epochMs});
    TrimWaiting();
    Forward();
}

void Forwarder::Taken(const MqttEvents& e) {
    for (int mid : e.published) {
        const auto it = seqOfMid.find(mid);
        if (it == seqOfMid.end()) continue;
        journal.Acked(it.value());
        seqOfMid.erase(it);
    }
    // What was handed and not acknowledged stays with the client library, which sends it again
    // itself after a reconnect, in order, before what is handed next: not handed twice here.
    if (e.connects == 0 && e.disconnects == 0) return;
    live = client.Connected();
    if (live && e.connects > 0) historySeq = lastSeq;
}

void Forwarder::Forward() {
    if (!live || !client.Connected()) return;
    while (!waiting.empty() && seqOfMid.size() < MqttClient::kInFlight) {
        const mqtt::JournalEntry& e = waiting.front();
        const int mid = client.Publish(
            e.topic, e.seq <= historySeq ? AsHistory(e.payload) : e.payload, e.qos, e.retain);
        if (mid < 0) break;
        // QoS 0 promises nothing beyond the hand-over.
        if (e.qos == 0)
            journal.Acked(e.seq);
        else
            seqOfMid.insert(mid, e.seq);
        waiting.pop_front();
    }
}

void Forwarder::DropExpired(qint64 nowEpochMs) {
    journal.DropExpired(nowEpochMs);
    TrimWaiting();
}

void Forwarder::TrimWaiting() {
    // The journal drops its oldest first, and what was handed is older than what waits: when
    // more wait than the journal holds, those dropped are the first that wait.
    while (waiting.size() > size_t(journal.Count()))
        waiting.pop_front();
}

QString Forwarder::NewWriteError() {
    const QString& e = journal.WriteError();
    if (e.isEmpty() || e == toldError) return QString();
    toldError = e;
    return e;
}

QByteArray Forwarder::AsHistory(const QByteArray& payload) {
    if (payload.size() < 2 || !payload.startsWith('{') || !payload.endsWith('}')) return payload;
    QByteArray r = payload.left(payload.size() - 1);
    if (r.size() > 1) r += ',';
    return r + "\"h\":true}";
}

} // namespace quorlin::host
