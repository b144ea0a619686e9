#ifndef QUORLIN_PROTOCOL_REQUESTCOMMON_H
#define QUORLIN_PROTOCOL_REQUESTCOMMON_H

#include "compat/QtCompat.h"
#include "protocol/Frame.h"
#include "protocol/RegisterTypes.h"
#include <quorlin/Quorlin.h>

namespace quorlin {

/** Digits of the decimal field in the register name of `type`: five for R, D and F, four for
 *  every other type. */
inline int AddressDigits(RegType type) {
    return type == RegType::R || type == RegType::D || type == RegType::F ? 5 : 4;
}

/** The number the register name carries for `address`: the DRC register number (index + 200)
 *  for DRC, the address itself otherwise. */
inline qint64 FieldAddress(RegType type, int address) {
    return type == RegType::DRC ? qint64(address) + kDrcBase : address;
}

/** Whether a frame for `item` of `type` spells its station and its address exactly. A frame
 *  that wrapped either would name another PLC or another register. */
inline bool StationAndAddressFit(RegType type, const VarItem& item) {
    return FitsHexField(item.station) &&
           FitsDecimalField(FieldAddress(type, item.address), AddressDigits(type));
}

/** Makes `frame` exactly `length` bytes and starts it: STX, station, command. Returns where the
 *  command data go. Keeps the buffer's capacity, so a frame built into a recycled buffer costs no
 *  allocation. */
char* BeginRequest(QByteArray& frame, int station, const char* command, qsizetype length);

/** The register name of a 16-bit type: "R", "D", "F" + 5 digits, "RT", "RC" + 4 digits (six
 *  characters), written at `p`; returns the position after it. */
char* PutWordRegisterName(char* p, RegType type, int address);

/** Puts the checksum and ETX into the last three bytes of the frame and fills the FrameItem
 *  fields that follow from the frame and the expected reply; `reserved` is zeroed. */
void FinishItem(const VarItem& item, FrameItem& out, int replyDataLength, int replyDataOffset);

} // namespace quorlin

#endif
