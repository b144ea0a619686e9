// plan: one scan's frames taken from the real driver, loaded by path, with their figures and
// warnings.
#include "tools/host/analysis/ScanPlan.h"
#include "host/HostTestSupport.h"
#include "tools/host/screen/ScreenFile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

using namespace quorlin::host;
using namespace quorlin::host::test;

namespace {

class ScanPlanTest : public ::testing::Test {
  protected:
    ScanPlan Plan(const QList<ScreenVar>& vars, const PlanSettings& s) {
        ScanPlan plan;
        QString error;
        EXPECT_TRUE(MakeScanPlan(Api(), vars, s, plan, error)) << error.toStdString();
        return plan;
    }
};

} // namespace

TEST_F(ScanPlanTest, BlocksFiguresAndGapsOfAMergedScreen) {
    PlanSettings s;
    s.maxPerRequest = 64;
    s.turnaroundMs = 3;
    // D100..114 in one block; D180 and D200..204 in a second, with 19 registers read for nobody.
    const ScanPlan plan = Plan({Var("D", 100, 10), Var("D", 105, 10), Var("D", 200, 5),
                                Var("D", 180, 1), Var("X", 3, 1), Var("X", 20, 4)},
                               s);
    struct Expected {
        const char* type;
        int first, count, unused, frameBytes, replyBytes;
        bool wasteful;
    } expected[] = {
        {"X", 0, 48, 43, 16, 21, false}, // 12 unused characters are cheaper than a frame
        {"D", 100, 15, 0, 16, 69, false},
        {"D", 180, 25, 19, 16, 109, true},
    };
    ASSERT_EQ(plan.blocks.size(), int(std::size(expected)));
    for (int i = 0; i < plan.blocks.size(); ++i) {
        const PlanBlock& b = plan.blocks.at(i);
        EXPECT_EQ(b.type, L(expected[i].type)) << i;
        EXPECT_EQ(b.first, expected[i].first) << i;
        EXPECT_EQ(b.count, expected[i].count) << i;
        EXPECT_EQ(b.unused, expected[i].unused) << i;
        EXPECT_EQ(b.frame.size(), expected[i].frameBytes) << i;
        EXPECT_EQ(b.replyBytes, expected[i].replyBytes) << i;
        EXPECT_EQ(b.wasteful, expected[i].wasteful) << i;
        EXPECT_EQ(b.station, 1) << i;
    }
    EXPECT_EQ(plan.blocks.at(2).unusedChars, 76);
    EXPECT_EQ(plan.scan.frames, 3);
    EXPECT_EQ(plan.scan.sentBytes, 48);
    EXPECT_EQ(plan.scan.receivedBytes, 21 + 69 + 109);
    // Alone: D 49 + 49 + 29 + 13, X3 alone 13, X20..23 alone 13 (one word each).
    EXPECT_EQ(plan.alone.frames, 6);
    EXPECT_EQ(plan.alone.sentBytes, 6 * 16);
    EXPECT_EQ(plan.alone.receivedBytes, 49 + 49 + 29 + 13 + 13 + 13);
    // bytes x 10 bits / baud, plus the turnaround of each frame.
    EXPECT_NEAR(plan.scan.Ms(s), (48 + 199) * 10 * 1000.0 / 9600 + 3 * 3, 1e-9);
    const QString text = PlanText(plan, s, L("s.csv")).join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(L("block 3 (D180..D204, station 1) reads 19 of its 25 registers")))
        << text.toStdString();
    const QJsonObject json = PlanJson(plan, s, L("s.csv"));
    EXPECT_EQ(json.value(L("scan")).toObject().value(L("bytes")).toInt(), 48 + 199);
    EXPECT_EQ(json.value(L("warnings")).toArray().size(), 1);
}

TEST_F(ScanPlanTest, OtherStationsFollowAndMaxPerRequestCutsTheBlocks) {
    PlanSettings s;
    s.multiStation = true;
    s.maxPerRequest = 8;
    s.baud = 115200;
    const ScanPlan plan =
        Plan({Var("D", 0, 20, 2), Var("D", 0, 1, 1), Var("DRC", 254, 2, 3), Var("M", 0, 8, 2)}, s);
    struct Expected {
        int station;
        const char* frame;
    } expected[] = {
        {1, "<STX>014601D0000062<ETX>"}, {2, "<STX>024601WM000093<ETX>"},
        {2, "<STX>024608D000006A<ETX>"}, {2, "<STX>024608D0000872<ETX>"},
        {2, "<STX>024604D000166D<ETX>"}, {3, "<STX>034604DRC0254D7<ETX>"},
    };
    ASSERT_EQ(plan.blocks.size(), int(std::size(expected)));
    for (int i = 0; i < plan.blocks.size(); ++i) {
        EXPECT_EQ(plan.blocks.at(i).station, expected[i].station) << i;
        EXPECT_EQ(ReadableBytes(plan.blocks.at(i).frame), L(expected[i].frame)) << i;
    }
    // Each variable alone: the 20 registers still need three requests.
    EXPECT_EQ(plan.alone.frames, 6);
}

