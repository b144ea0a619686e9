/*
 * Takes a library path through four checks in order: the file exists, its dependency list can be
 * read and names no other Qt major version, the dynamic loader accepts it, and the exports in
 * DriverApi resolve. The dependencies are read from the file first because loading a library
 * already runs its static initialisers. A refusal puts one message in `error` and returns false;
 * the last check also unloads the library and clears the function table. DefaultLibrary picks the
 * path used when the caller names none.
 */
#include "tools/host/loader/DriverLoader.h"

#include "tools/host/loader/LinkedLibraries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quorlin::host {

namespace {
// CheckAddrCorrect's languages are 0 Chinese and 1 English; the tools speak English.
constexpr int kEnglish = 1;

// Keeps only the first missing name, so the message names one symbol however many are absent. The
// cast checks nothing: the signature in DriverApi has to match the one the library was built with.
template <typename Fn> bool Resolve(QLibrary& library, const char* name, Fn& fn, QString& missing) {
    fn = reinterpret_cast<Fn>(library.resolve(name));
    if (!fn && missing.isEmpty()) missing = QString::fromLatin1(name);
    return fn != nullptr;
}
} // namespace

AddressCheck EnglishAddressCheck(const DriverApi& api) {
    // The language goes in before `kind`; both are int, so swapping them would still compile.
    return [&api](const QString& type, const QString& text, int* address, int extent, int kind) {
        return api.CheckAddrCorrect(type, text, address, extent, kEnglish, kind);
    };
}

bool DriverLoader::Load(const QString& path, QString& error) {
    if (!QFileInfo(path).exists()) {
        error = QString::fromLatin1("driver library %1 not found; build the Quorlin target or "
                                    "pass --library PATH")
                    .arg(path);
        return false;
    }
    QStringList needed;
    QString which;
    if (!LinkedLibraries(path, needed, error)) {
        // Appended, because LinkedLibraries has already put its reason in `error`.
        error += QString::fromLatin1("; pass a Quorlin driver library with --library PATH");
        return false;
    }
    // 0 means that no dependency is a QtCore, and the load goes on. With libQt5Core.so.5 listed
    // and a Qt 6 host, `major` is 5 and the message quotes that name.
    const int major = QtMajorOf(needed, &which);
    if (major != 0 && major != QT_VERSION_MAJOR) {
        error = QString::fromLatin1("driver library %1 is built for Qt %2 (%3), this quorlin-host "
                                    "for Qt %4; pass a Quorlin build for Qt %4 with --library "
                                    "PATH, or run the Qt %2 quorlin-host")
                    .arg(path)
                    .arg(major)
                    .arg(which)
                    .arg(QT_VERSION_MAJOR);
        return false;
    }
    library.setFileName(path);
    // A driver with an unresolved dependency fails here rather than in the middle of a poll.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        error = QString::fromLatin1("cannot load driver library %1: %2; pass a Quorlin build "
                                    "of the same Qt major version with --library PATH")
                    .arg(path, library.errorString());
        return false;
    }
    QString missing;
    Resolve(library, "SetComInfo", api.SetComInfo, missing);
    Resolve(library, "FlashLocalRegister", api.FlashLocalRegister, missing);
    Resolve(library, "RegistCallBackFuncIntf", api.RegistCallBackFuncIntf, missing);
    Resolve(library, "ComCommunication", api.ComCommunication, missing);
    Resolve(library, "DataCom", api.DataCom, missing);
    Resolve(library, "AddListReadVar", api.AddListReadVar, missing);
    Resolve(library, "AddListWriteVar", api.AddListWriteVar, missing);
    Resolve(library, "AddListOnceReadVar", api.AddListOnceReadVar, missing);
    Resolve(library, "ReCreatReadVarList", api.ReCreatReadVarList, missing);
    Resolve(library, "GetRegisterData", api.GetRegisterData, missing);
    Resolve(library, "SetRegisterData", api.SetRegisterData, missing);
    Resolve(library, "CheckAddrCorrect", api.CheckAddrCorrect, missing);
    Resolve(library, "AddrStringToInt", api.AddrStringToInt, missing);
    Resolve(library, "AddrMutilCopy", api.AddrMutilCopy, missing);
    if (!missing.isEmpty()) {
        error = QString::fromLatin1("driver library %1 does not export %2; it is not a Quorlin "
                                    "driver or too old a build, pass another with --library PATH")
                    .arg(path, missing);
        // Exports resolved before the check would leave pointers into an unloaded library, so the
        // whole table goes back to null.
        library.unload();
        api = DriverApi();
        return false;
    }
    return true;
}

QString DefaultLibrary(const QString& installed, const QString& built) {
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(installed);
    // `built` is returned without a look at the disk; Load reports it when it is absent.
    return QFileInfo(beside).isFile() ? QDir::cleanPath(beside) : built;
}

} // namespace quorlin::host
