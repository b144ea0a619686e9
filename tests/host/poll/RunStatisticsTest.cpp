// From the driver's DataCom results to the counters, the first-answer verdicts and the exit
// status of a run.
#include "tools/host/poll/RunStatistics.h"

#include <quorlin/Quorlin.h>

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cctype>
#include <map>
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
// The table also uses kBadFrame + 3 and kNoReply + 2, and both must land in the counter of their
// kind. Results are therefore sorted by kind and not by equality with these constants.
constexpr int kBadFrame = QUORLIN_BAD_FRAME;
constexpr int kWrongLength = QUORLIN_WRONG_LENGTH;

struct Row {
    // Says what the case shows and also becomes the test's name, so the texts must still differ
    // once their punctuation is replaced.
    const char* what;
    std::vector<int> stations; ///< of the screen
    // Finished blocks that make up one scan. Accepted replies and give-ups both finish a block,
    // retries do not: with 2 blocks, two replies and two give-ups are 2 scans.
    int blocks;
    std::vector<Frame> frames;
    bool writesDone;
    int accepted, retries, noReply, badFrame, wrongLength, scans;
    int exit;
    // What NoteAnswer returned, empty results left out. A silent station is named once, at its
    // first give-up, and mentioned again only if it answers later.
    std::vector<const char*> messages; ///< in order
    bool tcp = false;                  ///< the line is a TCP serial server
};

class RunStatisticsTable : public ::testing::TestWithParam<Row> {};

// Feeds each frame through Sent, Account and NoteAnswer, then compares the counters, the exit
// status and the messages. Account counts by result code alone, while NoteAnswer judges whether a
// station ever answered.
TEST_P(RunStatisticsTable, CountsAndJudgesTheRun) {
    const Row& row = GetParam();
    RunStatistics s;
    s.SetBlocks(row.blocks);
    // Changes only the advice in the messages: baud and parity mean nothing to a TCP client, so
    // the server and its port are named instead.
    s.SetTcpLine(row.tcp);
    for (int station : row.stations)
        s.Watch(station);
    std::vector<std::string> messages;
    qint64 now = 0;
    for (const Frame& f : row.frames) {
        // The time in a message runs from the first try to the last: four tries at 100 to 400 ms
        // give "4 tries in 0.3 s", and a single try gives 0.0 s.
        now += 100;
        // A frame that never crossed is not counted as sent, yet Account still sees its result.
        // The last row thus has a retry and a give-up in the counters but no message, as the
        // station was never really tried.
        if (f.crossed) s.Sent();
        s.Account(f.code, true, now);
        const QString m = s.NoteAnswer(f.station, f.code, f.crossed, f.silent, now, now);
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
    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(messages.size(), row.messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i], row.messages[i]);
}

// In the row that counts by kind, the very first frame, a wrong length, already brings the message
// with "1 try" and "1 garbled or cut". The bad frame and the silence after it add two more tries
// without a word, so the accepted reply reports 3.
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
    {"over TCP silence is the server's or the station's, not baud or parity",
     {1},
     1,
     {{1, kRetry}, {1, kNoReply}},
     true,
     0,
     1,
     1,
     0,
     0,
     1,
     kExitNoAnswer,
     {"no reply from station 1 after 2 tries in 0.1 s: check the server, its port, --station"},
     true},
    {"over TCP garbled answers point at another client",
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
     {"no usable reply from station 1 after 2 tries in 0.1 s (2 garbled or cut): another "
      "client may hold the server; --trace shows the bytes"},
     true},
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
                             // GoogleTest allows only letters, digits and '_' in these names. The
                             // cast matters because isalnum is undefined for a negative char.
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

/** One frame's outcome at a time of its own. */
struct TimedFrame {
    int station;
    int code;
    // Milliseconds since the run began, the same clock as the times in RunEnd.
    qint64 atMs;
};

struct EndRow {
    const char* what;
    std::vector<int> stations; ///< of the screen, one block each
    std::vector<TimedFrame> frames;
    // How the run stood when it stopped, written out by hand. It has to agree with the frames,
    // since nothing derives one from the other.
    RunEnd end;
    int exit;
    std::vector<const char*> lines; ///< the summary's lines about the end
    // Also the number of give-ups in a row that makes a station count as lost, as a pair of cases
    // with 3 blocks shows.
    int blocks = 0;                 ///< of a scan; 0: one a station
};

