#ifndef QUORLIN_PROTOCOL_READREQUESTS_H
#define QUORLIN_PROTOCOL_READREQUESTS_H

#include <quorlin/Quorlin.h>

namespace quorlin {

/** Turns one read item into its request: fills every field of `out` but `reserved`.
 *  Returns false, leaving `out` unspecified, when the item's type has no read request or its
 *  count is negative or too large for any reply (the reply length must fit an int). */
bool BuildReadRequest(const VarItem& item, FrameItem& out);

/** X, Y, M, S: "46" for `count` words of bits from bit `address`. */
void BuildReadRequestBits(const VarItem& item, FrameItem& out);
/** T, C: "44" for 16 x `count` points. */
void BuildReadRequestPoints(const VarItem& item, FrameItem& out);
/** R, D, F, TR, CR: "46" for `count` registers. */
void BuildReadRequestWords(const VarItem& item, FrameItem& out);
/** DRC: "46" for `count` 32-bit registers, that is 2 x count words. */
void BuildReadRequestDouble(const VarItem& item, FrameItem& out);

} // namespace quorlin

#endif
