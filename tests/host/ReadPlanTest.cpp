// The read blocks the host appends for other stations.
#include "ReadPlan.h"
#include "HostTestSupport.h"

using namespace quorlin::host;
using namespace quorlin::host::test;

// Variables of mixed types and stations go through BlocksFor, and the blocks must match in content
// and order. Overlapping runs merge: D100..109 and D105..114 become 15 registers from D100, while
// the distant D180 stays apart. R0..69 is split at the limit of 32 into 32 + 32 + 6, and the
// variable of station 1 gets no block.
TEST(ReadPlan, BlocksOfOtherStationsFitOneRequestEach) {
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
    // Must stop the test on a mismatch, since the loop indexes expected by the blocks' count.
    ASSERT_EQ(blocks.size(), int(std::size(expected)));
    for (int i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].regType, QLatin1String(expected[i].type)) << i;
        EXPECT_EQ(blocks[i].address, expected[i].address) << i;
        EXPECT_EQ(blocks[i].count, expected[i].count) << i;
        EXPECT_EQ(blocks[i].station, 2) << i;
        EXPECT_EQ(blocks[i].access, 0) << i;
    }
}
