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
/** The longest frame the driver builds or a PLC answers: a write of 255 DRC registers, 17 + 8
 *  characters each; the longest reply, 255 words, is 9 + 4 each. */
constexpr int kLongestFrame = 17 + 8 * 255;

/** '0'..'9', 'A'..'F' for v in 0..15. */
inline char HexDigit(int v) {
    return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

/** Largest value a two-digit hex field (station, count) spells: 255. */
constexpr int kHexFieldMax = 0xFF;

/** Whether a two-digit hex field spells `v` itself rather than its low 8 bits. */
constexpr bool FitsHexField(qint64 v) {
    return v >= 0 && v <= kHexFieldMax;
}

/** Largest value an N-digit decimal field spells: its first character goes up to 'F' (15), the
 *  others up to '9', so 15999 for four digits and 159999 for five. */
constexpr qint64 DecimalFieldMax(int digits) {
    qint64 max = 16;
    for (int i = 1; i < digits; ++i)
        max *= 10;
    return max - 1;
}

/** Whether an N-digit decimal field spells `v` exactly. */
constexpr bool FitsDecimalField(qint64 v, int digits) {
    return v >= 0 && v <= DecimalFieldMax(digits);
}

/** The low 8 bits of v as two hex digits, most significant first, written at `p`; returns the
 *  position after them. */
inline char* PutHex2(char* p, int v) {
    p[0] = HexDigit((v >> 4) & 15);
    p[1] = HexDigit(v & 15);
    return p + 2;
}

/** The low 8 bits of v as two hex digits, most significant first. */
inline void AppendHex2(QByteArray& out, int v) {
    char field[2];
    out.append(field, PutHex2(field, v) - field);
}

/** An N-digit decimal field written at `p` (N from 1 to 9); returns the position after it. The
 *  first quotient is not reduced modulo 10, so numbers of 10^N and more make the first character
 *  a letter, as the PLC's field rule has it (10000 is "A000"). Only values that FitsDecimalField
 *  accepts come out as themselves. Inline, so that the divisions by a constant N become
 *  multiplications. */
inline char* PutDecimal(char* p, int value, int digits) {
    unsigned divisor = 1;
    for (int i = 1; i < digits; ++i)
        divisor *= 10;
    // The builders never pass a value outside the field; should one arrive, its characters
    // still stay inside HexDigit's range, so that a frame never holds a control character.
    unsigned rest = static_cast<unsigned>(value);
    *p++ = HexDigit(static_cast<int>((rest / divisor) & 15));
    rest %= divisor;
    for (divisor /= 10; divisor > 0; divisor /= 10) {
        *p++ = HexDigit(static_cast<int>(rest / divisor));
        rest %= divisor;
    }
    return p;
}

/** Sum of the unsigned byte values, modulo 256. */
int FrameChecksum(const char* bytes, int count);

/** Appends the checksum of everything in the frame so far, then ETX. */
void FinishFrame(QByteArray& frame);

/** A reply as a PLC sends it: STX, station, command, status "0", the data, checksum, ETX. The
 *  driver only judges replies; the simulator, the tests and the benchmarks make them. */
QByteArray ReplyFrame(int station, const char* command, const QByteArray& data);

/** DigitValue of one data character (signed 8-bit), of which decoders use the low four bits. */
constexpr int DigitValue(char c) {
    const int v = static_cast<signed char>(c);
    if (v < 0x30 || v == 0x40) return 0;
    return v <= 0x3F ? v - 48 : v - 55;
}

/** The low four bits of DigitValue for every byte: replies are decoded a character at a time. */
struct NibbleTable {
    unsigned char value[256] = {};
    constexpr NibbleTable() {
        for (int i = 0; i < 256; ++i)
            value[i] = static_cast<unsigned char>(DigitValue(static_cast<char>(i)) & 15);
    }
};
inline constexpr NibbleTable kNibbles{};

/** Value of `digits` hex characters at `pos` (nibbles, most significant first). */
inline unsigned HexValue(const char* pos, int digits) {
    unsigned v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | kNibbles.value[static_cast<unsigned char>(pos[i])];
    return v;
}

} // namespace quorlin

#endif
