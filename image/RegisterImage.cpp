/*
 * Keeps the register values behind the decoders and host reads, in fixed arrays for one station
 * and in keyed records for several. The setters drop positions outside their area, but the station
 * half-word methods take a ready key and rely on callers to check it. Records are found through a
 * hash index that points into the list owning them, so both must change together.
 */
#include "image/RegisterImage.h"

#include <cstring>

namespace quorlin {

namespace {
// Station fills the upper 32 bits, type starts at bit 24 and the key lies below it. A negative
// key, or one of 2^24 or more, would run into the type bits and could name another record.
quint64 StationKey(int station, RegType type, int key) {
    return (quint64(quint32(station)) << 32) | (quint64(type) << 24) | quint64(quint32(key));
}
} // namespace

RegisterImage::RegisterImage() {
    std::memset(bits_, 0, sizeof bits_);
    std::memset(words_, 0, sizeof words_);
    std::memset(drc_, 0, sizeof drc_);
}

// The returned reference survives later insertions, because the vector moves only its unique_ptrs
// and not the records they own.
StationValue& RegisterImage::FindOrCreate(int station, RegType type, int key) {
    const quint64 k = StationKey(station, type, key);
    auto it = stationIndex_.find(k);
    if (it != stationIndex_.end()) return *it->second;
    stationValues_.push_back(std::unique_ptr<StationValue>(new StationValue{
        station, QString::fromLatin1(RegTypeText(type)), key, QByteArray(4, '\0')}));
    StationValue* record = stationValues_.back().get();
    stationIndex_.emplace(k, record);
    return *record;
}

bool RegisterImage::Point(RegType type, int point) const {
    if (point < 0 || point >= kBitPoints) return false;
    // Point 37 is bit 5 of word 2.
    return (bits_[static_cast<int>(type)][point / 16] >> (point % 16)) & 1;
}

void RegisterImage::SetPoint(RegType type, int point, bool on) {
    if (point < 0 || point >= kBitPoints) return;
    quint16& w = bits_[static_cast<int>(type)][point / 16];
    const quint16 mask = quint16(1u << (point % 16));
    w = on ? quint16(w | mask) : quint16(w & ~mask);
}

void RegisterImage::SetWord(RegType type, qint64 address, quint16 value) {
    if (address >= 0 && address < kWordRegisters) words_[WordArea(type)][address] = value;
}

void RegisterImage::SetDrc(qint64 index, quint32 value) {
    if (index >= 0 && index < kDrcRegisters) drc_[index] = value;
}

void RegisterImage::SetStationPoint(int station, RegType type, qint64 point, bool on) {
    // Checked before the lookup, so a point outside the area creates no record.
    if (point < 0 || point >= kBitPoints) return;
    const int p = static_cast<int>(point);
    StationValue& r = FindOrCreate(station, type, p & ~7);
    if (r.value.isEmpty()) return;
    const char mask = char(1 << (p % 8));
    char* v = r.value.data();
    v[0] = on ? char(v[0] | mask) : char(v[0] & ~mask);
}

void RegisterImage::SetStationHalf(int station, RegType type, int key, quint16 value) {
    StationValue& r = FindOrCreate(station, type, key);
    if (r.value.size() < 2) r.value.resize(2);
    char* v = r.value.data();
    v[0] = char(value & 0xFF);
    v[1] = char(value >> 8);
}

quint16 RegisterImage::StationHalf(int station, RegType type, int key) {
    const StationValue& r = FindOrCreate(station, type, key);
    if (r.value.size() < 2) return 0;
    // The quint8 casts prevent sign extension, which would let a low byte of 0x80 or more set the
    // high byte's bits.
    return quint16(quint8(r.value.at(0)) | (quint8(r.value.at(1)) << 8));
}

} // namespace quorlin
