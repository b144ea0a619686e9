#ifndef QUORLIN_PROTOCOL_WRITEREQUESTS_H
#define QUORLIN_PROTOCOL_WRITEREQUESTS_H

#include <quorlin/Quorlin.h>

namespace quorlin {

/** Turns one write item into its request: fills every field of `out` but `reserved`.
 *  Returns false when no complete request can be made: a type that cannot be written (X, T, C,
 *  unknown text), a negative count or one the count field cannot carry, or `data` shorter than
 *  the values the frame announces. */
bool BuildWriteRequest(const VarItem& item, FrameItem& out);

/** Y, M, S: "42" sets ("3", data byte 0 equal to 1) or resets ("4") one point. */
void BuildWriteRequestBit(const VarItem& item, FrameItem& out);
/** R, D, F, TR, CR: "47" with `count` 16-bit values. */
void BuildWriteRequestWords(const VarItem& item, FrameItem& out);
/** DRC: "47" with n 32-bit values, n = 1 for a count of 1, count / 2 otherwise. */
void BuildWriteRequestDouble(const VarItem& item, FrameItem& out);

/** Registers a DRC write item announces: 1 for a count of 1, count / 2 otherwise. */
inline int DoubleWriteRegisters(int count) {
    return count == 1 ? 1 : count / 2;
}

} // namespace quorlin

#endif
