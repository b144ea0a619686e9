/*
 * Replies are built with the protocol's own frame helpers, while the settings and records are
 * fixed to station 1, so a reply must name that station to match their requests.
 */
#include "Frames.h"

#include "protocol/Frame.h"

namespace quorlin::bench {

std::vector<quint16> SampleWords(int count) {
    std::vector<quint16> words(static_cast<size_t>(count));
    // The cast wraps modulo 65536: word 0 is 0x1234, word 16 is 0x0324.
    for (int i = 0; i < count; ++i)
        words[static_cast<size_t>(i)] = quint16(0x1234 + 0x0F0F * i);
    return words;
}

QByteArray ReadReply(int station, const std::vector<quint16>& words) {
    QByteArray data;
    for (quint16 w : words) {
        AppendHex2(data, w >> 8);
        AppendHex2(data, w & 0xFF);
    }
    return ReplyFrame(station, kCmdReadWords, data);
}

QByteArray WriteReply(int station) {
    return ReplyFrame(station, kCmdWriteWords, QByteArray());
}

ComInfo PollComInfo() {
    ComInfo info{};
    info.maxPerRequest = 64;
    info.stationNo = 1;
    info.retryLimit = 2;
    info.runMode = QUORLIN_RUN_MODE_SEND;
    return info;
}

VarItem Record(const char* type, int address, int count, int access, const QByteArray& data) {
    VarItem v{};
    v.regType = QString::fromLatin1(type);
    v.address = address;
    v.count = count;
    v.station = 1;
    v.access = access;
    // A write's words lie low byte first here, 34 12 for 0x1234, whereas frames spell the high
    // byte first.
    v.data = data;
    if (access == 1) {
        v.hostTag = -1;
        v.hostSubTag = 1;
    }
    return v;
}

} // namespace quorlin::bench
