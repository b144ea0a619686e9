#include "protocol/RequestCommon.h"

namespace quorlin {

char* BeginRequest(QByteArray& frame, int station, const char* command, qsizetype length) {
    // Filled in place rather than appended to: a request is spelled on every poll.
    frame.resize(length);
    char* p = frame.data();
    *p++ = STX;
    p = PutHex2(p, station);
    *p++ = command[0];
    *p++ = command[1];
    return p;
}

char* PutWordRegisterName(char* p, RegType type, int address) {
    switch (type) {
    case RegType::TR:
        *p++ = 'R';
        *p++ = 'T';
        return PutDecimal(p, address, 4);
    case RegType::CR:
        *p++ = 'R';
        *p++ = 'C';
        return PutDecimal(p, address, 4);
    default:
        *p++ = RegTypeText(type)[0];
        return PutDecimal(p, address, 5);
    }
}

void FinishItem(const VarItem& item, FrameItem& out, int replyDataLength, int replyDataOffset) {
    const int length = static_cast<int>(out.frame.size());
    char* f = out.frame.data();
    PutHex2(f + length - 3, FrameChecksum(f, length - 3));
    f[length - 1] = ETX;
    out.frameLength = length;
    out.replyDataLength = replyDataLength;
    out.replyLength = kReplyOverhead + replyDataLength;
    out.replyDataOffset = replyDataOffset;
    out.source = item;
    // The host sees the whole record: nothing in it is left to chance.
    for (int& r : out.reserved)
        r = 0;
}

} // namespace quorlin
