#ifndef QUORLIN_IMAGE_REGISTERIMAGE_H
#define QUORLIN_IMAGE_REGISTERIMAGE_H

#include "protocol/RegisterTypes.h"
#include <quorlin/Quorlin.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

namespace quorlin {

/** Values of one key in multi-station operation. Bit types: `address` is a multiple of 8 and
 *  byte 0 of `value` holds points address .. address + 7. 16-bit types: low byte, high byte of
 *  one register. DRC: register r is kept as key 2r (low 16 bits) and key 2r + 1 (high 16 bits). */
struct StationValue {
    int station;
    QString regType;
    int address;
    QByteArray value;
};

/** The driver's copy of the PLC's registers: twelve fixed areas for single-station operation and
 *  the station values of multi-station operation. Not locked itself: the driver holds its image
 *  lock around every call. Positions outside an area are never touched. */
class RegisterImage {
  public:
    RegisterImage();
    RegisterImage(const RegisterImage&) = delete;
    RegisterImage& operator=(const RegisterImage&) = delete;

    /** Stores the values of an accepted read reply to `head`. */
    void ParseResponse(const FrameItem& head, const QByteArray& reply, bool multiStation);
    /** Copies the values of one write item into the image. */
    void StoreWriteValues(const VarItem& item, bool multiStation);
    /** Host read: see GetRegisterData in the public header for the layout. */
    void GetRegisterData(const QString& type, int address, int station, QByteArray& out, int count,
                         bool multiStation);

    /** The first record for (station, type, key), appended with four zero bytes when missing.
     *  `type` must not be None. */
    StationValue& FindOrCreate(int station, RegType type, int key);

    // Single-station areas, for tests and the decoders.
    bool Point(RegType type, int point) const;
    void SetPoint(RegType type, int point, bool on);
    quint16 Word(RegType type, int address) const { return words_[WordArea(type)][address]; }
    quint16& BitWord(RegType type, int word) { return bits_[static_cast<int>(type)][word]; }

    /** Records in the order they were created. */
    const std::vector<std::unique_ptr<StationValue>>& stationValues() const {
        return stationValues_;
    }

  private:
    static int WordArea(RegType t) { return static_cast<int>(t) - static_cast<int>(RegType::R); }
    void SetWord(RegType type, qint64 address, quint16 value);
    void SetDrc(qint64 index, quint32 value);
    void SetStationPoint(int station, RegType type, qint64 point, bool on);
    void SetStationHalf(int station, RegType type, int key, quint16 value);
    quint16 StationHalf(int station, RegType type, int key);

    quint16 bits_[6][kBitPoints / 16];
    quint16 words_[5][kWordRegisters];
    quint32 drc_[kDrcRegisters];

    std::vector<std::unique_ptr<StationValue>> stationValues_;
    // Finds the record the front-to-back scan would find, without the scan.
    std::unordered_map<quint64, StationValue*> stationIndex_;
};

} // namespace quorlin

#endif
