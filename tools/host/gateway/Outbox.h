#ifndef QUORLIN_HOST_GATEWAY_OUTBOX_H
#define QUORLIN_HOST_GATEWAY_OUTBOX_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>

namespace quorlin::host {

/** One message not yet acknowledged by the broker. */
struct OutboxEntry {
    qint64 seq;
    QString topic;
    QByteArray payload;
    int qos;
    bool retain;
    qint64 epochMs;
};

/** What the broker has not acknowledged yet, in memory, in order, within a size and an age
 *  bound: past them the oldest go first, counted, so that a broker away for long costs a bounded
 *  amount of memory. */
class Outbox {
  public:
    Outbox(qint64 maxBytes, qint64 maxAgeMs) : maxBytes(maxBytes), maxAgeMs(maxAgeMs) {}
    qint64 Append(const QString& topic, const QByteArray& payload, int qos, bool retain,
                  qint64 epochMs);
    void Acked(qint64 seq);
    /** The entries after `seq`, in order, at most `count`. */
    QList<OutboxEntry> After(qint64 seq, int count) const;
    qint64 FirstSeq() const { return entries.empty() ? next : entries.front().entry.seq; }
    void DropExpired(qint64 nowEpochMs);
    qint64 SizeBytes() const { return bytes; }
    int Count() const { return int(entries.size()) - acked; }
    qint64 DroppedBySize() const { return droppedBySize; }
    qint64 DroppedByAge() const { return droppedByAge; }

  private:
    struct Slot {
        OutboxEntry entry;
        bool acked = false;
    };
    static qint64 Cost(const OutboxEntry& e) { return e.topic.size() * 2 + e.payload.size() + 48; }
    void DropFront(qint64& counter);
    void Trim();

    qint64 maxBytes, maxAgeMs;
    std::deque<Slot> entries; ///< in order of seq; acknowledged ones leave from the front
    qint64 next = 1, bytes = 0, droppedBySize = 0, droppedByAge = 0;
    int acked = 0;
};

} // namespace quorlin::host

#endif
