#include "protocol/RequestCommon.h"

namespace quorlin {

void BeginRequest(QByteArray& frame, int station, const char* command, int reserve) {
    frame.clear();
    frame.reserve(reserve);
    frame.append(STX);
    AppendHex2(frame, station);
    frame.append(command, 2);
}

void AppendWordRegisterName(QByteArray& frame, RegType type, int address) {
    switch (type) {
    case RegType::TR:
        frame.append("RT", 2);
        AppendDecimal(frame, address, 4);
        return;
    case RegType::CR:
        frame.append("RC", 2);
        AppendDecimal(frame, address, 4);
        return;
    default:
        frame.append(RegTypeText(type)[0]);
        AppendDecimal(frame, address, 5);
        return;
    }
}

void FinishItem(const VarItem& item, FrameItem& out, int replyDataLength, int replyDataOffset) {
    FinishFrame(out.frame);
    out.frameLength = static_cast<int>(out.frame.size());
    out.replyDataLength = replyDataLength;
    out.replyLength = kReplyOverhead + replyDataLength;
    out.replyDataOffset = replyDataOffset;
    out.source = item;
}

} // namespace quorlin
