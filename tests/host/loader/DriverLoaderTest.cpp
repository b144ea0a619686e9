// Loading a driver by path and resolving its exports by name, as an HMI runtime does.
#include "host/HostTestSupport.h"

using namespace quorlin::host;
using namespace quorlin::host::test;

// Resolves a driver's exports and checks what is said when that fails. The build's driver comes
// through Api(); the failing paths go to a fresh DriverLoader, whose Load returns false and fills
// in the error text.
TEST(DriverLoader, LoadsTheBuildsDriverAndResolvesEveryExport) {
    const DriverApi& api = Api();
    EXPECT_NE(api.ComCommunication, nullptr);
    EXPECT_NE(api.AddrMutilCopy, nullptr);
    EXPECT_NE(api.SetRegisterData, nullptr);
}

TEST(DriverLoader, NamesTheFirstMissingExport) {
    DriverLoader loader;
    QString error;
    EXPECT_FALSE(loader.Load(QString::fromLatin1(QUORLIN_PARTIAL_DRIVER_PATH), error));
    EXPECT_TRUE(error.contains(QLatin1String("does not export RegistCallBackFuncIntf")))
        << error.toStdString();
}

TEST(DriverLoader, SaysWhatToDoWhenTheFileIsMissing) {
    DriverLoader loader;
    QString error;
    EXPECT_FALSE(loader.Load(QString::fromLatin1("/nonexistent/libQuorlin.so"), error));
    // The message has to name the option that sets the driver's path.
    EXPECT_TRUE(error.contains(QLatin1String("--library"))) << error.toStdString();
}
