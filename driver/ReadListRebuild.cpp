#include "driver/Quorlin.h"

#include "protocol/RegisterTypes.h"

#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <vector>

using namespace quorlin;

namespace {
struct Entry {
    qint64 address;
    qint64 count;
    const VarSpec* spec;
};

qint64 AreaSize(RegType t) {
    switch (KindOf(t)) {
    case RegKind::BitWord:
    case RegKind::Point:
        return kBitPoints;
    case RegKind::Word:
        return kWordRegisters;
    case RegKind::Drc:
        return kDrcRegisters;
    case RegKind::Unknown: // skipped before it is asked for
        return 0;
    }
    return 0;
}

qint64 FloorTo8(qint64 a) {
    return a & ~qint64(7);
}
qint64 Groups(qint64 bits) {
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

// Sorting is most of the rebuild of a large screen, and a comparison sort costs more per
// variable the more there are. A radix sort by address costs the same per variable; being
// stable, like the stable_sort it stands in for, it gives the same order.
constexpr size_t kRadixFrom = 256; // fewer entries sort faster by comparison
constexpr int kMaxRadixPasses = 3; // an address range beyond 2^24 is left to the comparison sort

void SortByAddress(std::vector<Entry>& g, std::vector<Entry>& scratch) {
    auto byAddress = [](const Entry& a, const Entry& b) { return a.address < b.address; };
    if (g.size() < kRadixFrom) {
        std::stable_sort(g.begin(), g.end(), byAddress);
        return;
    }
    const auto [low, high] = std::minmax_element(g.begin(), g.end(), byAddress);
    const qint64 base = low->address;
    int passes = 0;
    for (quint64 range = quint64(high->address - base); range != 0; range >>= 8)
        ++passes;
    if (passes > kMaxRadixPasses) {
        std::stable_sort(g.begin(), g.end(), byAddress);
        return;
    }
    scratch.resize(g.size());
    for (int shift = 0; shift < 8 * passes; shift += 8) {
        auto digit = [&](const Entry& e) { return (quint64(e.address - base) >> shift) & 0xFF; };
        std::array<size_t, 257> start{};
        for (const Entry& e : g)
            ++start[digit(e) + 1];
        for (size_t d = 1; d < start.size(); ++d)
            start[d] += start[d - 1];
        for (const Entry& e : g)
            scratch[start[digit(e)]++] = e;
        g.swap(scratch);
    }
}
} // namespace

int Quorlin::ReCreatReadVarList(const QList<VarSpec>& specs) {
    if (!comInfo) return 0;
    QMutexLocker lock(&listMutex);
    readList.clear();
    if (specs.isEmpty()) return 0;
    cycleCount = 0;
    comInfo->scanDone = 0;

    // Groups are indexed by type, and the type order is the order of the blocks.
    std::array<std::vector<Entry>, kRegTypeCount> groups;
    for (const VarSpec& spec : specs) {
        const RegType t = RegTypeFromText(spec.regType);
        if (t == RegType::None || spec.count <= 0) continue;
        const qint64 unit = RequestLimit(t, comInfo->maxPerRequest);
        const qint64 limit = IsBitType(t) ? 8 * unit : unit;
        // Nothing beyond a whole area can be held, so a larger count only costs memory.
        const qint64 n = std::min<qint64>(spec.count, AreaSize(t));
        std::vector<Entry>& g = groups[static_cast<size_t>(t)];
        for (qint64 from = 0; from < n; from += limit)
            g.push_back({spec.address + from, std::min(limit, n - from), &spec});
    }

    VarItem block{};
    block.hostSubTag = -1;
    block.hostParam1 = comInfo->hostParam1;
    block.hostParam2 = comInfo->hostParam2;
    block.station = comInfo->stationNo;

    std::vector<Entry> scratch;
    for (int ti = 0; ti < kRegTypeCount; ++ti) {
        std::vector<Entry>& g = groups[static_cast<size_t>(ti)];
        if (g.empty()) continue;
        const RegType t = static_cast<RegType>(ti);
        const bool bits = IsBitType(t);
        const qint64 unit = RequestLimit(t, comInfo->maxPerRequest);
        SortByAddress(g, scratch);

        qint64 start = 0;  // first bit or register of the current block
        qint64 length = 0; // its 8-bit groups or registers
        auto open = [&](const Entry& e) {
            start = bits ? FloorTo8(e.address) : e.address;
            length = bits ? Groups(e.address - start + e.count) : e.count;
            block.regType = e.spec->regType;
            block.addressText = e.spec->addressText;
            block.address = int(start);
            block.count = int(length);
            readList.append(block);
        };
        for (size_t i = 0; i < g.size(); ++i) {
            const Entry& e = g[i];
            if (i == 0) {
                open(e);
                continue;
            }
            const qint64 end = start + (bits ? 8 * length : length);
            if (e.address < end && e.address + e.count <= end) continue;
            const qint64 span = e.address + e.count - start;
            if (span > (bits ? 8 * unit : unit)) {
                open(e);
                continue;
            }
            // Gaps are absorbed: the block grows over them up to the limit.
            length = bits ? Groups(span) : span;
            readList.last().count = int(length);
        }
    }
    return static_cast<int>(readList.size());
}
