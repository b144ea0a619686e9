// The read blocks the host appends for other stations, held against the driver's own rebuild.
#include "tools/host/screen/ReadList.h"
#include "host/HostTestSupport.h"

#include "driver/Quorlin.h"
#include "support/QuorlinProbe.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace quorlin::host;
using namespace quorlin::host::test;

TEST(ReadList, BlocksOfOtherStationsFitOneRequestEach) {
    auto var = [](const char* type, int address, int count, int station) {
        ScreenVar v;
        v.type = QString::fromLatin1(type);
        v.address = address;
        v.count = count;
        v.station = station;
        return v;
    };
    const QList<ScreenVar> vars = {
        var("D", 100, 10, 2), var("D", 105, 10, 2), var("D", 180, 1, 2), var("D", 0, 1, 1),
        var("X", 3, 1, 2),    var("X", 20, 4, 2),   var("R", 0, 70, 2),  var("DRC", 0, 2, 2),
    };
    const QList<VarItem> blocks = BlocksFor(vars, 2, 32);
    struct Expected {
        const char* type;
        int address, count;
    } expected[] = {
        {"X", 0, 3},    {"R", 0, 32},  {"R", 32, 32}, {"R", 64, 6},
        {"D", 100, 15}, {"D", 180, 1}, {"DRC", 0, 2},
    };
    ASSERT_EQ(blocks.size(), int(std::size(expected)));
    for (int i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].regType, QLatin1String(expected[i].type)) << i;
        EXPECT_EQ(blocks[i].address, expected[i].address) << i;
        EXPECT_EQ(blocks[i].count, expected[i].count) << i;
        EXPECT_EQ(blocks[i].station, 2) << i;
        EXPECT_EQ(blocks[i].access, 0) << i;
    }
}

// Cut to one 8-point group a request, X3..12 is read as X3..10 and X11..12; the first piece
// already reads X0..15, so the second adds no request, as in the driver's rebuild.
TEST(ReadList, ARunThatABitBlockAlreadyReadsAddsNoBlock) {
    const QList<VarItem> blocks = BlocksFor({Var("X", 3, 10, 2)}, 2, 1);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].address, 0);
    EXPECT_EQ(blocks[0].count, 2);
}

namespace {

/** A block as one line of text, every field the driver fills, so that a difference reads plainly.
 */
std::string Shown(const VarItem& v) {
    return QString::fromLatin1(
               "%1 %2 x%3 @%4 access %5 tags %6/%7 params %8/%9 text \"%10\" data %11")
        .arg(v.regType)
        .arg(v.address)
        .arg(v.count)
        .arg(v.station)
        .arg(v.access)
        .arg(v.hostTag)
        .arg(v.hostSubTag)
        .arg(v.hostParam1)
        .arg(v.hostParam2)
        .arg(v.addressText)
        .arg(v.data.size())
        .toStdString();
}

std::vector<std::string> Shown(const QList<VarItem>& blocks) {
    std::vector<std::string> out;
    for (const VarItem& v : blocks)
        out.push_back(Shown(v));
    return out;
}

/** A screen that the screen file would accept: every type, runs that overlap, touch, leave gaps
 *  and reach the ends of the ranges, on three stations. */
QList<ScreenVar> RandomScreen(std::mt19937& random) {
    static const char* const kTypes[] = {"X", "Y", "M",  "S",  "T", "C",
                                         "R", "D", "TR", "CR", "F", "DRC"};
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    QList<ScreenVar> vars;
    const int lines = pick(1, 40);
    for (int i = 0; i < lines; ++i) {
        const char* type = kTypes[pick(0, 11)];
        const bool drc = qstrcmp(type, "DRC") == 0;
        const int size = drc ? 56 : 10000;
        // Mostly short runs close together, so that blocks merge; now and then a long one.
        const int count = pick(0, 9) == 0 ? pick(1, std::min(size, 600)) : pick(1, 20);
        const int first = pick(0, 4) == 0 ? size - count : pick(0, std::min(size - count, 300));
        vars << Var(type, drc ? first + 200 : first, count, pick(1, 3));
    }
    return vars;
}

} // namespace

// Polling reads the default station's variables as ReCreatReadVarList merges them and the other
// stations' as the host merges them. The two must agree, or a station's screen would be read
// differently when another station is the default.
TEST(ReadList, OtherStationBlocksAreWhatTheDriversRebuildMakes) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const QList<ScreenVar> vars = RandomScreen(random);
        const int maxPerRequest = std::uniform_int_distribution<int>(0, 1)(random) == 0
                                      ? std::uniform_int_distribution<int>(1, 16)(random)
                                      : std::uniform_int_distribution<int>(1, 255)(random);
        for (int station = 1; station <= 3; ++station) {
            ComInfo info{};
            info.stationNo = station;
            info.multiStation = 1;
            info.maxPerRequest = maxPerRequest;
            Quorlin driver;
            driver.SetComInfo(&info);
            QList<VarSpec> specs = SpecsFor(vars, station);
            driver.ReCreatReadVarList(specs);
            const std::vector<std::string> host = Shown(BlocksFor(vars, station, maxPerRequest));
            const std::vector<std::string> rebuilt = Shown(QuorlinProbe::ReadList(driver));
            // The first difference, rather than two long lists.
            const auto [h, r] =
                std::mismatch(host.begin(), host.end(), rebuilt.begin(), rebuilt.end());
            ASSERT_TRUE(h == host.end() && r == rebuilt.end())
                << "seed " << seed << ", station " << station << ", --max-per-request "
                << maxPerRequest << ", block " << (h - host.begin()) << " of " << host.size()
                << " and " << rebuilt.size()
                << ":\n  host:   " << (h == host.end() ? std::string("(none)") : *h)
                << "\n  driver: " << (r == rebuilt.end() ? std::string("(none)") : *r);
        }
    }
}
