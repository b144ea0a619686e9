#include "protocol/Frame.h"

namespace quorlin {

void AppendDecimal(QByteArray& out, int value, int digits) {
    int divisor = 1;
    for (int i = 1; i < digits; ++i)
        divisor *= 10;
    // Negative numbers have no field form; their characters are whatever the rule gives,
    // kept inside HexDigit's range so that a frame never holds a control character.
    unsigned rest = static_cast<unsigned>(value);
    const unsigned first = rest / static_cast<unsigned>(divisor);
    out.append(HexDigit(static_cast<int>(first & 15)));
    rest %= static_cast<unsigned>(divisor);
    for (divisor /= 10; divisor > 0; divisor /= 10) {
        out.append(HexDigit(static_cast<int>(rest / static_cast<unsigned>(divisor))));
        rest %= static_cast<unsigned>(divisor);
    }
}

int FrameChecksum(const char* bytes, int count) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<unsigned char>(bytes[i]);
    return static_cast<int>(sum & 0xFF);
}

void FinishFrame(QByteArray& frame) {
    AppendHex2(frame, FrameChecksum(frame.constData(), static_cast<int>(frame.size())));
    frame.append(ETX);
}

unsigned HexValue(const char* pos, int digits) {
    unsigned v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | (static_cast<unsigned>(DigitValue(pos[i])) & 15);
    return v;
}

} // namespace quorlin
