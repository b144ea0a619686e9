// Bits per character and a frame's time on the wire, as the host's timing rules, its plan and
// the simulator's pacing take them.
#include "tools/common/WireTime.h"

#include <gtest/gtest.h>

using namespace quorlin::tools;

namespace {
struct Framing {
    const char* name;
    int dataBits;
    bool parity;
    double stopBits;
    double bits;
};
const Framing kFramings[] = {
    {"8N1", 8, false, 1, 10}, {"8E1", 8, true, 1, 11},       {"7E2", 7, true, 2, 11},
    {"8O2", 8, true, 2, 12},  {"5N1.5", 5, false, 1.5, 7.5},
};
} // namespace

TEST(BitsPerCharacter, CountsStartDataParityAndStopBits) {
    for (const Framing& f : kFramings)
        EXPECT_EQ(BitsPerCharacter(f.dataBits, f.parity, f.stopBits), f.bits) << f.name;
    EXPECT_EQ(kBitsPerCharacter8N1, 10);
}

TEST(WireTime, IsBytesTimesBitsOverTheRate) {
    // 17 bytes of 8N1 at 9600 baud: 170 bits, 17.708 ms.
    EXPECT_DOUBLE_EQ(WireTimeUs(17, 9600, 10), 170e6 / 9600);
    EXPECT_DOUBLE_EQ(WireTimeMs(17, 9600, 10), 170e3 / 9600);
    // 7E2 takes a tenth longer than 8N1.
    EXPECT_DOUBLE_EQ(WireTimeUs(17, 9600, 11), 187e6 / 9600);
    EXPECT_DOUBLE_EQ(WireTimeUs(9, 115200, 10), 781.25);
}

TEST(WireTime, IsNothingWhenTheRateIsNotKnownOrThereIsNothingToSend) {
    EXPECT_EQ(WireTimeUs(17, 0, 10), 0);
    EXPECT_EQ(WireTimeMs(17, 0, 10), 0);
    EXPECT_EQ(WireTimeUs(0, 9600, 10), 0);
}
