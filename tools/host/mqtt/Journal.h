#ifndef QUORLIN_HOST_MQTT_JOURNAL_H
#define QUORLIN_HOST_MQTT_JOURNAL_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

class QFile;
class QLockFile;

namespace quorlin::host::mqtt {

/** One message kept until the broker has it. */
struct JournalEntry {
    qint64 seq = 0; ///< the order of appending, kept across restarts
    QString topic;
    QByteArray payload;
    int qos = 1;
    bool retain = false;
    qint64 epochMs = 0; ///< when it was made, for the age bound
};

/** Store and forward: the messages not yet acknowledged by the broker, in order, within a size
 *  and an age bound; what the bounds drop is counted. On disk it is one append-only file in its
 *  folder (a record per message and per acknowledgement, each with its length and checksum),
 *  rewritten with the pending messages alone when acknowledged ones take more room than they;
 *  a record torn by a crash is cut off when the file is read again. Each record is handed to the
 *  system as it is written: a killed host loses nothing, a power cut may lose the last ones.
 *  With no folder it is kept in memory only, with the same bounds. */
class Journal {
  public:
    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    /** Opens the journal in `dir` (created when missing; empty for memory only), reads back
     *  what a run before left, and holds the folder so that no other host writes into it.
     *  `maxBytes`: the most its pending records may take (0 for no bound); `maxAgeMs`: the age
     *  beyond which DropExpired drops a message (0 for none). False with a one-line error when
     *  the folder cannot be made, read or written, or another process holds it. */
    bool Open(const QString& dir, qint64 maxBytes, qint64 maxAgeMs, QString& error);
    /** Writes what is pending to the file and lets the folder go; Open may follow. */
    void Close();

    /** Keeps a message before it is published: its sequence number, or -1 when it alone is
     *  larger than the size bound (counted as dropped). The oldest pending messages are dropped
     *  first to make room. */
    qint64 Append(const QString& topic, const QByteArray& payload, int qos, bool retain,
                  qint64 epochMs);
    /** The broker has message `seq`; unknown numbers are ignored. */
    void Acked(qint64 seq);
    /** The messages not yet acknowledged, oldest first. */
    QList<JournalEntry> Pending() const;
    /** Drops the messages older than the age bound at `nowEpochMs`. */
    void DropExpired(qint64 nowEpochMs);

    qint64 SizeBytes() const { return liveBytes; }
    int Count() const { return int(pending.size()); }
    qint64 DroppedBySize() const { return droppedBySize; }
    qint64 DroppedByAge() const { return droppedByAge; }
    /** Bytes at the end of the file that did not make a whole record when it was opened. */
    qint64 TornBytes() const { return tornBytes; }
    /** The last failure to write the file, empty when none: the messages are still kept in
     *  memory. */
    const QString& WriteError() const { return writeError; }
    /** The file's path, empty in memory. */
    QString FilePath() const;

  private:
    void ReadBack(const QByteArray& bytes);
    void Forget(qint64 seq);
    void Write(const QByteArray& record);
    bool Rewrite();
    void CompactIfWorthIt();
    void DropOldestFor(qint64 bytes);

    QString dir;
    qint64 maxBytes = 0;
    qint64 maxAgeMs = 0;
    QMap<qint64, JournalEntry> pending;
    qint64 nextSeq = 1;
    qint64 liveBytes = 0; ///< the pending records' bytes
    qint64 deadBytes = 0; ///< the file's other records
    qint64 droppedBySize = 0;
    qint64 droppedByAge = 0;
    qint64 tornBytes = 0;
    QString writeError;
    std::unique_ptr<QFile> file;
    std::unique_ptr<QLockFile> lock;
};

} // namespace quorlin::host::mqtt

#endif
