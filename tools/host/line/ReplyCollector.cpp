#include "tools/host/line/ReplyCollector.h"

#include "protocol/Frame.h"

namespace quorlin::host {

namespace {
// The shortest reply is an acknowledgement: STX, station, command, status, checksum, ETX.
constexpr int kShortestFrame = 9;
} // namespace

void ReplyCollector::Start(int length, const QByteArray& requestEcho) {
    replyLength = length;
    echo = requestEcho;
    echoMatched = 0;
    echoDone = echo.isEmpty();
    reply.clear();
    leftover.clear();
    lastStx = -1;
    complete = false;
}

void ReplyCollector::DropBeforeLatestStx() {
    // Only the latest STX can begin a frame that still ends in time; each drop costs no more
    // than the bytes taken since the one before, so a stream without end is taken in linear time.
    const int keepFrom = lastStx > 0 ? lastStx : static_cast<int>(reply.size());
    reply.remove(0, keepFrom);
    lastStx = reply.isEmpty() ? -1 : 0;
}

void ReplyCollector::Append(char c) {
    if (complete) return;
    if (reply.size() >= kLongestFrame) DropBeforeLatestStx();
    if (c == STX) lastStx = static_cast<int>(reply.size());
    reply.append(c);
    const int n = static_cast<int>(reply.size());
    if (replyLength > 0 && n >= replyLength) complete = true;
    if (c == ETX && lastStx >= 0 && n - lastStx >= kShortestFrame) complete = true;
}

qsizetype ReplyCollector::Take(const char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (complete) return i;
        if (!echoDone) {
            if (c == echo.at(echoMatched)) {
                if (++echoMatched == echo.size()) echoDone = true;
                continue;
            }
            // Not the echo after all: what looked like it is the start of the reply.
            echoDone = true;
            const QByteArray held = echo.left(echoMatched);
            echoMatched = 0;
            for (char h : held)
                Append(h);
        }
        Append(c);
    }
    return size;
}

bool ReplyCollector::Feed(const QByteArray& bytes) {
    leftover.clear();
    const qsizetype taken = Take(bytes.constData(), bytes.size());
    if (taken < bytes.size()) leftover = bytes.mid(taken);
    return complete;
}

QByteArray ReplyCollector::Reply() const {
    if (echoDone || echoMatched == 0) return reply;
    return echo.left(echoMatched);
}

} // namespace quorlin::host