void PrintTo(const EndRow& row, std::ostream* os) {
    *os << row.what;
}

// Builds a RunEnd with defaults for the ordinary end: -1 for the line means it is up, and -1 as a
// station's newest value means none was ever read. The std::map parameter lets the table write the
// values as a braced list.
RunEnd End(qint64 nowMs, std::map<int, qint64> newest, qint64 lineDownSinceMs = -1,
           bool interrupted = false, QStringList neverRead = {}) {
    RunEnd e;
    e.nowMs = nowMs;
    e.interrupted = interrupted;
    e.lineDownSinceMs = lineDownSinceMs;
    e.neverRead = neverRead;
    for (const auto& n : newest)
        e.newestValueMs.insert(n.first, n.second);
    return e;
}

// Gives consecutive addresses, so Names(100, 3) is D100, D101, D102.
QStringList Names(int first, int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString::fromLatin1("D%1").arg(first + i);
    return names;
}

class RunEndTable : public ::testing::TestWithParam<EndRow> {};

// The exit status and the summary lines must follow from the same end. What a station answered is
// not enough: a run with accepted replies can still end as stale or as never read.
TEST_P(RunEndTable, TheExitStatusAndTheSummaryDescribeTheEnd) {
    const EndRow& row = GetParam();
    RunStatistics s;
    // Cases that leave blocks at 0 get one block for each station.
    s.SetBlocks(row.blocks > 0 ? row.blocks : int(row.stations.size()));
    for (int station : row.stations)
        s.Watch(station);
    for (const TimedFrame& f : row.frames) {
        s.Sent();
        s.Account(f.code, true, f.atMs);
        // Anything but an accepted reply is passed as silent here, a wrong length included. That
        // affects the wording of first-answer messages, which this test does not look at.
        s.NoteAnswer(f.station, f.code, true, f.code != kOk, f.atMs, f.atMs);
    }
    EXPECT_EQ(s.Exit(row.end), row.exit);
    const QStringList lines = s.EndLines(row.end);
    ASSERT_EQ(lines.size(), int(row.lines.size())) << lines.join(QLatin1Char('\n')).toStdString();
    for (size_t i = 0; i < row.lines.size(); ++i) {
        EXPECT_EQ(lines.at(int(i)).toStdString(), row.lines[i]);
        // Long lists of names are shortened to keep within this width: fifteen names would need
        // 100 characters, nine and "(+6 more)" need 74.
        EXPECT_LE(lines.at(int(i)).size(), 80);
    }
}

