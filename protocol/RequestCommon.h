#ifndef QUORLIN_PROTOCOL_REQUESTCOMMON_H
#define QUORLIN_PROTOCOL_REQUESTCOMMON_H

#include "protocol/Frame.h"
#include "protocol/RegisterTypes.h"
#include <quorlin/Quorlin.h>

namespace quorlin {

/** Starts a request in `frame`: STX, station, command. Keeps the buffer's capacity. */
void BeginRequest(QByteArray& frame, int station, const char* command, int reserve);

/** The register name of a 16-bit type: "R", "D", "F" + 5 digits, "RT", "RC" + 4 digits. */
void AppendWordRegisterName(QByteArray& frame, RegType type, int address);

/** Fills the FrameItem fields that follow from the frame and the expected reply. */
void FinishItem(const VarItem& item, FrameItem& out, int replyDataLength, int replyDataOffset);

} // namespace quorlin

#endif
