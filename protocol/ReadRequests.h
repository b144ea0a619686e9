#ifndef QUORLIN_PROTOCOL_READREQUESTS_H
#define QUORLIN_PROTOCOL_READREQUESTS_H

#include <quorlin/Quorlin.h>

namespace quorlin {

/** Whether the frame of a read item can spell every field exactly: a known type, station 0 to
 *  255, an address inside its decimal field (0 to 15999 for four digits, 0 to 159999 for five;
 *  DRC: index + 200 in four digits) and a count field of 0 to 255 (T, C: 16 points a unit, so
 *  at most 15 units; DRC: two words a register, so at most 127 registers). */
bool ReadRequestBuildable(const VarItem& item);

/** Turns one read item into its request: fills every field of `out`, `reserved` zeroed.
 *  Returns false, leaving `out` unspecified, when ReadRequestBuildable refuses the item. */
bool BuildReadRequest(const VarItem& item, FrameItem& out);

// The four builders expect an item that ReadRequestBuildable accepts. "Double" in a builder's
// name is the double-word (32-bit) DRC register, not floating point.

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
