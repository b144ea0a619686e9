#include "driver/Quorlin.h"

#include <QMutexLocker>

#include <algorithm>
#include <limits>

using namespace quorlin;

namespace {
bool SamePiece(const VarItem& a, const VarItem& b) {
    return a.hostTag == b.hostTag && a.hostSubTag == b.hostSubTag && a.station == b.station &&
           a.regType == b.regType && a.address == b.address && a.count == b.count;
}
} // namespace

int Quorlin::AddListReadVar(const VarItem* item) {
    if (!item) return 0;
    // Locked like the other lists, so a host that adds while polling does not race the scheduler.
    QMutexLocker lock(&listMutex);
    readList.append(*item);
    return static_cast<int>(readList.size());
}

int Quorlin::AppendWrite(const VarItem& item) {
    if (writeList.size() < QUORLIN_LIST_LIMIT) writeList.append(item);
    return static_cast<int>(writeList.size());
}

int Quorlin::AddListWriteVar(const VarItem* item) {
    if (!item) return 0;
    int size;
    {
        QMutexLocker lock(&listMutex);
        size = AppendWrite(*item);
    }
    return size;
}

int Quorlin::AddListOnceReadVar(VarItem* item) {
    if (!item || !comInfo || item->address < 0) return 0;
    item->reserved1 = 0;
    item->reserved2 = 0;
    if (comInfo->multiStation == 0) item->station = comInfo->stationNo;

    const RegType type = RegTypeFromText(item->regType);
    const bool bits = IsBitType(type);
    qint64 address = item->address;
    qint64 count = item->count;
    if (bits) {
        // Bit reads travel in 8-bit groups from a multiple of 8, always one group more than
        // the quotient.
        count = (address % 8 + count) / 8 + 1;
        address -= address % 8;
    }
    // Unknown types keep the host's size limit; known ones also what their frame can carry.
    const qint64 m = type == RegType::None ? std::max(1, comInfo->maxPerRequest)
                                           : RequestLimit(type, comInfo->maxPerRequest);
    if (count <= 0) {
        QMutexLocker lock(&listMutex);
        return static_cast<int>(onceReadList.size());
    }
    const qint64 pieces = count / m + (count % m != 0 ? 1 : 0);
    const qint64 step = bits ? m * 8 : m;

    int size;
    {
        QMutexLocker lock(&listMutex);
        for (qint64 i = 0; i < pieces; ++i) {
            const qint64 pieceAddress = address + i * step;
            if (pieceAddress > std::numeric_limits<int>::max()) break;
            item->address = static_cast<int>(pieceAddress);
            item->count = static_cast<int>(i + 1 < pieces || count % m == 0 ? m : count % m);
            const bool pending = std::any_of(onceReadList.constBegin(), onceReadList.constEnd(),
                                             [&](const VarItem& v) { return SamePiece(v, *item); });
            if (pending) continue;
            // A full list drops this piece and every later one, so stop looking.
            if (onceReadList.size() >= QUORLIN_LIST_LIMIT) break;
            onceReadList.append(*item);
        }
        size = static_cast<int>(onceReadList.size());
    }
    // The caller's record ends as the last piece, however far the loop got.
    const qint64 lastAddress = address + (pieces - 1) * step;
    item->address =
        static_cast<int>(std::min<qint64>(lastAddress, std::numeric_limits<int>::max()));
    item->count = static_cast<int>(count % m == 0 ? m : count % m);
    return size;
}
