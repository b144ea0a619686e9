// Store and forward: order, the size and age bounds and their counts, a restart, a record torn
// by a crash, a folder held by another journal; on disk and in memory alike where both apply.
#include "tools/host/mqtt/Journal.h"
#include "host/mqtt/MqttTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

using namespace quorlin::host::mqtt;
using namespace quorlin::host::mqtt::test;

namespace {
/** The message of number i: a topic and a payload of their own, binary bytes included. */
JournalEntry Message(int i) {
    JournalEntry e;
    e.topic = L("q/1/tag %1/é").arg(i);
    e.payload = QByteArray("{\"v\":") + QByteArray::number(i) + QByteArray("}\0\xFF\n", 4);
    e.qos = i % 3;
    e.retain = i % 2 == 0;
    e.epochMs = 1700000000000 + 1000 * i;
    return e;
}

qint64 Append(Journal& j, int i) {
    const JournalEntry e = Message(i);
    return j.Append(e.topic, e.payload, e.qos, e.retain, e.epochMs);
}

/** The numbers of the messages pending, each checked field by field against Message. */
std::vector<int> PendingMessages(const Journal& j) {
    std::vector<int> numbers;
    for (const JournalEntry& e : j.Pending()) {
        const int i = int((e.epochMs - 1700000000000) / 1000);
        const JournalEntry want = Message(i);
        EXPECT_EQ(e.topic, want.topic);
        EXPECT_EQ(e.payload, want.payload);
        EXPECT_EQ(e.qos, want.qos);
        EXPECT_EQ(e.retain, want.retain);
        numbers.push_back(i);
    }
    return numbers;
}

qint64 RecordBytes(int i) {
    Journal j;
    QString error;
    EXPECT_TRUE(j.Open(QString(), 0, 0, error));
    Append(j, i);
    return j.SizeBytes();
}

/** A journal on disk in a folder of its own, or in memory. */
class JournalTest : public ::testing::TestWithParam<bool> {
  protected:
    bool OnDisk() const { return GetParam(); }
    QString Dir(const char* name) const {
        return OnDisk() ? folder.path() + L("/") + L(name) : QString();
    }
    void Open(Journal& j, qint64 maxBytes, qint64 maxAgeMs = 0, const char* name = "journal") {
        QString error;
        ASSERT_TRUE(j.Open(Dir(name), maxBytes, maxAgeMs, error)) << error.toStdString();
    }
    QTemporaryDir folder;
};

/** A journal on disk, for what only a file shows. */
class JournalFileTest : public ::testing::Test {
  protected:
    QString Dir() const { return folder.path() + L("/journal"); }
    void Open(Journal& j, qint64 maxBytes = 0, const QString& dir = QString()) {
        QString error;
        ASSERT_TRUE(j.Open(dir.isEmpty() ? Dir() : dir, maxBytes, 0, error)) << error.toStdString();
        EXPECT_TRUE(j.WriteError().isEmpty()) << j.WriteError().toStdString();
    }
    QTemporaryDir folder;
};
} // namespace

TEST_P(JournalTest, MessagesArePendingInOrderUntilAcked) {
    Journal j;
    Open(j, 0);
    std::vector<qint64> seqs;
    for (int i = 0; i < 5; ++i)
        seqs.push_back(Append(j, i));
    for (size_t k = 1; k < seqs.size(); ++k)
        EXPECT_GT(seqs[k], seqs[k - 1]);
    j.Acked(seqs[3]);
    j.Acked(seqs[1]);
    j.Acked(seqs[1]);   // twice: nothing more
    j.Acked(123456789); // never appended
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(j.Count(), 3);
    EXPECT_EQ(j.SizeBytes(), RecordBytes(0) + RecordBytes(2) + RecordBytes(4));
    EXPECT_EQ(j.DroppedBySize() + j.DroppedByAge(), 0);
}

TEST_P(JournalTest, TheSizeBoundDropsTheOldestFirstAndCountsThem) {
    Journal j;
    // Room for three of these messages and not four (their records differ by a byte or two).
    Open(j, RecordBytes(0) * 3 + 5);
    for (int i = 0; i < 7; ++i)
        ASSERT_GT(Append(j, i), 0);
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(j.DroppedBySize(), 4);
    EXPECT_LE(j.SizeBytes(), RecordBytes(0) * 3 + 5);
    // A message larger than the whole bound is not kept, and drops nothing else.
    EXPECT_EQ(j.Append(L("q/1/big"), QByteArray(int(RecordBytes(0)) * 4, 'x'), 1, true, 0), -1);
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(j.DroppedBySize(), 5);
}

TEST_P(JournalTest, TheAgeBoundDropsWhatIsOlderAndCountsIt) {
    Journal j;
    Open(j, 0, 1500);
    for (int i = 0; i < 4; ++i) // 1000 ms apart
        Append(j, i);
    j.DropExpired(Message(3).epochMs); // ages 3000, 2000, 1000 and 0 ms
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{2, 3}));
    EXPECT_EQ(j.DroppedByAge(), 2);
    j.DropExpired(Message(2).epochMs + 1500); // exactly the bound: kept
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{2, 3}));
    EXPECT_EQ(j.DroppedBySize(), 0);

    Journal ageless;
    Open(ageless, 0, 0, "ageless");
    Append(ageless, 0);
    ageless.DropExpired(Message(0).epochMs + 1000000000);
    EXPECT_EQ(ageless.Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnDisk" : "InMemory";
                         });

