/*
 * Seals frames with a checksum and ETX; a reply is filled first and sealed last, because the sum
 * covers every byte already appended, STX included.
 */
#include "protocol/Frame.h"

namespace quorlin {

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

QByteArray ReplyFrame(int station, const char* command, const QByteArray& data) {
    QByteArray reply;
    reply.reserve(data.size() + kReplyOverhead);
    reply.append(STX);
    AppendHex2(reply, station);
    // Takes exactly two characters, so `command` must point to at least two.
    reply.append(command, 2);
    reply.append('0');
    reply.append(data);
    FinishFrame(reply);
    return reply;
}

} // namespace quorlin
