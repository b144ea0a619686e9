#include "driver/Quorlin.h"

#include "protocol/RegisterTypes.h"
#include "protocol/WriteRequests.h"

#include <QMutexLocker>

#include <algorithm>
#include <limits>
#include <vector>

using namespace quorlin;

int Quorlin::GetRegisterData(const QString* type, int address, int station, QByteArray* out,
                             int count) {
    if (!comInfo || !type || !out) return 0;
    QMutexLocker lock(&imageMutex);
    image.GetRegisterData(*type, address, station, *out, count, MultiStation());
    return 1;
}

namespace {
// A DRC write of one word stands for one whole register: its two bytes, zero-extended.
void WidenSingleDrc(VarItem& item) {
    item.count = 2;
    item.data = item.data.left(2);
    item.data.append(QByteArray(4 - item.data.size(), '\0'));
}

// Bytes [from, from + length) of the host's values, zero where the values are shorter.
QByteArray Slice(const QByteArray& values, qint64 from, qint64 length) {
    QByteArray piece(length, '\0');
    const qint64 available = std::max<qint64>(0, std::min<qint64>(length, values.size() - from));
    if (available > 0) std::copy_n(values.constData() + from, available, piece.data());
    return piece;
}

// A host write of `count` values of `type` from `address`, cut into the write items that one
// frame each can carry: one point, up to maxPerRequest 16-bit registers, whole DRC registers.
// Each piece is `item` with its own address, count and data. None for a type that cannot be
// written or a count of nothing. A call of more pieces than the list can ever take stops being
// cut at once.
std::vector<VarItem> CutWriteIntoPieces(VarItem item, RegType type, int address,
                                        const QByteArray& values, int count, int maxPerRequest) {
    std::vector<VarItem> pieces;
    if (count <= 0 || !IsWritable(type)) return pieces;
    auto add = [&](qint64 pieceAddress) {
        if (pieceAddress > std::numeric_limits<int>::max()) return false;
        if (int(pieces.size()) >= QUORLIN_LIST_LIMIT) return false;
        item.address = int(pieceAddress);
        pieces.push_back(item);
        return true;
    };
    switch (KindOf(type)) {
    case RegKind::BitWord: {
        // Y, M or S: IsWritable refused X. Counts beyond the whole area are cut to it.
        const qint64 n = std::min<qint64>(count, kBitPoints);
        item.count = 1;
        for (qint64 i = 0; i < n; ++i) {
            item.data = QByteArray(1, i < values.size() ? values.at(i) : '\0');
            if (!add(qint64(address) + i)) break;
        }
        return pieces;
    }
    case RegKind::Word: {
        const qint64 n = std::min<qint64>(count, kWordRegisters);
        const qint64 m = std::min(std::max(1, maxPerRequest), kMaxWordsPerFrame);
        for (qint64 k = 0; k * m < n; ++k) {
            const qint64 words = std::min(m, n - k * m);
            item.count = int(words);
            item.data = Slice(values, 2 * k * m, 2 * words);
            if (!add(qint64(address) + k * m)) break;
        }
        return pieces;
    }
    case RegKind::Drc: {
        // Pieces of whole registers: a piece never ends inside one.
        const qint64 words = std::min<qint64>(count, 2 * kDrcRegisters);
        const qint64 registers = words == 1 ? 1 : words / 2;
        const qint64 r = std::min<qint64>(kMaxDrcPerFrame, std::max(1, maxPerRequest / 2));
        for (qint64 k = 0; k * r < registers; ++k) {
            const qint64 regs = std::min(r, registers - k * r);
            item.count = int(2 * regs);
            item.data = Slice(values, 4 * k * r, 4 * regs);
            if (words == 1) item.data = Slice(values, 0, 2) + QByteArray(2, '\0');
            if (!add(qint64(address) + k * r)) break;
        }
        return pieces;
    }
    case RegKind::Point:   // the PLC's own, refused by IsWritable
    case RegKind::Unknown: // likewise
        return pieces;
    }
    return pieces;
}
} // namespace

int Quorlin::SetRegisterData(const QString* type, int address, int station,
                             const QByteArray* values, int count) {
    if (!comInfo || !type || !values) return 0;
    const RegType t = RegTypeFromText(*type);
    VarItem item{};
    item.access = 1;
    item.hostParam1 = comInfo->hostParam1;
    item.hostParam2 = comInfo->hostParam2;
    item.regType = *type;
    item.station = MultiStation() ? station : comInfo->stationNo;
    item.hostTag = -1;

    if (comInfo->runMode != QUORLIN_RUN_MODE_SEND) {
        item.address = address;
        item.count = count;
        item.data = *values;
        if (t == RegType::DRC && count == 1) WidenSingleDrc(item);
        StoreWrite(item);
        return 1;
    }

    // The pieces are cut before the list is looked at, so that the call goes in whole or not at
    // all: a host told "full" must be able to trust that nothing of the call reaches the PLC.
    std::vector<VarItem> pieces =
        CutWriteIntoPieces(item, t, address, *values, count, comInfo->maxPerRequest);
    if (pieces.empty()) return 0;

    int result = QUORLIN_LIST_LIMIT;
    {
        // All pieces go in under one hold of the list lock: otherwise the poll loop could finish
        // the first piece before the next is queued, and report the call once per such run.
        // The list keeps its last place free for AddListWriteVar's own rule, so that
        // QUORLIN_LIST_LIMIT from this call can only mean that nothing was queued.
        QMutexLocker lock(&listMutex);
        if (qint64(writeList.size()) + qint64(pieces.size()) < QUORLIN_LIST_LIMIT) {
            // One pair for all items of this call, so the call is reported once, by its last
            // piece; a refused call uses no number.
            const int subTag =
                int(writeSequence.fetch_add(1) % unsigned(std::numeric_limits<int>::max())) + 1;
            for (VarItem& piece : pieces) {
                piece.hostSubTag = subTag;
                writeList.append(piece);
            }
            result = int(writeList.size());
        }
    }
    // While the PLC counts as unreachable the image shows what the host wrote at once, queued
    // or not; the values are stored after the list lock is released, so the locks stay apart. A
    // piece that can never become a frame is given up unsent, so it must not show either.
    if (commFailed) {
        for (const VarItem& piece : pieces)
            if (WriteRequestBuildable(piece)) StoreWrite(piece);
    }
    return result;
}
