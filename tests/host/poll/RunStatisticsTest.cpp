// From the driver's DataCom results to the counters, the first-answer verdicts and the exit
// status of a run.
#include "tools/host/poll/RunStatistics.h"

#include <quorlin/Quorlin.h>

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cctype>
#include <string>
#include <vector>

using namespace quorlin::host;

namespace {

/** One frame's outcome: `code` from DataCom for `station`, 100 ms after the one before. */
struct Frame {
    int station;
    int code;
    bool silent = true; ///< nothing came back (the code says why it failed)
    bool crossed = true;
};

constexpr int kOk = QUORLIN_ACCEPTED;
constexpr int kRetry = QUORLIN_RETRYING;
constexpr int kNoReply = QUORLIN_NO_REPLY;
constexpr int kBadFrame = QUORLIN_BAD_FRAME;
constexpr int kWrongLength = QUORLIN_WRONG_LENGTH;

struct Row {
    const char* what;
    std::vector<int> stations; ///< of the screen
    int blocks;
    std::vector<Frame> frames;
    bool writesDone;
    int accepted, retries, noReply, badFrame, wrongLength, scans;
    int exit;
    std::vector<const char*> messages; ///< in order
};

class RunStatisticsTable : public ::testing::TestWithParam<Row> {};

TEST_P(RunStatisticsTable, CountsAndJudgesTheRun) {
    const Row& row = GetParam();
    RunStatistics s;
    s.SetBlocks(row.blocks);
    for (int station : row.stations)
        s.Watch(station);
    std::vector<std::string> messages;
    qint64 now = 0;
    for (const Frame& f : row.frames) {
        now += 100;
        if (f.crossed) s.Sent();
        s.Account(f.code, true, now);
        const QString m = s.NoteFirstAnswer(f.station, f.code, f.crossed, f.silent, now, now);
        if (!m.isEmpty()) messages.push_back(m.toStdString());
    }
    QJsonObject report;
    s.Report(report);
    EXPECT_EQ(report.value(QLatin1String("accepted")).toInt(), row.accepted);
    EXPECT_EQ(report.value(QLatin1String("retries")).toInt(), row.retries);
    EXPECT_EQ(report.value(QLatin1String("giveUpsNoReply")).toInt(), row.noReply);
    EXPECT_EQ(report.value(QLatin1String("giveUpsBadFrame")).toInt(), row.badFrame);
    EXPECT_EQ(report.value(QLatin1String("giveUpsWrongLength")).toInt(), row.wrongLength);
    EXPECT_EQ(report.value(QLatin1String("giveUps")).toInt(),
              row.noReply + row.badFrame + row.wrongLength);
    EXPECT_EQ(s.Scans(), row.scans);
    EXPECT_EQ(s.Exit(row.writesDone), row.exit);
    ASSERT_EQ(messages.size(), row.messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i], row.messages[i]);
}

const Row kRows[] = {
    {"every station answers and every write is done",
     {1, 2},
     2,
     {{1, kOk, false}, {2, kOk, false}},
     true,
     2,
     0,
     0,
     0,
     0,
     1,
     kExitDone,
     {}},
    {"a write not done makes the run incomplete",
     {1},
     1,
     {{1, kOk, false}},
     false,
     1,
     0,
     0,
     0,
     0,
     1,
     kExitIncomplete,
     {}},
    {"the PLC never answered",
     {1},
     1,
     {{1, kRetry}, {1, kRetry}, {1, kRetry}, {1, kNoReply}},
     true,
     0,
     3,
     1,
     0,
     0,
     1,
     kExitNoAnswer,
     {"no reply from station 1 after 4 tries in 0.3 s: check wiring, baud, parity, "
      "--station"}},
    {"one station of two never answers: named once, the run incomplete",
     {1, 5},
     2,
     {{1, kOk, false}, {5, kRetry}, {5, kNoReply}, {1, kOk, false}, {5, kRetry}, {5, kNoReply}},
     true,
     2,
     2,
     2,
     0,
     0,
     2,
     kExitIncomplete,
     {"no reply from station 5 after 2 tries in 0.1 s: check wiring, baud, parity, --station"}},
    {"garbled answers are named as such",
     {1},
     1,
     {{1, kRetry, false}, {1, kBadFrame, false}},
     true,
     0,
     1,
     0,
     1,
     0,
     1,
     kExitNoAnswer,
     {"no usable reply from station 1 after 2 tries in 0.1 s (2 garbled or cut): check baud, "
      "parity, data and stop bits; --trace shows the bytes"}},
    {"a station named silent that answers later is said so",
     {1},
     1,
     {{1, kRetry}, {1, kNoReply}, {1, kOk, false}},
     true,
     1,
     1,
     1,
     0,
     0,
     2,
     kExitDone,
     {"no reply from station 1 after 2 tries in 0.1 s: check wiring, baud, parity, --station",
      "station 1 answered after 2 tries"}},
    {"give-ups are counted by kind; a wrong length is its own",
     {1},
     3,
     {{1, kWrongLength, false}, {1, kBadFrame + 3, false}, {1, kNoReply + 2}, {1, kOk, false}},
     true,
     1,
     0,
     1,
     1,
     1,
     1,
     kExitDone,
     {"no usable reply from station 1 after 1 try in 0.0 s (1 garbled or cut): check baud, "
      "parity, data and stop bits; --trace shows the bytes",
      "station 1 answered after 3 tries"}},
    {"frames that never crossed the line are no tries",
     {1},
     1,
     {{1, kRetry, true, false}, {1, kNoReply, true, false}},
     true,
     0,
     1,
     1,
     0,
     0,
     1,
     kExitNoAnswer,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Codes, RunStatisticsTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(RunStatistics, ScanTimesLeaveTheFirstScanOut) {
    RunStatistics s;
    s.SetBlocks(2);
    const qint64 ends[] = {100, 150, 300, 330, 400, 480};
    for (qint64 t : ends)
        s.Account(QUORLIN_ACCEPTED, true, t);
    // A one-shot read or a write finishing does not end a scan.
    s.Account(QUORLIN_ACCEPTED, false, 500);
    QJsonObject report;
    s.Report(report);
    EXPECT_EQ(s.Scans(), 3);
    EXPECT_EQ(report.value(QLatin1String("firstScanMs")).toDouble(), 150);
    EXPECT_EQ(report.value(QLatin1String("lastScanMs")).toDouble(), 150);
    EXPECT_EQ(report.value(QLatin1String("meanScanMs")).toDouble(), 165);
    EXPECT_EQ(report.value(QLatin1String("p95ScanMs")).toDouble(), 180);
}

} // namespace
