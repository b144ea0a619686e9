// The driver check: the libraries a driver names, read from the file without loading it, and the
// Qt major version they give away.
#include "tools/host/loader/LinkedLibraries.h"
#include "host/HostTestSupport.h"

#include <QStringList>

using namespace quorlin::host;
using namespace quorlin::host::test;

TEST(LinkedLibraries, NamesTheQtCoreTheDriverWasBuiltAgainst) {
    QStringList names;
    QString error;
    ASSERT_TRUE(LinkedLibraries(L(QUORLIN_LIBRARY_PATH), names, error)) << error.toStdString();
    QString which;
    EXPECT_EQ(QtMajorOf(names, &which), QT_VERSION_MAJOR) << names.join(L(" ")).toStdString();
    EXPECT_TRUE(which.contains(L("Core"))) << which.toStdString();
}

TEST(LinkedLibraries, TellsTheQtMajorFromEachPlatformsName) {
    struct Case {
        const char* name;
        int major;
    } cases[] = {
        {"libQt6Core.so.6", 6},    {"libQt5Core.so.5", 5}, {"libQtCore.so.4", 4},
        {"Qt6Core.dll", 6},        {"Qt5Cored.dll", 5},    {"QtCore4.dll", 4},
        {"libQt6Network.so.6", 0}, {"libc.so.6", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtMajorOf(QStringList{L("libstdc++.so.6"), L(c.name)}), c.major) << c.name;
}

TEST(LinkedLibraries, RefusesWhatIsNoLibrary) {
    QStringList names;
    QString error;
    // This source file: no library at all; a missing file: nothing to read.
    EXPECT_FALSE(LinkedLibraries(L(__FILE__), names, error));
    EXPECT_TRUE(error.contains(L("is not an"))) << error.toStdString();
    EXPECT_FALSE(LinkedLibraries(L("/nonexistent/libQuorlin.so"), names, error));
    EXPECT_TRUE(error.contains(L("cannot read"))) << error.toStdString();
}
