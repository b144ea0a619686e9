#include "protocol/WriteRequests.h"

#include "compat/QtCompat.h"
#include "protocol/RequestCommon.h"

#include <algorithm>

namespace quorlin {

namespace {
inline int Byte(const QByteArray& d, qsizetype i) {
    return static_cast<unsigned char>(d.constData()[i]);
}
} // namespace

void BuildWriteRequestBit(const VarItem& item, FrameItem& out) {
    char* p = BeginRequest(out.frame, item.station, kCmdSetBit, 14);
    *p++ = !item.data.isEmpty() && item.data.at(0) == 1 ? kActionSet : kActionReset;
    *p++ = item.regType.at(0).toLatin1();
    PutDecimal(p, item.address, 4);
    FinishItem(item, out, 0, 0);
}

void BuildWriteRequestWords(const VarItem& item, FrameItem& out) {
    const int n = item.count;
    // The frame carries the values the data hold, up to the count.
    const qsizetype values = n > 0 ? std::min<qsizetype>(n, item.data.size() / 2) : 0;
    char* p = BeginRequest(out.frame, item.station, kCmdWriteWords, 16 + 4 * values);
    p = PutHex2(p, n);
    p = PutWordRegisterName(p, RegTypeFromText(item.regType), item.address);
    for (qsizetype i = 0; i < values; ++i) {
        p = PutHex2(p, Byte(item.data, 2 * i + 1));
        p = PutHex2(p, Byte(item.data, 2 * i));
    }
    FinishItem(item, out, 0, 0);
}

void BuildWriteRequestDouble(const VarItem& item, FrameItem& out) {
    const int n = DrcWriteRegisters(item.count);
    const qsizetype values = n > 0 ? std::min<qsizetype>(n, item.data.size() / 4) : 0;
    char* p = BeginRequest(out.frame, item.station, kCmdWriteWords, 17 + 8 * values);
    p = PutHex2(p, n);
    *p++ = 'D';
    *p++ = 'R';
    *p++ = 'C';
    p = PutDecimal(p, DrcRegisterNumber(item.address), 4);
    for (qsizetype i = 0; i < values; ++i) {
        for (int b = 3; b >= 0; --b)
            p = PutHex2(p, Byte(item.data, 4 * i + b));
    }
    FinishItem(item, out, 0, 0);
}

namespace {
bool Buildable(RegType type, const VarItem& item) {
    if (!IsWritable(type)) return false;
    // A wrapped station or address would write another PLC or register and report it done.
    if (!StationAndAddressFit(type, item)) return false;
    const qsizetype have = item.data.size();
    switch (KindOf(type)) {
    case RegKind::BitWord:
        // Y, M or S, as X was refused above. "42" sets exactly one point: a record for more
        // would be half done and reported done.
        return item.count == 1 && have >= 1;
    case RegKind::Word:
        return FitsHexField(item.count) && have >= 2 * qsizetype(item.count);
    case RegKind::Drc: {
        const int n = DrcWriteRegisters(item.count);
        return item.count >= 0 && FitsHexField(n) && have >= 4 * qsizetype(n);
    }
    case RegKind::Point:   // the PLC's own, refused by IsWritable
    case RegKind::Unknown: // likewise
        return false;
    }
    return false;
}
} // namespace

bool WriteRequestBuildable(const VarItem& item) {
    return Buildable(RegTypeFromText(item.regType), item);
}

bool BuildWriteRequest(const VarItem& item, FrameItem& out) {
    const RegType type = RegTypeFromText(item.regType);
    if (!Buildable(type, item)) return false;
    switch (KindOf(type)) {
    case RegKind::BitWord:
        BuildWriteRequestBit(item, out);
        return true;
    case RegKind::Word:
        BuildWriteRequestWords(item, out);
        return true;
    case RegKind::Drc:
        BuildWriteRequestDouble(item, out);
        return true;
    case RegKind::Point:   // Buildable refuses it
    case RegKind::Unknown: // likewise
        return false;
    }
    return false;
}

} // namespace quorlin
