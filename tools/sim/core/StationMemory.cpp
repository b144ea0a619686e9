/*
 * Keeps each area's values in a vector of 32-bit cells, whatever the width of the area, and finds
 * a cell by subtracting the area's first address. One table supplies names, bounds and widths to
 * the name parser and to the memory alike, so both accept the same addresses.
 */
#include "tools/sim/core/StationMemory.h"

namespace quorlin::sim {

namespace {
// Bit reads may run 255 words past a 4-digit start, so bit areas reach well beyond 9999.
constexpr qint64 kPoints = 65536;

// Indexed by the numeric value of `Area`, so the rows must keep the order of the enum.
const AreaInfo kAreas[kAreaCount] = {
    {"X", 0, kPoints, 1}, {"Y", 0, kPoints, 1}, {"M", 0, kPoints, 1}, {"S", 0, kPoints, 1},
    {"T", 0, kPoints, 1}, {"C", 0, kPoints, 1}, {"R", 0, 100000, 16}, {"D", 0, 100000, 16},
    {"F", 0, 100000, 16}, {"TR", 0, 10000, 16}, {"CR", 0, 10000, 16}, {"DRC", 200, 256, 32},
};

// Shifting a 32-bit value by 32 is undefined, hence the separate case; 16 bits give 0xFFFF.
quint32 Mask(int bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
}
} // namespace

const AreaInfo& InfoOf(Area area) {
    return kAreas[static_cast<int>(area)];
}

bool AreaFromText(const QByteArray& text, Area* area) {
    for (int a = 0; a < kAreaCount; ++a) {
        if (text == kAreas[a].text) {
            *area = static_cast<Area>(a);
            return true;
        }
    }
    return false;
}

bool ParseRegisterName(const QByteArray& text, Area* area, qint64* address) {
    const QByteArray upper = text.trimmed().toUpper();
    int digits = 0;
    while (digits < upper.size() && upper.at(digits) >= 'A' && upper.at(digits) <= 'Z')
        ++digits;
    const QByteArray number = upper.mid(digits);
    // Nine digits at most, so the conversion below cannot overflow.
    if (number.isEmpty() || number.size() > 9) return false;
    for (char c : number) {
        if (c < '0' || c > '9') return false;
    }
    Area found;
    if (!AreaFromText(upper.left(digits), &found)) return false;
    const qint64 value = number.toLongLong();
    if (value < InfoOf(found).first || value >= InfoOf(found).end) return false;
    *area = found;
    *address = value;
    return true;
}

QByteArray RegisterName(Area area, qint64 address) {
    return QByteArray(InfoOf(area).text) + QByteArray::number(address);
}

quint32 StationMemory::Value(Area area, qint64 address) const {
    const std::vector<quint32>& cells = cells_[static_cast<int>(area)];
    const qint64 i = address - InfoOf(area).first;
    // An area not yet written has no cells, so this check makes it read 0 as well.
    if (i < 0 || i >= qint64(cells.size())) return 0;
    return cells[size_t(i)];
}

bool StationMemory::SetValue(Area area, qint64 address, quint32 value) {
    const AreaInfo& info = InfoOf(area);
    if (address < info.first || address >= info.end) return false;
    std::vector<quint32>& cells = cells_[static_cast<int>(area)];
    // 0x12345 is stored as 0x2345 in a 16-bit register; a point takes 1 for a value of 2, which a
    // mask would turn into 0.
    value = info.bits == 1 ? quint32(value != 0) : value & Mask(info.bits);
    if (cells.empty()) {
        // Writing 0 to an untouched area succeeds without allocating it.
        if (value == 0) return true;
        cells.assign(size_t(info.end - info.first), 0);
    }
    cells[size_t(address - info.first)] = value;
    return true;
}

} // namespace quorlin::sim
