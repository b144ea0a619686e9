/*
 * Puts the bytes of a write item into the image, so that host reads see the written values. Bytes
 * are in the layout host reads use: one per point, and low byte first for registers. Both the
 * item's count and the bytes it carries limit what is stored, and positions outside the area are
 * skipped while later ones keep their own bytes.
 */
#include "compat/QtCompat.h"
#include "image/RegisterImage.h"

#include <algorithm>

namespace quorlin {

namespace {
// Unsigned, so that a byte of 0x80 or more does not spread its sign when shifted and combined.
inline quint8 Byte(const QByteArray& d, qsizetype i) {
    return quint8(d.at(i));
}
} // namespace

void RegisterImage::StoreWriteValues(const VarItem& item, bool multiStation) {
    const RegType type = RegTypeFromText(item.regType);
    const qint64 a = item.address;
    const QByteArray& d = item.data;
    const qsizetype have = d.size();
    const int s = item.station;

    switch (KindOf(type)) {
    case RegKind::Unknown:
        return;
    case RegKind::BitWord:
    case RegKind::Point: {
        // No write can reach past the area, so a larger count only costs time.
        const qint64 n = std::min<qint64>(item.count, kBitPoints);
        for (qint64 i = 0; i < n; ++i) {
            const qint64 p = a + i;
            // With address -3 and a count of 5, points 0 and 1 take bytes 3 and 4.
            if (p < 0 || p >= kBitPoints) continue;
            if (multiStation) {
                // The record is created even when the data has run out; the point changes only if
                // it has a byte, and only the value 1 means on.
                StationValue& r = FindOrCreate(s, type, int(p) & ~7);
                if (i < have && !r.value.isEmpty()) SetStationPoint(s, type, p, Byte(d, i) == 1);
            } else if (i < have) {
                SetPoint(type, int(p), Byte(d, i) == 1);
            }
        }
        return;
    }
    case RegKind::Word:
        // A register needs both its bytes: 5 bytes store 2 registers.
        for (qint64 i = 0; i < item.count && 2 * i + 1 < have; ++i) {
            const quint16 v = quint16(Byte(d, 2 * i) | (Byte(d, 2 * i + 1) << 8));
            const qint64 reg = a + i;
            if (!multiStation)
                SetWord(type, reg, v);
            else if (reg >= 0 && reg < kWordRegisters)
                SetStationHalf(s, type, int(reg), v);
        }
        return;
    case RegKind::Drc:
        if (!multiStation) {
            // Only whole registers are stored here, so a count of 3 words writes one register.
            for (qint64 i = 0; i < item.count / 2 && 4 * i + 3 < have; ++i) {
                const quint32 v = quint32(Byte(d, 4 * i)) | quint32(Byte(d, 4 * i + 1)) << 8 |
                                  quint32(Byte(d, 4 * i + 2)) << 16 |
                                  quint32(Byte(d, 4 * i + 3)) << 24;
                SetDrc(a + i, v);
            }
            return;
        }
        // Word i of an item at index a is half (i mod 2) of register a + i / 2.
        for (qint64 i = 0; i < item.count && 2 * i + 1 < have; ++i) {
            const qint64 reg = a + i / 2;
            if (reg < 0 || reg >= kDrcRegisters) continue;
            const quint16 v = quint16(Byte(d, 2 * i) | (Byte(d, 2 * i + 1) << 8));
            // A lone word changes just its half: 3 words at index 10 go to keys 20, 21 and 22,
            // leaving the high half of register 11 alone.
            SetStationHalf(s, type, int(2 * a + i), v);
        }
        return;
    }
}

} // namespace quorlin
