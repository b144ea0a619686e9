#ifndef QUORLIN_HOST_DRIVERLOADER_H
#define QUORLIN_HOST_DRIVERLOADER_H

#include <quorlin/Quorlin.h>

#include <QLibrary>
#include <QString>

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

/** Owns the loaded library; the resolved functions stay valid while it lives. */
class DriverLoader {
  public:
    /** Loads the library at `path` and resolves every export. On failure returns false and
     *  leaves a one-line message in `error` (which file, which symbol, what to do). */
    bool Load(const QString& path, QString& error);
    const DriverApi& Api() const { return api; }
    QString Path() const { return library.fileName(); }

  private:
    QLibrary library;
    DriverApi api;
};

} // namespace quorlin::host

#endif
