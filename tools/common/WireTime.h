#ifndef QUORLIN_TOOLS_WIRETIME_H
#define QUORLIN_TOOLS_WIRETIME_H

#include <QtGlobal>

namespace quorlin::tools {

/** Bits one character takes on an asynchronous serial line: the start bit, `dataBits` (5 to 8),
 *  a parity bit when there is one, and `stopBits` (1, 1.5 or 2). */
constexpr double BitsPerCharacter(int dataBits, bool parity, double stopBits) {
    return 1 + dataBits + (parity ? 1 : 0) + stopBits;
}

/** 8N1, ten bits: what a line without framing settings of its own (a pseudo-terminal, a TCP
 *  serial server) is taken to carry. */
constexpr double kBitsPerCharacter8N1 = BitsPerCharacter(8, false, 1);

/** How long `bytes` take on a line of `baud` with `bitsPerCharacter`, in microseconds, not
 *  rounded: each caller rounds as its rule needs (down for the earliest an answer can begin, up
 *  for a wait that must not end too soon). 0 when the rate is not known (`baud` 0). */
double WireTimeUs(qint64 bytes, int baud, double bitsPerCharacter);
/** The same in milliseconds. */
double WireTimeMs(qint64 bytes, int baud, double bitsPerCharacter);

} // namespace quorlin::tools

#endif
