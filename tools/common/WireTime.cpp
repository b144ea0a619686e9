#include "tools/common/WireTime.h"

namespace quorlin::tools {

namespace {
// Bytes times bits times the unit is exact; only the division rounds.
double WireTime(qint64 bytes, int baud, double bitsPerCharacter, double unitsPerSecond) {
    if (baud <= 0 || bytes <= 0) return 0;
    return double(bytes) * bitsPerCharacter * unitsPerSecond / double(baud);
}
} // namespace

double WireTimeUs(qint64 bytes, int baud, double bitsPerCharacter) {
    return WireTime(bytes, baud, bitsPerCharacter, 1e6);
}

double WireTimeMs(qint64 bytes, int baud, double bitsPerCharacter) {
    return WireTime(bytes, baud, bitsPerCharacter, 1e3);
}

} // namespace quorlin::tools
