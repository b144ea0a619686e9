#ifndef QUORLIN_PROTOCOL_REQUESTCOMMON_H
#define QUORLIN_PROTOCOL_REQUESTCOMMON_H

#include "compat/QtCompat.h"
#include "protocol/Frame.h"
#include "protocol/RegisterTypes.h"
#include <quorlin/Quorlin.h>

namespace quorlin {

/** Makes `frame` exactly `length` bytes and starts it: STX, station, command. Returns where the
 *  command data go. Keeps the buffer's capacity, so a frame built into a recycled buffer costs no
 *  allocation. */
char* BeginRequest(QByteArray& frame, int station, const char* command, qsizetype length);

/** The register name of a 16-bit type: "R", "D", "F" + 5 digits, "RT", "RC" + 4 digits (six
 *  characters), written at `p`; returns the position after it. */
char* PutWordRegisterName(char* p, RegType type, int address);

/** Puts the checksum and ETX into the last three bytes of the frame and fills the FrameItem
 *  fields that follow from the frame and the expected reply. */
void FinishItem(const VarItem& item, FrameItem& out, int replyDataLength, int replyDataOffset);

} // namespace quorlin

#endif
