/*
 * Converts between a value and its bytes by shifting, so the result does not depend on the host's
 * own byte order.
 */
#include "tools/host/screen/ValueBytes.h"

#include <algorithm>

namespace quorlin::host {

QByteArray BytesOfValue(quint32 value, int width) {
    const int n = width == 1 ? 1 : width / 8;
    QByteArray bytes;
    for (int b = 0; b < n; ++b)
        bytes.append(static_cast<char>((value >> (8 * b)) & 0xFF));
    return bytes;
}

quint32 ValueFromBytes(const QByteArray& bytes, int width) {
    quint32 value = 0;
    // Starts at the highest byte so the first ends lowest: 34 12 gives 0x1234, no bytes give 0.
    for (int b = std::min(int(bytes.size()), 4) - 1; b >= 0; --b)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(b));
    return width == 1 ? quint32(value != 0) : value;
}

} // namespace quorlin::host
