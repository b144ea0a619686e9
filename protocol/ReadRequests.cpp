#include "protocol/ReadRequests.h"

#include "protocol/RequestCommon.h"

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
    PutDecimal(p, DrcRegisterNumber(item.address), 4);
    FinishItem(item, out, 8 * registers, kReplyDataOffset);
}

namespace {
// What the count field says: 16 points a unit for T and C, two words a DRC register.
qint64 ReadCountField(RegType type, int count) {
    switch (KindOf(type)) {
    case RegKind::Point:
        return 16 * qint64(count);
    case RegKind::Drc:
        return 2 * qint64(count);
    case RegKind::BitWord:
    case RegKind::Word:
    case RegKind::Unknown:
        return count;
    }
    return count;
}

bool Buildable(RegType type, const VarItem& item) {
    // A count field that kept only its low 8 bits would ask for other registers than the reply
    // is expected to carry; a wrapped station or address would name another PLC or register.
    return type != RegType::None && StationAndAddressFit(type, item) &&
           FitsHexField(ReadCountField(type, item.count));
}
} // namespace

bool ReadRequestBuildable(const VarItem& item) {
    return Buildable(RegTypeFromText(item.regType), item);
}

bool BuildReadRequest(const VarItem& item, FrameItem& out) {
    const RegType type = RegTypeFromText(item.regType);
    if (!Buildable(type, item)) return false;
    switch (KindOf(type)) {
    case RegKind::Point:
        BuildReadRequestPoints(item, out);
        return true;
    case RegKind::BitWord:
        BuildReadRequestBits(item, out);
        return true;
    case RegKind::Word:
        BuildReadRequestWords(item, out);
        return true;
    case RegKind::Drc:
        BuildReadRequestDouble(item, out);
        return true;
    case RegKind::Unknown: // Buildable refuses it
        return false;
    }
    return false;
}

} // namespace quorlin
