#ifndef QUORLIN_PROTOCOL_WRITEREQUESTS_H
#define QUORLIN_PROTOCOL_WRITEREQUESTS_H

#include <quorlin/Quorlin.h>

namespace quorlin {

/** Whether a write item can become one complete frame that spells every field exactly: a type
 *  that can be written (Y, M, S, R, D, F, TR, CR, DRC), station 0 to 255, an address inside
 *  its decimal field (0 to 15999 for four digits, 0 to 159999 for five; DRC: index + 200 in four
 *  digits), a count of exactly 1 for Y, M and S, a count field of 0 to 255 otherwise, and
 *  `data` that holds every value the frame announces. */
bool WriteRequestBuildable(const VarItem& item);

/** Turns one write item into its request: fills every field of `out`, `reserved` zeroed.
 *  Returns false, building nothing, when WriteRequestBuildable refuses the item. */
bool BuildWriteRequest(const VarItem& item, FrameItem& out);

// The three builders expect an item that WriteRequestBuildable accepts. "Double" in a builder's
// name is the double-word (32-bit) DRC register, not floating point.

/** Y, M, S: "42" sets ("3", data byte 0 equal to 1) or resets ("4") one point. */
void BuildWriteRequestBit(const VarItem& item, FrameItem& out);
/** R, D, F, TR, CR: "47" with `count` 16-bit values. */
void BuildWriteRequestWords(const VarItem& item, FrameItem& out);
/** DRC: "47" with n 32-bit values, n = 1 for a count of 1, count / 2 otherwise. */
void BuildWriteRequestDouble(const VarItem& item, FrameItem& out);

/** Registers a DRC write item announces: 1 for a count of 1, count / 2 otherwise. */
inline int DrcWriteRegisters(int count) {
    return count == 1 ? 1 : count / 2;
}

} // namespace quorlin

#endif
