#include "protocol/ReadRequests.h"

#include "protocol/RequestCommon.h"

namespace quorlin {

void BuildReadRequestBits(const VarItem& item, FrameItem& out) {
    BeginRequest(out.frame, item.station, kCmdReadWords, 16);
    AppendHex2(out.frame, item.count);
    out.frame.append('W');
    out.frame.append(item.regType.at(0).toLatin1());
    AppendDecimal(out.frame, item.address, 4);
    FinishItem(item, out, 4 * item.count, kReplyDataOffset);
}

void BuildReadRequestPoints(const VarItem& item, FrameItem& out) {
    BeginRequest(out.frame, item.station, kCmdReadPoints, 15);
    AppendHex2(out.frame, 16 * item.count);
    out.frame.append(item.regType.at(0).toLatin1());
    AppendDecimal(out.frame, item.address, 4);
    FinishItem(item, out, 16 * item.count, kReplyDataOffset);
}

void BuildReadRequestWords(const VarItem& item, FrameItem& out) {
    BeginRequest(out.frame, item.station, kCmdReadWords, 16);
    AppendHex2(out.frame, item.count);
    AppendWordRegisterName(out.frame, RegTypeFromText(item.regType), item.address);
    FinishItem(item, out, 4 * item.count, kReplyDataOffset);
}

void BuildReadRequestDouble(const VarItem& item, FrameItem& out) {
    // The count field counts 16-bit words; the item counts 32-bit registers.
    const int registers = item.count;
    BeginRequest(out.frame, item.station, kCmdReadWords, 17);
    AppendHex2(out.frame, 2 * registers);
    out.frame.append("DRC", 3);
    AppendDecimal(out.frame, item.address + kDoubleBase, 4);
    FinishItem(item, out, 8 * registers, kReplyDataOffset);
}

bool BuildReadRequest(const VarItem& item, FrameItem& out) {
    const RegType type = RegTypeFromText(item.regType);
    if (type == RegType::None) return false;
    if (IsPointType(type))
        BuildReadRequestPoints(item, out);
    else if (IsBitType(type))
        BuildReadRequestBits(item, out);
    else if (type == RegType::DRC)
        BuildReadRequestDouble(item, out);
    else
        BuildReadRequestWords(item, out);
    return true;
}

} // namespace quorlin
