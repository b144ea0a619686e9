/*
 * Keeps unacknowledged messages in a map ordered by sequence number and, when a folder is given,
 * appends a record to a file for each change. Open takes the lock, replays the file through
 * ReadBack and trims it; after that Append adds a message, while Acked and both bounds remove one
 * through Forget. liveBytes and deadBytes split the file's length between pending records and the
 * rest, and they decide when Rewrite replaces the file. With no folder, `file` stays null and the
 * same code runs on the map alone.
 */
#include "tools/host/mqtt/Journal.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>
#include <array>

namespace quorlin::host::mqtt {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// A record: "QJ", its kind, the body's length and CRC-32, the body.
constexpr int kHeaderBytes = 11;
constexpr char kEntry = 'E'; ///< a message: seq, time, QoS, retain, topic, payload
constexpr char kGone = 'G';  ///< a message acknowledged or dropped: its seq
constexpr char kNext = 'N';  ///< the next seq, first in a rewritten file
constexpr int kEntryFixedBytes = kHeaderBytes + 8 + 8 + 1 + 1 + 4;
constexpr int kSeqRecordBytes = kHeaderBytes + 8;
// Below this, rewriting costs more than the room it gives back.
constexpr qint64 kRewriteAtLeast = 64 * 1024;

// Table-driven CRC-32 in its reflected form, the table built on the first call. ReadBack
// recomputes it over each body, so a change here makes existing files unreadable from their first
// record.
quint32 Crc32(const char* data, qsizetype n) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < n; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutU32(QByteArray& out, quint32 v) {
    for (int b = 0; b < 4; ++b)
        out.append(char((v >> (8 * b)) & 0xFF));
}

void PutI64(QByteArray& out, qint64 v) {
    PutU32(out, quint32(quint64(v) & 0xFFFFFFFFu));
    PutU32(out, quint32(quint64(v) >> 32));
}

quint32 GetU32(const char* p) {
    quint32 v = 0;
    // Lowest byte first, whatever the machine's own order. The cast keeps a byte such as 0xFF from
    // widening to a negative int that would set the higher bits.
    for (int b = 3; b >= 0; --b)
        v = (v << 8) | static_cast<unsigned char>(p[b]);
    return v;
}

qint64 GetI64(const char* p) {
    return qint64(quint64(GetU32(p)) | (quint64(GetU32(p + 4)) << 32));
}

QByteArray Record(char kind, const QByteArray& body) {
    QByteArray r("QJ");
    r.append(kind);
    PutU32(r, quint32(body.size()));
    PutU32(r, Crc32(body.constData(), body.size()));
    return r + body;
}

QByteArray SeqRecord(char kind, qint64 seq) {
    QByteArray body;
    PutI64(body, seq);
    return Record(kind, body);
}

QByteArray EntryRecord(const JournalEntry& e) {
    const QByteArray topic = e.topic.toUtf8();
    QByteArray body;
    PutI64(body, e.seq);
    PutI64(body, e.epochMs);
    body.append(char(std::clamp(e.qos, 0, 2)));
    body.append(char(e.retain ? 1 : 0));
    PutU32(body, quint32(topic.size()));
    return Record(kEntry, body + topic + e.payload);
}

// Must equal the size of what EntryRecord builds, since liveBytes is summed from it. A 3-byte
// topic and a 5-byte payload give 33 + 3 + 5 = 41 bytes.
qint64 EntryBytes(const JournalEntry& e) {
    return kEntryFixedBytes + e.topic.toUtf8().size() + e.payload.size();
}

bool ParseEntry(const char* p, qint64 n, JournalEntry& e) {
    if (n < kEntryFixedBytes - kHeaderBytes) return false;
    e.seq = GetI64(p);
    e.epochMs = GetI64(p + 8);
    e.qos = static_cast<unsigned char>(p[16]);
    e.retain = p[17] != 0;
    // Held in 64 bits so that the bound test cannot wrap. The payload has no length of its own: in
    // a 30-byte body with a 3-byte topic it is the 30 - 22 - 3 = 5 bytes left.
    const qint64 topicBytes = GetU32(p + 18);
    if (topicBytes > n - 22) return false;
    e.topic = QString::fromUtf8(p + 22, int(topicBytes));
    e.payload = QByteArray(p + 22 + topicBytes, int(n - 22 - topicBytes));
    return true;
}
} // namespace

