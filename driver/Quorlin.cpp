/*
 * Keeps the host's set-up values for later calls; ComInfo is held by pointer, so it must stay
 * alive while the driver is used.
 */
#include "driver/Quorlin.h"

Quorlin::Quorlin() = default;

Quorlin::~Quorlin() = default;

void Quorlin::SetComInfo(ComInfo* info) {
    // A null leaves the earlier record in force.
    if (!info) return;
    comInfo = info;
    info->zeroedField2 = 0;
    info->zeroedField1 = 0;
}

void Quorlin::FlashLocalRegister(int a, int b, int c) {
    localRegArgs[0] = a;
    localRegArgs[1] = b;
    localRegArgs[2] = c;
}

void Quorlin::RegistCallBackFuncIntf(HostCallback fn, int context) {
    hostCallback = fn;
    callbackContext = context;
}
