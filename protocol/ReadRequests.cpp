#include "protocol/ReadRequests.h"

#include "protocol/RequestCommon.h"

#include <climits>

namespace quorlin {

void BuildReadRequestBits(const VarItem& item, FrameItem& out) {
    char* p = BeginRequest(out.frame, item.station, kCmdReadWords, 16);
    p = PutHex2(p, item.count);
    *p++ = 'W';
    *p++ = item.regType.at(0).toLatin1();
    PutDecimal(p, item.address, 4);
    FinishItem(item, out, 4 * item.count, kReplyDataOffset);
}

void BuildReadRequestPoints(const VarItem& item, FrameItem& out) {
    char* p = BeginRequest(out.frame, item.station, kCmdReadPoints, 15);
    p = PutHex2(p, 16 * item.count);
    *p++ = item.regType.at(0).toLatin1();
    PutDecimal(p, item.address, 4);
    FinishItem(item, out, 16 * item.count, kReplyDataOffset);
}

void BuildReadRequestWords(const VarItem& item, FrameItem& out) {
    char* p = BeginRequest(out.frame, item.station, kCmdReadWords, 16);
    p = PutHex2(p, item.count);
    PutWordRegisterName(p, RegTypeFromText(item.regType), item.address);
    FinishItem(item, out, 4 * item.count, kReplyDataOffset);
}

void BuildReadRequestDouble(const VarItem& item, FrameItem& out) {
    // The count field counts 16-bit words; the item counts 32-bit registers.
    const int registers = item.count;
    char* p = BeginRequest(out.frame, item.station, kCmdReadWords, 17);
    p = PutHex2(p, 2 * registers);
    *p++ = 'D';
    *p++ = 'R';
    *p++ = 'C';
    PutDecimal(p, DoubleRegisterNumber(item.address), 4);
    FinishItem(item, out, 8 * registers, kReplyDataOffset);
}

bool BuildReadRequest(const VarItem& item, FrameItem& out) {
    const RegType type = RegTypeFromText(item.regType);
    if (type == RegType::None) return false;
    // No reply can answer a negative count or one whose reply length an int cannot hold (16
    // characters per unit at most), and the lengths below would overflow.
    if (item.count < 0 || 16 * qint64(item.count) + kReplyOverhead > INT_MAX) return false;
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
