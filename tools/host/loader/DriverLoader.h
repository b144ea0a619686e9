#ifndef QUORLIN_HOST_LOADER_DRIVERLOADER_H
#define QUORLIN_HOST_LOADER_DRIVERLOADER_H

#include <quorlin/Quorlin.h>

#include <QLibrary>
#include <QString>

#include <functional>

namespace quorlin::host {

/** The driver's exports, resolved by name from a library loaded by path, as an HMI runtime
 *  loads its drivers. */
struct DriverApi {
    void (*SetComInfo)(ComInfo*) = nullptr;
    void (*FlashLocalRegister)(int, int, int) = nullptr;
    void (*RegistCallBackFuncIntf)(HostCallback, int) = nullptr;
    FrameItem* (*ComCommunication)() = nullptr;
    int (*DataCom)(QByteArray*) = nullptr;
    int (*AddListReadVar)(const VarItem*) = nullptr;
    int (*AddListWriteVar)(const VarItem*) = nullptr;
    int (*AddListOnceReadVar)(VarItem*) = nullptr;
    int (*ReCreatReadVarList)(QList<VarSpec>&) = nullptr;
    int (*GetRegisterData)(QString*, int, int, QByteArray*, int) = nullptr;
    int (*SetRegisterData)(QString*, int, int, QByteArray*, int) = nullptr;
    QString (*CheckAddrCorrect)(const QString&, const QString&, int*, int, int, int) = nullptr;
    int (*AddrStringToInt)(const QString&, const QString&) = nullptr;
    QString (*AddrMutilCopy)(const QString&, int, int, int, QList<QString>&, QVector<int>&,
                             int) = nullptr;
};

/** The driver's address check: (type, address text, converted address out, extent, addrKind),
 *  the message in English or empty when the address is valid. */
using AddressCheck =
    std::function<QString(const QString&, const QString&, int*, int extent, int addrKind)>;

/** `api`'s CheckAddrCorrect with its messages in English, as the screen and write parsers take
 *  it; `api` must outlive it. */
AddressCheck EnglishAddressCheck(const DriverApi& api);

/** Owns the loaded library; the resolved functions stay valid while it lives. */
class DriverLoader {
  public:
    /** Loads the library at `path` and resolves every export. Before anything of it runs, a
     *  library linked against another Qt major version than this program is refused: Qt types
     *  cross its interface. On failure returns false and leaves a one-line message in `error`
     *  (which file, which symbol or Qt version, what to do). */
    bool Load(const QString& path, QString& error);
    const DriverApi& Api() const { return api; }
    QString Path() const { return library.fileName(); }

  private:
    QLibrary library;
    DriverApi api;
};

/** The driver a program loads when --library is not given: an installed one next to the
 *  program's prefix (`installed`, relative to the program's folder: "../lib/libQuorlin.so.0"),
 *  and otherwise `built`, the library of the build the program comes from. */
QString DefaultLibrary(const QString& installed, const QString& built);

} // namespace quorlin::host

#endif
