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

void ReplyCollector::Append(char c) {
    if (complete) return;
    if (c == STX) lastStx = static_cast<int>(reply.size());
    reply.append(c);
    const int n = static_cast<int>(reply.size());
    if (replyLength > 0 && n >= replyLength) complete = true;
    if (c == ETX && lastStx >= 0 && n - lastStx >= kShortestFrame) complete = true;
}

bool ReplyCollector::Feed(const QByteArray& bytes) {
    leftover.clear();
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (complete) {
            leftover = bytes.mid(i);
            break;
        }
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
    return complete;
}

QByteArray ReplyCollector::Reply() const {
    if (echoDone || echoMatched == 0) return reply;
    return echo.left(echoMatched);
}

} // namespace quorlin::host
