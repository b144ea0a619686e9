// ReCreatReadVarList: specs in, request-sized blocks out, and the frames they become.
#include "support/DriverFixture.h"
#include "support/QuorlinProbe.h"

#include <algorithm>
#include <random>

namespace {

// Feeds variable specs to the driver and compares the read list it builds with hand-written
// blocks, first as a table of cases and then in scenarios that poll a scripted PLC. Specs turns a
// case into driver records and Blocks cuts the result down to type, address and count, so both
// sides compare as plain vectors, order included. The later tests also follow scanDone and the
// cycle count, which outlive a list unless a rebuild resets them. Settings in info have to be in
// place before the rebuild, since block size and station come from there.
struct Spec {
    const char* type;
    // For the bit types this count is in points, while a Block counts groups of 8; for DRC it is
    // in 32-bit registers.
    int address, count;
};

struct Block {
    QString type;
    int address, count;
    bool operator==(const Block& o) const {
        return type == o.type && address == o.address && count == o.count;
    }
};

// Must stay in the same namespace as Block, where googletest finds it by argument-dependent
// lookup; otherwise a failed comparison prints raw bytes.
void PrintTo(const Block& b, std::ostream* os) {
    *os << b.type.toStdString() << "(" << b.address << ", " << b.count << ")";
}

QList<VarSpec> Specs(const std::vector<Spec>& specs) {
    QList<VarSpec> out;
    for (const Spec& s : specs) {
        // Value-initialised, so the fields not set below are zero or empty instead of
        // indeterminate.
        VarSpec v{};
        v.regType = QString::fromLatin1(s.type);
        v.address = s.address;
        v.count = s.count;
        v.addressText = QString::number(s.address);
        out.append(v);
    }
    return out;
}

// Drops the station, tags and text of the list entries; RebuiltRecordsCarryTheDriversFields checks
// those separately.
std::vector<Block> Blocks(const QList<VarItem>& list) {
    std::vector<Block> out;
    for (const VarItem& v : list)
        out.push_back({v.regType, v.address, v.count});
    return out;
}

// Blocks of `step` points or registers from 0 over a `total` long area, as a cut-up huge spec
// gives them; `unit` is 8 for the bit types, whose counts are 8-bit groups.
std::vector<Block> Consecutive(const char* type, int total, int step, int unit) {
    std::vector<Block> out;
    // The last block takes what is left, rounded up to whole units: 20000 points in steps of 2032
    // end with a block at 18288 of 1712 points, which is 214 groups.
    for (int a = 0; a < total; a += step)
        out.push_back(
            {QString::fromLatin1(type), a, (std::min(step, total - a) + unit - 1) / unit});
    return out;
}

// `n` one-register specs at 0, 1, ... n-1, in a fixed shuffled order.
std::vector<Spec> Shuffled(const char* type, int n) {
    std::vector<Spec> out;
    for (int a = 0; a < n; ++a)
        out.push_back({type, a, 1});
    // The seed fixes the order for one standard library, but std::shuffle may permute differently
    // in another. The expected blocks do not depend on the order.
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
}

struct RebuildRow {
    const char* what;
    int maxPerRequest;
    std::vector<Spec> specs;
    std::vector<Block> blocks;
};

// Bit blocks start at a multiple of 8 and end at the next one, so cutting comes before rounding. M
// 4 x4000 is cut after 254 groups, 2032 points: points 4 to 2035 widen to 0 to 2039, 255 groups,
// and 2036 to 4003 widen to 2032 to 4007, 247 groups. T works alike with 14 groups, 112 points.
// Gaps are absorbed while the joined block fits the limit: D 180 and D 200 x5 become 25 registers,
// but joining them to D 100 would take 105, over 64.
const RebuildRow kRebuildRows[] = {
    {"gaps absorbed up to the limit",
     64,
     {{"D", 100, 10}, {"D", 105, 10}, {"D", 200, 5}, {"D", 180, 1}},
     {{"D", 100, 15}, {"D", 180, 25}}},
    {"a merge exactly reaching the limit is one block",
     64,
     {{"D", 0, 10}, {"D", 54, 10}},
     {{"D", 0, 64}}},
    {"a long spec is cut", 64, {{"R", 0, 130}}, {{"R", 0, 64}, {"R", 64, 64}, {"R", 128, 2}}},
    {"identical specs", 64, {{"D", 100, 1}, {"D", 100, 1}}, {{"D", 100, 1}}},
    {"bits in groups of 8", 64, {{"X", 3, 1}, {"X", 20, 4}}, {{"X", 0, 3}}},
    {"a bit spec inside the block", 64, {{"X", 0, 32}, {"X", 5, 1}}, {{"X", 0, 4}}},
    {"bits cut at 8 x m", 64, {{"M", 0, 600}}, {{"M", 0, 64}, {"M", 512, 11}}},
    {"bit blocks may overshoot by one group", 2, {{"Y", 3, 16}}, {{"Y", 0, 3}}},
    // 254 groups plus the overshoot is the most a two-digit count field carries.
    {"bit blocks stay within 255 groups for any maxPerRequest",
     1000,
     {{"M", 4, 4000}},
     {{"M", 0, 255}, {"M", 2032, 247}}},
    {"bit groups come first, in type order",
     64,
     {{"R", 0, 1}, {"X", 0, 1}, {"DRC", 0, 1}, {"F", 0, 1}, {"CR", 0, 1}, {"C", 0, 1}},
     {{"X", 0, 1}, {"C", 0, 1}, {"R", 0, 1}, {"CR", 0, 1}, {"F", 0, 1}, {"DRC", 0, 1}}},
    {"T blocks stay within 14 groups plus one",
     64,
     {{"T", 4, 300}},
     {{"T", 0, 15}, {"T", 112, 15}, {"T", 224, 10}}},
    {"DRC counts registers", 64, {{"DRC", 0, 10}, {"DRC", 12, 2}}, {{"DRC", 0, 14}}},
    {"unknown and empty specs are dropped",
     64,
     {{"Z", 0, 1}, {"d", 0, 1}, {"D", 5, 0}, {"D", 6, -2}, {"D", 7, 1}},
     {{"D", 7, 1}}},
    {"maxPerRequest 0 is taken as 1", 0, {{"D", 0, 2}}, {{"D", 0, 1}, {"D", 1, 1}}},
    {"a huge count is cut to the area", 255, {{"D", 0, 1 << 30}}, Consecutive("D", 10000, 255, 1)},
    {"a huge bit count is cut to the bit area",
     255,
     {{"M", 0, 1 << 30}},
     Consecutive("M", 20000, 8 * 254, 8)},
    // 256 entries and more are sorted by radix; 300 addresses span two digits.
    {"300 shuffled variables of one type", 100, Shuffled("D", 300), Consecutive("D", 300, 100, 1)},
};

void PrintTo(const RebuildRow& row, std::ostream* os) {
    *os << row.what;
}

class Rebuild : public DriverTableTest<RebuildRow> {};

TEST_P(Rebuild, SpecsAreCutSortedAndMerged) {
    const RebuildRow& row = GetParam();
    // Set before the rebuild, which cuts and merges by this value.
    info.maxPerRequest = row.maxPerRequest;
    QList<VarSpec> specs = Specs(row.specs);
    const int n = q->ReCreatReadVarList(specs);
    EXPECT_EQ(n, QuorlinProbe::ReadList(*q).size()) << row.what;
    EXPECT_EQ(Blocks(QuorlinProbe::ReadList(*q)), row.blocks) << row.what;
}

INSTANTIATE_TEST_SUITE_P(ReadListRebuild, Rebuild, ::testing::ValuesIn(kRebuildRows), RowName());

TEST_F(DriverTest, RebuiltRecordsCarryTheDriversFields) {
    info.stationNo = 4;
    info.multiStation = 1;
    info.hostParam1 = 11;
    info.hostParam2 = 12;
    // The specs overlap at D8, so they become one block, D7 to D10, whose text has to come from
    // the spec at 7.
    QList<VarSpec> specs = Specs({{"D", 7, 2}, {"D", 8, 3}});
    q->ReCreatReadVarList(specs);
    const VarItem& v = QuorlinProbe::ReadList(*q).first();
    EXPECT_EQ(v.hostTag, 0);
    EXPECT_EQ(v.hostSubTag, -1);
    EXPECT_EQ(v.access, 0);
    EXPECT_EQ(v.station, 4) << "stationNo also in multi-station operation";
    EXPECT_EQ(v.hostParam1, 11);
    EXPECT_EQ(v.hostParam2, 12);
    EXPECT_EQ(v.addressText, "7") << "the first entry of the block names it";
    EXPECT_TRUE(v.data.isEmpty());
}

// Three cyclic items of which two have finished: a scan part done.
void PartOfAScan(Quorlin& q, ScriptedPlc& plc) {
    for (int a : {0, 10, 20}) {
        VarItem old = Item("D", a, 1);
        q.AddListReadVar(&old);
    }
    // Two turns leave the cycle count at 2, one item short of the list.
    Poll(q, plc, 2);
}

TEST_F(DriverTest, RebuildResetsTheScanUnlessTheSpecsAreEmpty) {
    PartOfAScan(*q, plc);
    // Set by hand so that the test can tell a kept flag from a cleared one.
    info.scanDone = 1;
    QList<VarSpec> none;
    EXPECT_EQ(q->ReCreatReadVarList(none), 0);
    EXPECT_TRUE(QuorlinProbe::ReadList(*q).isEmpty());
    EXPECT_EQ(info.scanDone, 1);
    EXPECT_EQ(QuorlinProbe::CycleCount(*q), 2);
    // This list is not empty although its one spec is dropped, so the rebuild still resets the
    // scan while the read list ends up empty.
    QList<VarSpec> unknown = Specs({{"Z", 0, 1}});
    EXPECT_EQ(q->ReCreatReadVarList(unknown), 0);
    EXPECT_EQ(info.scanDone, 0);
    EXPECT_EQ(QuorlinProbe::CycleCount(*q), 0);
}

TEST_F(DriverTest, TheNewListsScanCountsOnlyItsOwnItems) {
    PartOfAScan(*q, plc);
    QList<VarSpec> specs = Specs({{"D", 0, 1}, {"R", 0, 1}});
    EXPECT_EQ(q->ReCreatReadVarList(specs), 2);
    Step();
    Step();
    EXPECT_EQ(info.scanDone, 0) << "two finished items do not yet cover the new list of two";
    // A scan is done when the finished items outnumber the list, here at the third for a list of
    // two. Had the old count of 2 survived the rebuild, the first step would already have set the
    // flag.
    Step();
    EXPECT_EQ(info.scanDone, 1);
}

TEST_F(DriverTest, TheSchedulerSendsTheBlocksInRotation) {
    QList<VarSpec> specs = Specs({{"D", 100, 10}, {"X", 13, 20}, {"DRC", 2, 3}, {"T", 0, 16}});
    q->ReCreatReadVarList(specs);
    std::vector<std::string> frames;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(Shown(NextFrame()));
        // The frame is asked for again while it is unanswered, so the rotation must not move on
        // before DataCom takes the reply.
        QByteArray r = plc.answer(q->ComCommunication()->frame);
        q->DataCom(&r);
    }
    // X 13 x20 covers points 13 to 32, widened to 8 to 39, hence four groups from X0008. DRC index
    // 2 travels as address 202 and its three registers as six words. The fifth turn returns to the
    // first block, and with five finished items against a list of four the scan is done.
    EXPECT_EQ(frames, (std::vector<std::string>{
                          Shown(Dots("·014604WX0008A8·")), Shown(Dots("·014420T000041·")),
                          Shown(Dots("·01460AD0010073·")), Shown(Dots("·014606DRC0202D0·")),
                          Shown(Dots("·014604WX0008A8·"))}));
    EXPECT_EQ(info.scanDone, 1);
}