Journal::Journal() = default;

Journal::~Journal() {
    Close();
}

QString Journal::FilePath() const {
    return dir.isEmpty() ? QString() : dir + L("/journal.qj");
}

bool Journal::Open(const QString& folder, qint64 maxBytesIn, qint64 maxAgeMsIn, QString& error) {
    Close();
    maxBytes = std::max<qint64>(maxBytesIn, 0);
    maxAgeMs = std::max<qint64>(maxAgeMsIn, 0);
    if (folder.isEmpty()) return true;
    if (!QDir().mkpath(folder)) {
        error =
            L("cannot make the journal folder %1; check the path and its permissions").arg(folder);
        return false;
    }
    // The lock comes before the file is read or cut; otherwise two processes could change the same
    // journal.
    lock = std::make_unique<QLockFile>(folder + L("/journal.lock"));
    lock->setStaleLockTime(0); // held while its process lives, however long
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        lock->getLockInfo(&pid, &host, &app);
        error = lock->error() == QLockFile::LockFailedError
                    ? L("the journal folder %1 is in use by process %2; give each host a "
                        "folder of its own")
                          .arg(folder, QString::number(pid))
                    : L("cannot lock the journal folder %1; check its permissions").arg(folder);
        lock.reset();
        return false;
    }
    dir = folder;
    file = std::make_unique<QFile>(FilePath());
    if (!file->open(QIODevice::ReadWrite)) {
        error = L("cannot open %1: %2; check its permissions").arg(FilePath(), file->errorString());
        Close();
        return false;
    }
    const QByteArray bytes = file->readAll();
    ReadBack(bytes);
    // What a crash tore off is cut, so that the next record does not follow it.
    if (tornBytes > 0) file->resize(bytes.size() - tornBytes);
    // This handle is not in append mode, so records go where the position stands, which must be
    // the end left after the cut.
    file->seek(file->size());
    // The bound may be smaller than in the run before, so old messages can go before anything is
    // appended. Their records, like those acknowledged earlier, are then cleared by one rewrite,
    // however few they are.
    DropOldestFor(0);
    if (deadBytes > 0 && !Rewrite()) {
        // Copied before Close clears it.
        error = writeError;
        Close();
        return false;
    }
    return true;
}

// Replays the records in file order and stops at the first one that is damaged, cut short or of an
// unknown kind. Everything from there on counts as torn, because the start of the next record is
// then uncertain.
void Journal::ReadBack(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const qint64 size = bytes.size();
    qint64 at = 0;
    while (size - at >= kHeaderBytes) {
        const char* r = p + at;
        if (r[0] != 'Q' || r[1] != 'J') break;
        const qint64 n = GetU32(r + 3);
        if (n > size - at - kHeaderBytes) break;
        const char* body = r + kHeaderBytes;
        if (GetU32(r + 7) != Crc32(body, n)) break;
        JournalEntry e;
        if (r[2] == kEntry && ParseEntry(body, n, e)) {
            liveBytes += EntryBytes(e);
            nextSeq = std::max(nextSeq, e.seq + 1);
            pending.insert(e.seq, e);
        } else if ((r[2] == kGone || r[2] == kNext) && n == 8) {
            const qint64 seq = GetI64(body);
            // An acknowledged number counts as used, so it is not given out again even when
            // nothing is pending: 'G' with 5 makes the next one 6, while 'N' with 6 names the next
            // one itself.
            nextSeq = std::max(nextSeq, r[2] == kGone ? seq + 1 : seq);
            const auto it = pending.find(seq);
            if (r[2] == kGone && it != pending.end()) {
                liveBytes -= EntryBytes(it.value());
                pending.erase(it);
            }
        } else {
            break;
        }
        at += kHeaderBytes + n;
    }
    tornBytes = size - at;
    // A 41-byte entry followed by its 19-byte acknowledgement leaves liveBytes at 0 and deadBytes
    // at 60, the same sum Forget arrives at.
    deadBytes = at - liveBytes;
}

void Journal::Close() {
    // The file is closed before the lock is released, so that the folder's next holder does not
    // overlap with this handle.
    file.reset();
    if (lock) lock->unlock();
    lock.reset();
    dir.clear();
    pending.clear();
    nextSeq = 1;
    liveBytes = deadBytes = droppedBySize = droppedByAge = tornBytes = 0;
    writeError.clear();
}

