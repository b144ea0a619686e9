/*
 * Answers a host read by laying register values out as bytes in the host's buffer. The type text
 * selects a layout, the count is cut to the area, the buffer is sized, and then each position is
 * fetched from the fixed areas or from the station records. Positions outside an area still take
 * up their bytes, as 0, so offsets in the buffer follow from the request alone. In multi-station
 * operation a read may append records, so it needs the same exclusive access as a write.
 */
#include "compat/QtCompat.h"
#include "image/RegisterImage.h"

#include <algorithm>

namespace quorlin {

namespace {
// Grows the host's buffer to `needed` bytes; a longer buffer keeps its tail.
char* Reserve(QByteArray& out, qsizetype needed) {
    // The pointer is taken after the resize, which may move the bytes.
    if (out.size() < needed) out.resize(needed);
    return out.data();
}
} // namespace

void RegisterImage::GetRegisterData(const QString& typeText, int address, int station,
                                    QByteArray& out, int count, bool multiStation) {
    const RegType type = RegTypeFromText(typeText);
    // Widened so that address + i cannot overflow an int near its upper limit.
    const qint64 a = address;

    switch (KindOf(type)) {
    case RegKind::Unknown:
        return;
    case RegKind::BitWord:
    case RegKind::Point: {
        // A count beyond the whole area is cut to it, so no request can size a huge buffer.
        const qint64 n = std::min<qint64>(count, kBitPoints);
        if (n <= 0) return;
        char* o = Reserve(out, n);
        for (qint64 i = 0; i < n; ++i) {
            const qint64 p = a + i;
            bool on = false;
            if (p >= 0 && p < kBitPoints) {
                if (!multiStation) {
                    on = Point(type, int(p));
                } else {
                    // Records hold eight points, so point 21 is bit 5 of the record with key 16. A
                    // record created here is zeroed, so its points read as off.
                    const StationValue& r = FindOrCreate(station, type, int(p) & ~7);
                    on = !r.value.isEmpty() && ((quint8(r.value.at(0)) >> (p % 8)) & 1);
                }
            }
            o[i] = on ? 1 : 0;
        }
        return;
    }
    case RegKind::Word: {
        const qint64 n = std::min<qint64>(count, kWordRegisters);
        if (n <= 0) {
            // With nothing to read, single-station operation still keeps its exact-size rule by
            // emptying the buffer.
            if (!multiStation) out.clear();
            return;
        }
        char* o = multiStation ? Reserve(out, 2 * n) : (out.resize(2 * n), out.data());
        for (qint64 i = 0; i < n; ++i) {
            const qint64 reg = a + i;
            quint16 v = 0;
            if (reg >= 0 && reg < kWordRegisters)
                v = multiStation ? StationHalf(station, type, int(reg)) : Word(type, int(reg));
            o[2 * i] = char(v & 0xFF);
            o[2 * i + 1] = char(v >> 8);
        }
        return;
    }
    case RegKind::Drc: {
        // The host counts DRC values in 16-bit words, two to a register.
        const qint64 registers = std::min<qint64>(count, 2 * kDrcRegisters) / 2;
        // An odd last word is ignored: a count of 5 gives 2 registers and 8 bytes, and a count of
        // 1 leaves the buffer as it was.
        if (registers <= 0) return;
        char* o = Reserve(out, 4 * registers);
        for (qint64 k = 0; k < registers; ++k) {
            const qint64 index = a + k;
            quint32 v = 0;
            if (index >= 0 && index < kDrcRegisters && !multiStation) {
                v = drc_[index];
            } else if (index >= 0 && index < kDrcRegisters) {
                const quint32 low = StationHalf(station, type, int(2 * index));
                v = low | quint32(StationHalf(station, type, int(2 * index + 1))) << 16;
            }
            for (int b = 0; b < 4; ++b)
                o[4 * k + b] = char((v >> (8 * b)) & 0xFF);
        }
        return;
    }
    }
}

} // namespace quorlin
