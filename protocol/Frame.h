#ifndef QUORLIN_PROTOCOL_FRAME_H
#define QUORLIN_PROTOCOL_FRAME_H

#include <QByteArray>

namespace quorlin {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;

constexpr char kCmdSetBit[] = "42";     ///< set or reset one bit point
constexpr char kCmdReadPoints[] = "44"; ///< read bit points, one character each
constexpr char kCmdReadWords[] = "46";  ///< read 16-bit words (or words of bits)
constexpr char kCmdWriteWords[] = "47"; ///< write 16-bit words or DRC registers
constexpr char kActionSet = '3';
constexpr char kActionReset = '4';

constexpr int kReplyDataOffset = 6; ///< STX, station (2), command (2), one status character
constexpr int kReplyOverhead = 9;   ///< those six, the checksum (2) and ETX

/** '0'..'9', 'A'..'F' for v in 0..15. */
inline char HexDigit(int v) {
    return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

/** The low 8 bits of v as two hex digits, most significant first. */
inline void AppendHex2(QByteArray& out, int v) {
    out.append(HexDigit((v >> 4) & 15));
    out.append(HexDigit(v & 15));
}

/** An N-digit decimal field. The first quotient is not reduced modulo 10, so numbers of 10^N
 *  and more make the first character a letter, as the PLC's field rule has it. */
void AppendDecimal(QByteArray& out, int value, int digits);

/** Sum of the unsigned byte values, modulo 256. */
int FrameChecksum(const char* bytes, int count);

/** Appends the checksum of everything in the frame so far, then ETX. */
void FinishFrame(QByteArray& frame);

/** DigitValue of one data character (signed 8-bit), of which decoders use the low four bits. */
inline int DigitValue(char c) {
    const int v = static_cast<signed char>(c);
    if (v < 0x30 || v == 0x40) return 0;
    return v <= 0x3F ? v - 48 : v - 55;
}

/** Value of `digits` hex characters at `pos` (nibbles, most significant first). */
unsigned HexValue(const char* pos, int digits);

} // namespace quorlin

#endif
