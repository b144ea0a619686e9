/*
 * Decodes the data characters of an accepted reply into the image, using the address, station,
 * data offset and length kept with the request. The register type decides how many characters form
 * a value: one per point, four hex digits per 16 points or per register, eight per DRC register.
 * Both the expected length and the bytes present limit the decoding, so an incomplete last group
 * is ignored.
 */
#include "compat/QtCompat.h"
#include "image/RegisterImage.h"

#include "protocol/Frame.h"

#include <algorithm>

namespace quorlin {

// Replies land on the points and registers they carry; anything beyond an area is dropped.
void RegisterImage::ParseResponse(const FrameItem& head, const QByteArray& reply,
                                  bool multiStation) {
    const RegType type = RegTypeFromText(head.source.regType);
    const qint64 start = head.source.address;
    const int station = head.source.station;
    const qsizetype offset = head.replyDataOffset;
    const qsizetype n = head.replyDataLength;
    const qsizetype size = reply.size();
    const char* data = reply.constData();
    // Replies to writes have a data length of 0 and leave here without storing anything.
    if (offset < 0 || n <= 0) return;

    // True when the group's last character is inside the reply: with offset 6 and width 4, group 2
    // needs at least 18 bytes.
    auto whole = [&](qsizetype group, int width) { return offset + width * group + width <= size; };

    switch (KindOf(type)) {
    case RegKind::Unknown:
        return;
    case RegKind::Point:
        for (qsizetype i = 0; i < n && offset + i < size; ++i) {
            const bool on = data[offset + i] == '1';
            if (multiStation)
                SetStationPoint(station, type, start + i, on);
            else if (start + i >= 0 && start + i < kBitPoints)
                SetPoint(type, static_cast<int>(start + i), on);
        }
        return;
    case RegKind::BitWord:
        for (qsizetype k = 0; k < n / 4 && whole(k, 4); ++k) {
            const unsigned word = HexValue(data + offset + 4 * k, 4);
            for (int j = 0; j < 16; ++j) {
                // The lowest bit is the lowest point: from start 32, bit 3 of group 1 is point 51.
                const qint64 p = start + 16 * k + j;
                const bool on = (word >> j) & 1;
                if (multiStation)
                    SetStationPoint(station, type, p, on);
                else if (p >= 0 && p < kBitPoints)
                    SetPoint(type, static_cast<int>(p), on);
            }
        }
        return;
    case RegKind::Word: {
        // The registers that are both in the reply's whole groups and in the area, found once:
        // this loop runs for every register of every poll.
        const qint64 groups = std::min<qint64>(n / 4, size > offset ? (size - offset) / 4 : 0);
        // A start of -2 with 5 groups skips groups 0 and 1 and stores the rest in registers 0 to
        // 2. A start past the area makes the end negative, so the loop does not run. These bounds
        // are what permits the unchecked store below.
        const qint64 first = std::max<qint64>(0, -start);
        const qint64 end = std::min<qint64>(groups, kWordRegisters - start);
        quint16* area = words_[WordArea(type)];
        for (qint64 k = first; k < end; ++k) {
            const quint16 value = quint16(HexValue(data + offset + 4 * k, 4));
            if (multiStation)
                SetStationHalf(station, type, static_cast<int>(start + k), value);
            else
                area[start + k] = value;
        }
        return;
    }
    case RegKind::Drc:
        // Unlike the other types, a DRC reply with a negative start is dropped whole instead of
        // keeping the part inside the area.
        if (start < 0) return;
        for (qsizetype k = 0; k < n / 8 && whole(k, 8); ++k) {
            const quint32 value = HexValue(data + offset + 8 * k, 8);
            const qint64 index = start + k;
            if (!multiStation) {
                SetDrc(index, value);
            } else if (index < kDrcRegisters) {
                SetStationHalf(station, type, int(2 * index), quint16(value & 0xFFFF));
                SetStationHalf(station, type, int(2 * index + 1), quint16(value >> 16));
            }
        }
        return;
    }
}

} // namespace quorlin
