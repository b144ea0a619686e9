#ifndef QUORLIN_PROTOCOL_RESPONSECHECK_H
#define QUORLIN_PROTOCOL_RESPONSECHECK_H

#include <quorlin/Quorlin.h>

namespace quorlin {

enum CheckResult { kRejected = 0, kReadReply = 1, kWriteReply = 2 };

/** Judges a reply to `head`: its final ETX, its checksum (upper-case hex, byte for byte), that
 *  it comes from the request's station and answers its command, and for a word read ("46")
 *  that every data character is a hex digit, upper or lower case. Then 1 for a read (access 0),
 *  2 for a write (access 1); 0 when any check fails or access is anything else. */
int CheckResponse(const FrameItem& head, const QByteArray& reply, int length);

} // namespace quorlin

#endif
