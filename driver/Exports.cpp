// The host's entry points: each forwards to the one driver object of the loaded library.
#include "driver/Quorlin.h"

namespace {
Quorlin driver;
}

extern "C" {

// Comes first: without a ComInfo, ComCommunication returns null and SetRegisterData stores
// nothing.
void SetComInfo(ComInfo* info) {
    driver.SetComInfo(info);
}
void FlashLocalRegister(int a, int b, int c) {
    driver.FlashLocalRegister(a, b, c);
}
void RegistCallBackFuncIntf(HostCallback fn, int context) {
    driver.RegistCallBackFuncIntf(fn, context);
}
// The driver owns the frame; the pointer holds until DataCom accepts a reply or uses up the
// retries, and until then each call returns the same frame.
FrameItem* ComCommunication() {
    return driver.ComCommunication();
}
int DataCom(QByteArray* reply) {
    return driver.DataCom(reply);
}
int AddListReadVar(const VarItem* item) {
    return driver.AddListReadVar(item);
}
int AddListWriteVar(const VarItem* item) {
    return driver.AddListWriteVar(item);
}
// May rewrite the caller's item, which then ends as the last piece of the split read.
int AddListOnceReadVar(VarItem* item) {
    return driver.AddListOnceReadVar(item);
}
int ReCreatReadVarList(QList<VarSpec>& specs) {
    return driver.ReCreatReadVarList(specs);
}
int GetRegisterData(QString* type, int address, int station, QByteArray* out, int count) {
    return driver.GetRegisterData(type, address, station, out, count);
}
// When writes are sent, QUORLIN_LIST_LIMIT means nothing was queued; a smaller positive result is
// the list's length.
int SetRegisterData(QString* type, int address, int station, QByteArray* values, int count) {
    return driver.SetRegisterData(type, address, station, values, count);
}

} // extern "C"