TEST_F(ScanPlanTest, RefusedLinesAndTheirWarnings) {
    ScanPlan plan;
    QStringList refused;
    const QString screen = L("D, 0, 1\nD, 10000, 1\nDRC, 199, 1\n");
    const QList<ScreenVar> vars = ParseScreen(L("r.csv"), screen, Check(), 1, false, refused);
    PlanSettings s;
    plan = Plan(vars, s);
    plan.refused = refused;
    const QString text = PlanText(plan, s, L("r.csv")).join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(L("r.csv:2: D 10000 x1: Address Format:dddd, range:0~9999")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(L("r.csv:3: DRC 199 x1: Address Format:dddd, range:200~255")))
        << text.toStdString();
    EXPECT_EQ(plan.blocks.size(), 1);
}

namespace {
/** A screen of `n` variables of one type, `step` apart, each `count` long. */
QList<ScreenVar> Spread(const char* type, int n, int step, int count) {
    QList<ScreenVar> vars;
    for (int i = 0; i < n; ++i)
        vars << Var(type, i * step, count);
    return vars;
}

struct PlanTextCase {
    const char* name;
    QList<ScreenVar> vars;
    int maxPerRequest;
    double turnaroundMs;
    QStringList expected; ///< each in the text
    QStringList absent;   ///< none in the text
    qint64 bitRuleBytes;
};

class PlanTextTable : public ScanPlanTest, public ::testing::WithParamInterface<PlanTextCase> {};

TEST_P(PlanTextTable, SaysWhatTheDriverSendsInLinesThatFit) {
    const PlanTextCase& c = GetParam();
    PlanSettings s;
    s.maxPerRequest = c.maxPerRequest;
    s.turnaroundMs = c.turnaroundMs;
    const ScanPlan plan = Plan(c.vars, s);
    const QStringList lines = PlanText(plan, s, L("/a/long/folder/of/screens/line.csv"));
    for (const QString& line : lines)
        EXPECT_LE(line.size(), 80) << line.toStdString();
    // Wrapped lines joined again, so that a phrase may be looked for across a cut.
    const QString text = lines.join(L(" ")).simplified();
    for (const QString& e : c.expected)
        EXPECT_TRUE(text.contains(e)) << e.toStdString() << "\n" << text.toStdString();
    for (const QString& a : c.absent)
        EXPECT_FALSE(text.contains(a)) << a.toStdString() << "\n" << text.toStdString();
    EXPECT_EQ(plan.BitRuleBytes(), c.bitRuleBytes);
    EXPECT_EQ(
        PlanJson(plan, s, L("line.csv")).value(L("bitRule")).toObject().value(L("bytes")).toInt(),
        c.bitRuleBytes);
}

const PlanTextCase kPlanTextCases[] = {
    {"BitBlocksOverlapByTheDriversRule",
     // 64 points 8 apart: blocks of 32 groups ask for 32 words, twice the points they serve.
     Spread("X", 64, 8, 1),
     32,
     0,
     {L("bit-read rule: the driver reads X, Y, M and S in 16-point words"),
      L("the second halves of 2 blocks cost 128 bytes and 133.3 ms a scan"),
      L("blocks overlap (block 1 X0..X511 and block 2 X256..X767)")},
     {L("saves -"), L("-1"), L("-2"), L("-3"), L("-4"), L("-5"), L("-6"), L("-7"), L("-8"),
      L("-9")},
     128},
    {"ABlockPastTheAreaIsNamed",
     {Var("X", 9984, 16)},
     32,
     0,
     {L("block 1 (X9984..X10015, station 1) reads past X9999, the end of its area"),
      L("cost 4 bytes and 4.2 ms a scan")},
     {},
     4},
    {"MergingThatCostsSaysSoWithoutANegativeSaving",
     {Var("M", 0, 8), Var("M", 100, 1)},
     32,
     0,
     {L("merging costs 19 bytes and 19.8 ms a scan more than every variable alone, for the "
        "bit-read rule's second halves (26 bytes)")},
     {L("saves -"), L("-19")},
     26},
    {"FewerFramesButMoreBytesSaysBoth",
     // Far apart points merged by a generous limit: the turnaround saved outweighs the bytes.
     {Var("M", 0, 1), Var("M", 200, 1)},
     32,
     100,
     {L("merging saves 1 frame and"), L("though it moves"), L("more, for the bit-read rule's")},
     {L("saves -"), L("bytes and -")},
     52},
    {"RepeatedWarningsAreOneLineWithACount",
     // Registers 40 apart in blocks of 32: each block reads 25 registers for nobody.
     Spread("D", 12, 40, 1),
     64,
     0,
     {L("blocks read more than half of their registers or points for no variable"),
      L("block 1 (D0..D40), block 2 (D80..D120), block 3 (D160..D200), 3 more")},
     {L("reads 39 of its 41 registers")},
     0},
    {"WordsAloneHaveNoBitRuleLine",
     {Var("D", 0, 4), Var("D", 4, 4)},
     32,
     0,
     {},
     {L("bit-read")},
     0},
};

INSTANTIATE_TEST_SUITE_P(Plans, PlanTextTable, ::testing::ValuesIn(kPlanTextCases),
                         [](const ::testing::TestParamInfo<PlanTextCase>& i) {
                             return std::string(i.param.name);
                         });
} // namespace
