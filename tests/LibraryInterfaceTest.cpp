// The built shared library as a host sees it: its dynamic symbols and loading it by path.
#include <quorlin/Quorlin.h>

#include <QLibrary>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Looks at the finished library from outside: the names it exports, and whether a host can load it
// by path and drive it through resolved pointers. ExportedNames has a Windows version that walks
// the mapped image and another that runs nm; both return the names found and put a failure into
// problem, so problem has to be read together with the set. The path is fixed when the tests are
// built.
const char* const kLibrary = QUORLIN_LIBRARY_PATH;

#if defined(_WIN32)
// The names in the DLL's export directory, read from the image the loader mapped.
std::set<std::string> ExportedNames(std::string& problem) {
    std::set<std::string> names;
    const HMODULE module = LoadLibraryA(kLibrary);
    if (!module) {
        problem = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return names;
    }
    // A module handle is the address the image is mapped at, so the relative addresses in the
    // headers can be added to it directly.
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Without this test a missing table, with address 0, would make dir point at the DOS header.
    if (entry.Size == 0) {
        problem = "the DLL has no export directory";
    } else {
        const auto* dir =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
        // An export by ordinal only has no name: it would slip past a comparison of names.
        if (dir->NumberOfFunctions != dir->NumberOfNames)
            problem = std::to_string(dir->NumberOfFunctions - dir->NumberOfNames) +
                      " exports have no name";
        const auto* nameRvas = reinterpret_cast<const DWORD*>(base + dir->AddressOfNames);
        for (DWORD i = 0; i < dir->NumberOfNames; ++i)
            names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
    }
    // The set holds copies of the names; pointers into the image would dangle from here on.
    FreeLibrary(module);
    return names;
}
#else
// The dynamic symbols the library defines, as binutils' nm lists them.
std::set<std::string> ExportedNames(std::string& problem) {
    std::set<std::string> names;
    QProcess nm;
    // The posix format puts the name first and the type letter second; --defined-only leaves out
    // what the library merely imports.
    nm.start("nm", {"-D", "--defined-only", "--format=posix", kLibrary});
    if (!nm.waitForFinished(30000)) {
        problem = "nm (binutils) is needed to read the symbol table";
        return names;
    }
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        // The empty string after the last newline gives a single field and is skipped by the size
        // test.
        const QList<QByteArray> fields = line.split(' ');
        // Text, data and weak symbols all count; only absolute version nodes do not.
        if (fields.size() >= 2 && fields[1] != "A") names.insert(fields[0].constData());
    }
    return names;
}
#endif

TEST(LibraryInterface, ExportsExactlyTheHostApiAndTheConstructor) {
    std::string problem;
    const std::set<std::string> exported = ExportedNames(problem);
    EXPECT_EQ(problem, "");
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
    // Compared as whole sets, so a symbol exported by accident fails just like a missing one.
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
    // resolve gives untyped addresses: the compiler cannot check these signatures, so they must be
    // kept equal to the exported ones by hand.
    auto setComInfo = reinterpret_cast<void (*)(ComInfo*)>(lib.resolve("SetComInfo"));
    auto addOnce = reinterpret_cast<int (*)(VarItem*)>(lib.resolve("AddListOnceReadVar"));
    auto next = reinterpret_cast<FrameItem* (*)()>(lib.resolve("ComCommunication"));
    ASSERT_TRUE(setComInfo && addOnce && next);

    ComInfo info{};
    info.maxPerRequest = 64;
    info.stationNo = 1;
    // Set to a nonzero value to show that SetComInfo clears it in the caller's own struct.
    info.zeroedField1 = 9;
    setComInfo(&info);
    EXPECT_EQ(info.zeroedField1, 0);
    VarItem item{};
    item.regType = "D";
    item.address = 100;
    item.count = 130;
    // 130 words at 64 per request are queued as 64, 64 and 2.
    EXPECT_EQ(addOnce(&item), 3);
    FrameItem* f = next();
    ASSERT_NE(f, nullptr);
    // Station 01, command 46, count 0x40 for 64 words, then the register.
    EXPECT_EQ(f->frame.mid(1, 12), QByteArray("014640D00100"));
    EXPECT_EQ(f->replyLength, 9 + 4 * 64);
}

} // namespace
