/*
 * Numbers messages and holds them until they are acknowledged. An acknowledgement only marks its
 * slot, and slots leave from the front alone, so a seq minus the front's seq stays a valid index
 * into the deque. The size and age bounds also drop from the front.
 */
#include "tools/host/gateway/Outbox.h"

namespace quorlin::host {

qint64 Outbox::Append(const QString& topic, const QByteArray& payload, int qos, bool retain,
                      qint64 epochMs) {
    Slot s;
    s.entry = OutboxEntry{next++, topic, payload, qos, retain, epochMs};
    bytes += Cost(s.entry);
    entries.push_back(s);
    // The newest entry stays even when it alone exceeds maxBytes, so the returned seq names a
    // queued message.
    while (bytes > maxBytes && entries.size() > 1)
        DropFront(droppedBySize);
    return s.entry.seq;
}

void Outbox::Acked(qint64 seq) {
    if (entries.empty() || seq < entries.front().entry.seq) return;
    // With seq 5 at the front, seq 7 is index 2.
    const size_t i = size_t(seq - entries.front().entry.seq);
    if (i >= entries.size() || entries[i].acked) return;
    entries[i].acked = true;
    ++acked;
    Trim();
}

QList<OutboxEntry> Outbox::After(qint64 seq, int count) const {
    QList<OutboxEntry> r;
    if (entries.empty()) return r;
    size_t i = seq < entries.front().entry.seq ? 0 : size_t(seq - entries.front().entry.seq + 1);
    for (; i < entries.size() && r.size() < count; ++i)
        if (!entries[i].acked) r << entries[i].entry;
    return r;
}

void Outbox::DropExpired(qint64 nowEpochMs) {
    while (!entries.empty() && nowEpochMs - entries.front().entry.epochMs > maxAgeMs)
        DropFront(droppedByAge);
}

void Outbox::DropFront(qint64& counter) {
    const Slot& s = entries.front();
    if (s.acked)
        --acked;
    else
        ++counter;
    bytes -= Cost(s.entry);
    entries.pop_front();
    // The new front may have been acknowledged out of order earlier.
    Trim();
}

void Outbox::Trim() {
    // Seq numbers index the deque from its front: only the front may leave.
    while (!entries.empty() && entries.front().acked) {
        bytes -= Cost(entries.front().entry);
        --acked;
        entries.pop_front();
    }
}

} // namespace quorlin::host
