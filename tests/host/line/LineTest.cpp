// The line's reopening after it was lost.
#include "tools/host/line/Line.h"

#include <gtest/gtest.h>

using namespace quorlin::host;

TEST(ReopenPolicy, GrowsToItsCapAndStartsOverAfterAReset) {
    ReopenPolicy p(200, 3000);
    const int expected[] = {200, 400, 800, 1600, 3000, 3000};
    for (int e : expected)
        EXPECT_EQ(p.NextDelay(), e);
    p.Reset();
    EXPECT_EQ(p.NextDelay(), 200);
}
