#include "protocol/ResponseCheck.h"

#include "protocol/Frame.h"

namespace quorlin {

int CheckResponse(const FrameItem& head, const QByteArray& reply, int length) {
    // Shorter than STX, station, command, checksum and ETX cannot name its sender.
    if (length < 8 || length > reply.size()) return kRejected;
    const char* b = reply.constData();
    if (b[length - 1] != ETX) return kRejected;
    const int sum = FrameChecksum(b, length - 3);
    if (b[length - 3] != HexDigit(sum >> 4) || b[length - 2] != HexDigit(sum & 15))
        return kRejected;
    // On a multi-drop line a late reply from another station must not pass for this one.
    if (head.frame.size() < 5) return kRejected;
    const char* f = head.frame.constData();
    for (int i = 1; i < 5; ++i) {
        if (b[i] != f[i]) return kRejected;
    }
    switch (head.source.access) {
    case 0:
        return kReadReply;
    case 1:
        return kWriteReply;
    default:
        return kRejected;
    }
}

} // namespace quorlin
