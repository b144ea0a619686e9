// The tools' shared number helpers, as the host's messages use them.
#include "tools/common/Numbers.h"

#include <gtest/gtest.h>

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

TEST(Counted, GivesTheWordTheFormItTakes) {
    using quorlin::tools::Counted;
    EXPECT_EQ(Counted(1, "scan"), L("1 scan"));
    EXPECT_EQ(Counted(0, "scan"), L("0 scans"));
    EXPECT_EQ(Counted(2, "time"), L("2 times"));
    EXPECT_EQ(Counted(1, "try", "tries"), L("1 try"));
    EXPECT_EQ(Counted(4, "try", "tries"), L("4 tries"));
}
