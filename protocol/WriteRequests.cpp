#include "protocol/WriteRequests.h"

#include "protocol/RequestCommon.h"

namespace quorlin {

namespace {
inline int Byte(const QByteArray& d, int i) {
    return static_cast<unsigned char>(d.at(i));
}
} // namespace

void BuildWriteRequestBit(const VarItem& item, FrameItem& out) {
    BeginRequest(out.frame, item.station, kCmdSetBit, 14);
    out.frame.append(!item.data.isEmpty() && item.data.at(0) == 1 ? kActionSet : kActionReset);
    out.frame.append(item.regType.at(0).toLatin1());
    AppendDecimal(out.frame, item.address, 4);
    FinishItem(item, out, 0, 0);
}

void BuildWriteRequestWords(const VarItem& item, FrameItem& out) {
    const int n = item.count;
    BeginRequest(out.frame, item.station, kCmdWriteWords, 16 + 4 * n);
    AppendHex2(out.frame, n);
    AppendWordRegisterName(out.frame, RegTypeFromText(item.regType), item.address);
    for (int i = 0; i < n && 2 * i + 1 < item.data.size(); ++i) {
        AppendHex2(out.frame, Byte(item.data, 2 * i + 1));
        AppendHex2(out.frame, Byte(item.data, 2 * i));
    }
    FinishItem(item, out, 0, 0);
}

void BuildWriteRequestDouble(const VarItem& item, FrameItem& out) {
    const int n = DoubleWriteRegisters(item.count);
    BeginRequest(out.frame, item.station, kCmdWriteWords, 17 + 8 * n);
    AppendHex2(out.frame, n);
    out.frame.append("DRC", 3);
    AppendDecimal(out.frame, item.address + kDoubleBase, 4);
    for (int i = 0; i < n && 4 * i + 3 < item.data.size(); ++i) {
        for (int b = 3; b >= 0; --b)
            AppendHex2(out.frame, Byte(item.data, 4 * i + b));
    }
    FinishItem(item, out, 0, 0);
}

bool BuildWriteRequest(const VarItem& item, FrameItem& out) {
    const RegType type = RegTypeFromText(item.regType);
    const qsizetype have = item.data.size();
    if (type == RegType::Y || type == RegType::M || type == RegType::S) {
        if (have < 1) return false;
        BuildWriteRequestBit(item, out);
        return true;
    }
    if (IsWordType(type)) {
        if (item.count < 0 || item.count > kMaxWordsPerFrame || have < 2 * qsizetype(item.count))
            return false;
        BuildWriteRequestWords(item, out);
        return true;
    }
    if (type == RegType::DRC) {
        const int n = DoubleWriteRegisters(item.count);
        if (item.count < 0 || n > kMaxWordsPerFrame || have < 4 * qsizetype(n)) return false;
        BuildWriteRequestDouble(item, out);
        return true;
    }
    return false;
}

} // namespace quorlin
