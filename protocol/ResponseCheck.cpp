#include "protocol/ResponseCheck.h"

#include "protocol/Frame.h"

namespace quorlin {

namespace {
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A word reply's data are read as hex; any other byte would still decode to some value, one the
// PLC never sent (the echo of a DRC read is a reply's length and passes every other check).
bool WordDataAreHex(const char* b, int length) {
    if (b[3] != kCmdReadWords[0] || b[4] != kCmdReadWords[1]) return true;
    for (int i = kReplyDataOffset; i < length - 3; ++i) {
        if (!IsHexDigit(b[i])) return false;
    }
    return true;
}
} // namespace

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
    if (!WordDataAreHex(b, length)) return kRejected;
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
