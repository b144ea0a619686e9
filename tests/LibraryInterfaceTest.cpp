// The built shared library as a host sees it: its dynamic symbols and loading it by path.
#include <quorlin/Quorlin.h>

#include <QLibrary>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const char* const kLibrary = QUORLIN_LIBRARY_PATH;

TEST(LibraryInterface, ExportsExactlyTheHostApiAndTheConstructor) {
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", "--format=posix", kLibrary});
    ASSERT_TRUE(nm.waitForFinished(30000)) << "nm (binutils) is needed to read the symbol table";
    std::set<std::string> exported;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Text, data and weak symbols all count; only absolute version nodes do not.
        if (fields.size() >= 2 && fields[1] != "A") exported.insert(fields[0].constData());
    }
    const std::set<std::string> expected = {
        "SetComInfo",
        "FlashLocalRegister",
        "RegistCallBackFuncIntf",
        "ComCommunication",
        "DataCom",
        "AddListReadVar",
        "AddListWriteVar",
        "AddListOnceReadVar",
        "ReCreatReadVarList",
        "GetRegisterData",
        "SetRegisterData",
        "CheckAddrCorrect",
        "AddrStringToInt",
        "AddrMutilCopy",
        "_ZN7QuorlinC1Ev",
        "_ZN7QuorlinC2Ev", // Quorlin::Quorlin(), complete and base object
    };
    EXPECT_EQ(exported, expected);
}

TEST(LibraryInterface, AHostLoadsItByPathAndResolvesTheExportsByName) {
    QLibrary lib(QString::fromLocal8Bit(kLibrary));
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    for (const char* name :
         {"SetComInfo", "FlashLocalRegister", "RegistCallBackFuncIntf", "ComCommunication",
          "DataCom", "AddListReadVar", "AddListWriteVar", "AddListOnceReadVar",
          "ReCreatReadVarList", "GetRegisterData", "SetRegisterData", "CheckAddrCorrect",
          "AddrStringToInt", "AddrMutilCopy"}) {
        EXPECT_NE(lib.resolve(name), nullptr) << name;
    }
    auto setComInfo = reinterpret_cast<void (*)(ComInfo*)>(lib.resolve("SetComInfo"));
    auto addOnce = reinterpret_cast<int (*)(VarItem*)>(lib.resolve("AddListOnceReadVar"));
    auto next = reinterpret_cast<FrameItem* (*)()>(lib.resolve("ComCommunication"));
    ASSERT_TRUE(setComInfo && addOnce && next);

    ComInfo info{};
    info.maxPerRequest = 64;
    info.stationNo = 1;
    info.zeroedField1 = 9;
    setComInfo(&info);
    EXPECT_EQ(info.zeroedField1, 0);
    VarItem item{};
    item.regType = "D";
    item.address = 100;
    item.count = 130;
    EXPECT_EQ(addOnce(&item), 3);
    FrameItem* f = next();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame.mid(1, 12), QByteArray("014640D00100"));
    EXPECT_EQ(f->replyLength, 9 + 4 * 64);
}

} // namespace