void Journal::Write(const QByteArray& record) {
    if (!file) return;
    // Flushed at once: what the system holds survives the host being killed.
    if (file->write(record) != record.size() || !file->flush())
        writeError = L("cannot write %1: %2; check the disk's free space")
                         .arg(FilePath(), file->errorString());
}

// Needs `file` to be set. When the new file cannot be written or committed, deadBytes keeps its
// value, so a later CompactIfWorthIt tries again.
bool Journal::Rewrite() {
    QSaveFile out(FilePath());
    bool ok = out.open(QIODevice::WriteOnly);
    ok = ok && out.write(SeqRecord(kNext, nextSeq)) == kSeqRecordBytes;
    for (auto it = pending.cbegin(); ok && it != pending.cend(); ++it) {
        const QByteArray r = EntryRecord(it.value());
        ok = out.write(r) == r.size();
    }
    // The file is replaced, not written in place: a crash leaves the old one or the new one.
    file->close();
    ok = ok && out.commit();
    if (!ok) {
        writeError = L("cannot rewrite %1: %2; check the disk's free space")
                         .arg(FilePath(), out.errorString());
        out.cancelWriting();
    } else {
        deadBytes = kSeqRecordBytes;
    }
    // Reopened after success and failure alike, since later records need a handle on whichever
    // file now bears the name. Append mode puts them at its end without a seek.
    if (!file->open(QIODevice::ReadWrite | QIODevice::Append)) {
        writeError = L("cannot reopen %1: %2").arg(FilePath(), file->errorString());
        return false;
    }
    return ok;
}

// Both tests must hold: beside 100,000 live bytes, 70,000 dead ones wait and 110,000 are cleared.
void Journal::CompactIfWorthIt() {
    if (file && deadBytes >= kRewriteAtLeast && deadBytes > liveBytes) Rewrite();
}

void Journal::Forget(qint64 seq) {
    const auto it = pending.find(seq);
    if (it == pending.end()) return;
    // Measured before the erase, which invalidates the iterator.
    const qint64 bytes = EntryBytes(it.value());
    pending.erase(it);
    liveBytes -= bytes;
    if (!file) return;
    Write(SeqRecord(kGone, seq));
    deadBytes += bytes + kSeqRecordBytes;
}

// Lowest sequence number first. With a bound of 100, 90 live bytes and 33 coming, dropping a
// 41-byte message leaves 49 + 33 = 82, which fits.
void Journal::DropOldestFor(qint64 bytes) {
    if (maxBytes <= 0) return;
    while (!pending.isEmpty() && liveBytes + bytes > maxBytes) {
        Forget(pending.firstKey());
        ++droppedBySize;
    }
}

qint64 Journal::Append(const QString& topic, const QByteArray& payload, int qos, bool retain,
                       qint64 epochMs) {
    JournalEntry e;
    e.seq = nextSeq;
    e.topic = topic;
    e.payload = payload;
    e.qos = std::clamp(qos, 0, 2);
    e.retain = retain;
    e.epochMs = epochMs;
    const qint64 bytes = EntryBytes(e);
    if (maxBytes > 0 && bytes > maxBytes) {
        ++droppedBySize;
        return -1;
    }
    // Room is made before the insert, so the new message is not itself a candidate. The test above
    // ensures that an emptied map leaves enough room.
    DropOldestFor(bytes);
    ++nextSeq;
    pending.insert(e.seq, e);
    liveBytes += bytes;
    Write(EntryRecord(e));
    CompactIfWorthIt();
    return e.seq;
}

void Journal::Acked(qint64 seq) {
    Forget(seq);
    CompactIfWorthIt();
}

QList<JournalEntry> Journal::Pending() const {
    return pending.values();
}

void Journal::DropExpired(qint64 nowEpochMs) {
    if (maxAgeMs <= 0) return;
    // Collected first, because Forget erases from the map being walked. A message exactly maxAgeMs
    // old stays.
    QList<qint64> old;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        if (nowEpochMs - it.value().epochMs > maxAgeMs) old << it.key();
    for (qint64 seq : old)
        Forget(seq);
    droppedByAge += old.size();
    CompactIfWorthIt();
}

} // namespace quorlin::host::mqtt
