#ifndef QUORLIN_HOST_GATEWAY_FORWARDER_H
#define QUORLIN_HOST_GATEWAY_FORWARDER_H

#include "tools/host/gateway/MqttClient.h"
#include "tools/host/mqtt/Journal.h"

#include <QHash>

#include <deque>

namespace quorlin::host {

/** What goes to the broker, in order: every message is kept in the journal (on disk or in
 *  memory) until the broker acknowledged it, and a bounded window of them is handed to the
 *  network thread, so that a broker that does not answer costs what the journal's bounds allow
 *  and no more. Messages made before the latest connect (while the broker was away, or in a run
 *  before this one) go out marked as history. */
class Forwarder {
  public:
    explicit Forwarder(MqttClient& client) : client(client) {}

    /** The journal in `dir` (empty: in memory); what a run before left is sent first. */
    bool Open(const QString& dir, qint64 maxBytes, qint64 maxAgeMs, QString& error);
    void Append(const QString& topic, const QByteArray& payload, int qos, bool retain,
                qint64 epochMs);
    /** The acknowledgements and connection changes of the network thread's events. */
    void Taken(const MqttEvents& events);
    /** Hands what waits to the network thread, as far as the window allows. */
    void Forward();
    void DropExpired(qint64 nowEpochMs);
    const mqtt::Journal& Journal() const { return journal; }
    /** A failure to write the journal's file not yet told, once; empty when none. */
    QString NewWriteError();

    /** `payload` (a JSON object) with "h": true. */
    static QByteArray AsHistory(const QByteArray& payload);

  private:
    void TrimWaiting();

    MqttClient& client;
    mqtt::Journal journal;
    std::deque<mqtt::JournalEntry> waiting; ///< in the journal, not handed yet, in order
    /// Handed, not acknowledged: message id -> seq. At most what the client keeps in flight, so
    /// that a broker that does not answer costs the journal's bounds and no more.
    QHash<int, qint64> seqOfMid;
    qint64 lastSeq = 0;    ///< the last entry appended
    qint64 historySeq = 0; ///< entries up to this one were made before the latest connect
    bool live = false;     ///< connected, as far as the events taken tell
    QString toldError;
};

} // namespace quorlin::host

#endif