TEST_F(JournalFileTest, ARestartReadsBackWhatIsPendingInOrder) {
    qint64 last = 0;
    {
        Journal j;
        Open(j);
        for (int i = 0; i < 6; ++i)
            last = Append(j, i);
        j.Acked(last - 4); // message 1
        j.Acked(last);     // message 5
    }
    Journal j;
    Open(j);
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(j.SizeBytes(), RecordBytes(0) + RecordBytes(2) + RecordBytes(3) + RecordBytes(4));
    EXPECT_EQ(j.TornBytes(), 0);
    // Numbers go on from the run before, past the acknowledged last one.
    EXPECT_GT(Append(j, 6), last);
    j.Acked(j.Pending().first().seq);
    j.Close();
    Open(j);
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{2, 3, 4, 6}));
}

TEST_F(JournalFileTest, AKilledHostsFileHoldsEveryRecordWritten) {
    Journal j;
    Open(j);
    for (int i = 0; i < 4; ++i)
        Append(j, i);
    j.Acked(j.Pending().at(1).seq);
    // The file as it stands while its journal is still open, as a kill -9 leaves it.
    const QString copy = folder.path() + L("/copy");
    ASSERT_TRUE(QDir().mkpath(copy));
    ASSERT_TRUE(QFile::copy(j.FilePath(), copy + L("/journal.qj")));
    Journal after;
    Open(after, 0, copy);
    EXPECT_EQ(PendingMessages(after), (std::vector<int>{0, 2, 3}));
}

TEST_F(JournalFileTest, ATornLastRecordIsCutOffAndTheRestKept) {
    const qint64 lastRecord = RecordBytes(2);
    struct Case {
        const char* name;
        qint64 cut;    ///< bytes taken off the end
        bool flipByte; ///< a byte of the last record's body changed instead
    } cases[] = {
        {"one byte short", 1, false},
        {"half of it", lastRecord / 2, false},
        {"only its header's start", lastRecord - 5, false},
        {"a changed byte", 0, true},
    };
    for (const Case& c : cases) {
        const QString dir = folder.path() + L("/") + L(c.name);
        {
            Journal j;
            Open(j, 0, dir);
            for (int i = 0; i < 3; ++i)
                Append(j, i);
        }
        QFile f(dir + L("/journal.qj"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        if (c.flipByte) {
            f.seek(f.size() - 3);
            const char b = f.read(1).at(0);
            f.seek(f.size() - 3);
            f.write(QByteArray(1, char(b ^ 0x20)));
        } else {
            f.resize(f.size() - c.cut);
        }
        f.close();
        Journal j;
        Open(j, 0, dir);
        EXPECT_EQ(PendingMessages(j), (std::vector<int>{0, 1})) << c.name;
        EXPECT_EQ(j.TornBytes(), c.flipByte ? lastRecord : lastRecord - c.cut) << c.name;
        // The next record follows the whole ones, not the torn bytes.
        Append(j, 3);
        j.Close();
        Open(j, 0, dir);
        EXPECT_EQ(PendingMessages(j), (std::vector<int>{0, 1, 3})) << c.name;
        EXPECT_EQ(j.TornBytes(), 0) << c.name;
    }
}

TEST_F(JournalFileTest, AcknowledgedRecordsDoNotGrowTheFileForEver) {
    Journal j;
    Open(j);
    Append(j, 0); // stays pending throughout
    for (int i = 1; i < 5000; ++i)
        j.Acked(Append(j, i));
    ASSERT_TRUE(j.WriteError().isEmpty()) << j.WriteError().toStdString();
    EXPECT_EQ(j.Count(), 1);
    // Acknowledged records are rewritten away once they take 64 KiB and more than the rest.
    EXPECT_LT(QFileInfo(j.FilePath()).size(), 2 * 64 * 1024 + 2 * RecordBytes(4999));
    const qint64 last = j.Pending().first().seq + 4999;
    // Twice: the second time the file is the rewritten one alone, which must still know the
    // numbers given out.
    for (int restart = 0; restart < 2; ++restart) {
        j.Close();
        Open(j);
    }
    EXPECT_EQ(PendingMessages(j), std::vector<int>{0});
    EXPECT_GT(Append(j, 5000), last);
}

TEST_F(JournalFileTest, ARestartWithASmallerBoundDropsTheOldest) {
    {
        Journal j;
        Open(j);
        for (int i = 0; i < 5; ++i)
            Append(j, i);
    }
    Journal j;
    Open(j, RecordBytes(0) * 2 + 3);
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{3, 4}));
    EXPECT_EQ(j.DroppedBySize(), 3);
    j.Close();
    Open(j);
    EXPECT_EQ(PendingMessages(j), (std::vector<int>{3, 4}));
}

TEST_F(JournalFileTest, AFolderIsHeldByOneJournalAtATime) {
    Journal first;
    Open(first);
    Journal second;
    QString error;
    EXPECT_FALSE(second.Open(Dir(), 0, 0, error));
    EXPECT_TRUE(error.contains(L("in use by process"))) << error.toStdString();
    first.Close();
    error.clear();
    EXPECT_TRUE(second.Open(Dir(), 0, 0, error)) << error.toStdString();
}

TEST_F(JournalFileTest, AFolderThatCannotBeMadeIsNamed) {
    QFile plain(folder.path() + L("/file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    Journal j;
    QString error;
    EXPECT_FALSE(j.Open(plain.fileName() + L("/journal"), 0, 0, error));
    EXPECT_TRUE(error.contains(plain.fileName())) << error.toStdString();
}