// A screen on every register type, rebuilt, polled to a full scan and read back.
class ScreenTest : public DriverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScreenTest, EveryVariableEqualsThePlcAfterAScan) {
    const bool multi = GetParam();
    info.multiStation = multi;
    info.stationNo = 3;
    // A small limit forces cuts: D 100 x40 needs three blocks of 16, 16 and 8.
    info.maxPerRequest = 16;
    const std::vector<Spec> screen = {
        {"X", 3, 5},   {"X", 100, 40}, {"Y", 17, 1},  {"M", 0, 300},  {"S", 9990, 9}, {"T", 5, 20},
        {"C", 199, 3}, {"C", 250, 1},  {"R", 0, 3},   {"D", 100, 40}, {"D", 9998, 2}, {"F", 7, 1},
        {"TR", 20, 5}, {"CR", 3, 2},   {"DRC", 0, 3}, {"DRC", 40, 16}};
    ScriptedPlc::Station& mem = plc.station(3);
    quint32 seed = 12345;
    // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on each run. The lowest
    // bit of such a generator merely alternates, which is why points take bit 16 and words skip
    // the low byte.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (auto& [type, points] : mem.points)
        for (size_t p = 0; p < 20000; ++p)
            points[p] = (next() >> 16) & 1;
    for (auto& [type, words] : mem.words)
        for (size_t r = 0; r < 10000; ++r)
            words[r] = quint16(next() >> 8);
    for (quint32& d : mem.drc)
        d = next();

