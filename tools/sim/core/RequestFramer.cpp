/*
 * Collects received bytes into frames and counts what it throws away. The frame in progress is
 * kept between calls, so one request may arrive over several reads and one read may complete
 * several requests.
 */
#include "tools/sim/core/RequestFramer.h"

#include "protocol/Frame.h"

namespace quorlin::sim {

QList<QByteArray> RequestFramer::Feed(const QByteArray& bytes) {
    QList<QByteArray> frames;
    for (char c : bytes) {
        if (c == STX) {
            if (inFrame) discarded += partial.size();
            partial = QByteArray(1, STX);
            inFrame = true;
        } else if (!inFrame) {
            ++discarded;
        } else {
            partial.append(c);
            if (c == ETX) {
                frames.append(partial);
                partial.clear();
                inFrame = false;
            } else if (partial.size() >= kMaxFrame) {
                discarded += partial.size();
                partial.clear();
                inFrame = false;
            }
        }
    }
    return frames;
}

void RequestFramer::Reset() {
    // Outside a frame `partial` is empty, so this adds nothing then.
    discarded += partial.size();
    partial.clear();
    inFrame = false;
}

} // namespace quorlin::sim