// A station is lost after a scan's worth of give-ups in a row, and two of them 200 ms apart are
// still too close together. The loss dates from the first of the row: give-ups at 1500 and 2900
// read "lost at 1.5 s", and a newest value of 200 at the end time 3000 is 2.8 s old. With no value
// read at all there is nothing to call stale, so only the "never read" line appears. After an
// interruption, stations whose turn had not come are listed but do not spoil the exit status.
const EndRow kEnds[] = {
    {"ended as asked with every value fresh",
     {1},
     {{1, kOk, 100}, {1, kOk, 200}},
     End(250, {{1, 200}}),
     kExitDone,
     {}},
    {"the line lost mid-run leaves stale values",
     {1},
     {{1, kOk, 100}, {1, kOk, 2100}},
     End(6000, {{1, 2100}}, 2100),
     kExitIncomplete,
     {"stale: line lost at 2.1 s, values 3.9 s old"}},
    {"the line lost before any value was read",
     {1},
     {{1, kOk, 100}},
     End(3000, {{1, -1}}, 500, false, {QString::fromLatin1("D100")}),
     kExitNoAnswer,
     {"never read: D100"}},
    {"a station that stopped answering leaves its values stale",
     {1, 2},
     {{1, kOk, 100},
      {2, kOk, 200},
      {2, kNoReply, 1500},
      {1, kOk, 1600},
      {2, kNoReply, 2900},
      {1, kOk, 3000}},
     End(3000, {{1, 3000}, {2, 200}}),
     kExitIncomplete,
     {"stale: station 2 lost at 1.5 s, values 2.8 s old"}},
    {"one give-up on a noisy line is no lost station",
     {1},
     {{1, kOk, 100}, {1, kNoReply, 1500}},
     End(3000, {{1, 100}}),
     kExitDone,
     {}},
    {"two give-ups within a second are no lost station",
     {1},
     {{1, kOk, 100}, {1, kNoReply, 300}, {1, kWrongLength, 500}},
     End(800, {{1, 100}}),
     kExitDone,
     {}},
    {"fewer give-ups in a row than a scan has blocks are no lost station",
     {1},
     {{1, kOk, 100}, {1, kNoReply, 1200}, {1, kNoReply, 2400}},
     End(2500, {{1, 100}}),
     kExitDone,
     {},
     3},
    {"a scan's worth of give-ups in a row is a lost station",
     {1},
     {{1, kOk, 100}, {1, kNoReply, 1200}, {1, kNoReply, 2400}, {1, kNoReply, 3600}},
     End(3700, {{1, 100}}),
     kExitIncomplete,
     {"stale: station 1 lost at 1.2 s, values 3.6 s old"},
     3},
    {"every read rejected while writes are accepted: nothing was read",
     {1},
     {{1, kWrongLength, 100}, {1, kOk, 200}, {1, kWrongLength, 1300}, {1, kWrongLength, 2400}},
     End(2500, {{1, -1}}, -1, false, Names(100, 7)),
     kExitNoAnswer,
     {"never read: D100, D101, D102, D103, D104, D105, D106"}},
    {"some rows never read, named up to a line's width",
     {1},
     {{1, kOk, 100}},
     End(200, {{1, 100}}, -1, false, Names(100, 15)),
     kExitIncomplete,
     {"never read: D100, D101, D102, D103, D104, D105, D106, D107, D108 (+6 more)"}},
    {"interrupted before two stations' turn: they were not tried",
     {1, 2, 3, 4},
     {{1, kOk, 100}, {2, kOk, 200}},
     End(300, {{1, 100}, {2, 200}, {3, -1}, {4, -1}}, -1, true),
     kExitDone,
     {"interrupted after 0 scans", "not tried: station 3, station 4"}},
    {"interrupted before any frame went out",
     {1},
     {},
     End(50, {{1, -1}}, -1, true),
     kExitDone,
     {"interrupted after 0 scans", "not tried: station 1"}},
    {"interrupted with the line lost",
     {1},
     {{1, kOk, 100}},
     End(2000, {{1, 100}}, 1000, true),
     kExitIncomplete,
     {"interrupted after 1 scan", "stale: line lost at 1.0 s, values 1.9 s old"}},
};

INSTANTIATE_TEST_SUITE_P(Ends, RunEndTable, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndRow>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// One block of two is finished, so no scan time exists yet and the summary must leave it out. The
// rate is 1 frame in 0.5 s, hence 2.0/s.
TEST(RunStatistics, ASummaryBeforeAnyScanEndedGivesNoLastScanTime) {
    RunStatistics s;
    s.SetBlocks(2);
    s.Sent();
    s.Account(QUORLIN_ACCEPTED, true, 100);
    const QString line = s.SummaryLine(500, QString::fromLatin1("/dev/pts/3 9600 8N1"));
    EXPECT_TRUE(line.startsWith(QLatin1String("summary: 0.5 s on /dev/pts/3 9600 8N1: 0 scans, 1 "
                                              "frame (2.0/s)")))
        << line.toStdString();
    // Completes the second block and with it the first scan, which is measured from time 0: 300
    // ms.
    s.Account(QUORLIN_ACCEPTED, true, 300);
    EXPECT_TRUE(s.SummaryLine(500, QString()).contains(QLatin1String("1 scan (last 300 ms), ")))
        << s.SummaryLine(500, QString()).toStdString();
}

TEST(RunStatistics, ScanTimesLeaveTheFirstScanOut) {
    RunStatistics s;
    s.SetBlocks(2);
    // Two blocks a scan, so scans end at 150, 330 and 480 and last 150, 180 and 150 ms.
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
    // The first scan is left out of the mean: (180 + 150) / 2 = 165. With it the result would be
    // 160.
    EXPECT_EQ(report.value(QLatin1String("meanScanMs")).toDouble(), 165);
    // Taken over the same two later scans, where the longer one decides.
    EXPECT_EQ(report.value(QLatin1String("p95ScanMs")).toDouble(), 180);
}

} // namespace