    QList<VarSpec> specs = Specs(screen);
    q->ReCreatReadVarList(specs);
    // The rebuild has cleared scanDone; the bound ends the loop if the scan never completes.
    for (int i = 0; i < 200 && info.scanDone == 0; ++i)
        Step();
    ASSERT_EQ(info.scanDone, 1);

    for (const Spec& s : screen) {
        const QString type = QString::fromLatin1(s.type);
        const bool bits =
            std::string("XYMSTC").find(s.type) != std::string::npos && type.size() == 1;
        QByteArray expected;
        for (int i = 0; i < s.count; ++i) {
            if (bits) {
                expected.append(char(mem.points[type][s.address + i] ? 1 : 0));
            } else if (type == "DRC") {
                const quint32 v = mem.drc[s.address + i];
                for (int b = 0; b < 4; ++b)
                    expected.append(char(v >> (8 * b)));
            } else {
                const quint16 v = mem.words[type][s.address + i];
                expected.append(char(v & 0xFF)).append(char(v >> 8));
            }
        }
        // The host reads DRC in 16-bit words, two per register, while the spec counts registers.
        const int count = type == "DRC" ? 2 * s.count : s.count;
        EXPECT_EQ(Read(s.type, s.address, count, 3).toHex(), expected.toHex())
            << s.type << s.address << " x" << s.count;
    }

    // A host write reaches the PLC's memory and is reported once.
    CallbackLog().clear();
    EXPECT_GT(Write("DRC", 41, QByteArray::fromHex("78563412"), 2, 3), 0);
    // Two points in one host write: S9991 goes on and S9992 off. It is still one callback, with
    // sub-tag 2.
    EXPECT_GT(Write("S", 9991, QByteArray::fromHex("0100"), 2, 3), 0);
    for (int i = 0; i < 10 && !QuorlinProbe::WriteList(*q).isEmpty(); ++i)
        Step();
    EXPECT_EQ(mem.drc[41], 0x12345678u);
    EXPECT_TRUE(mem.points["S"][9991]);
    EXPECT_FALSE(mem.points["S"][9992]);
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, -1, 1, QUORLIN_STATUS_DONE},
                                                    {77, -1, 2, QUORLIN_STATUS_DONE}}));
}

INSTANTIATE_TEST_SUITE_P(BothOperations, ScreenTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "MultiStation" : "SingleStation";
                         });

} // namespace
