#include "driver/Quorlin.h"

#include "protocol/ResponseCheck.h"

#include <QMutexLocker>

#include <algorithm>

using namespace quorlin;

namespace {
int TagOffset(int hostTag) {
    return hostTag >= 0 && hostTag <= QUORLIN_TAG_OFFSET_MAX ? hostTag : 0;
}
} // namespace

int Quorlin::EvaluateResponse(const QByteArray& reply, int length) {
    const FrameItem& h = sendQueue.front();
    const int t = TagOffset(h.source.hostTag);
    if (length == 0 && h.replyLength != 0) return QUORLIN_NO_REPLY + t;
    if (length != 0 && h.replyLength != -1 && length != h.replyLength)
        return QUORLIN_WRONG_LENGTH + t;
    switch (CheckResponse(h, reply, length)) {
    case kReadReply: {
        QMutexLocker lock(&imageMutex);
        image.ParseResponse(h, reply, MultiStation());
        return QUORLIN_ACCEPTED;
    }
    case kWriteReply:
        return QUORLIN_ACCEPTED;
    default:
        return QUORLIN_BAD_FRAME + t;
    }
}

int Quorlin::DataCom(QByteArray* reply) {
    // Nothing outstanding (or no set-up yet): nothing to judge, nothing changes.
    if (!comInfo || !reply || sendQueue.empty()) return QUORLIN_RETRYING;
    const int r = EvaluateResponse(*reply, static_cast<int>(reply->size()));

    QMutexLocker lock(&listMutex);
    if (r == QUORLIN_ACCEPTED) {
        commFailed = false;
        spareFrame.swap(sendQueue.front().frame);
        // The queue holds one frame at a time; clear() keeps the deque's block, which
        // pop_front() would free every other frame only for the next push to allocate anew.
        if (sendQueue.size() == 1)
            sendQueue.clear();
        else
            sendQueue.pop_front();
        // Each frame gets its full retries; counting across items would make a healthy line's
        // scattered failures cost a later write its retries.
        comInfo->retryCount = 0;
        ++comInfo->framesDone;
        if (comInfo->framesDone < comInfo->framesPerItem) return QUORLIN_ACCEPTED;
        if (comInfo->scanDone == 0) {
            ++cycleCount;
            if (cycleCount > readList.size()) {
                cycleCount = 0;
                comInfo->scanDone = 1;
            }
        }
        Advance(commMode, false);
        return QUORLIN_ACCEPTED;
    }

    cycleCount = 0;
    comInfo->scanDone = 0;
    ++comInfo->retryCount;
    if (comInfo->retryCount <= comInfo->retryLimit) return QUORLIN_RETRYING;
    comInfo->retryCount = 0;
    sendQueue.clear();
    commFailed = true;
    Advance(commMode, true);
    return r;
}

void Quorlin::Advance(ListMode mode, bool failed) {
    switch (mode) {
    case ListMode::Write:
        NotifyAndRemoveHead(writeList, failedWritePairs, failed);
        break;
    case ListMode::Once:
        NotifyAndRemoveHead(onceReadList, failedOncePairs, failed);
        break;
    case ListMode::Read:
        if (!readList.isEmpty()) readList.append(readList.takeFirst());
        break;
    case ListMode::None:
        break;
    }
}

void Quorlin::NotifyAndRemoveHead(QList<VarItem>& list, std::vector<TagPair>& failedPairs,
                                  bool failed) {
    if (list.isEmpty()) return;
    const VarItem& v = list.first();
    const TagPair pair(v.hostTag, v.hostSubTag);
    const bool later = std::any_of(list.constBegin() + 1, list.constEnd(), [&](const VarItem& o) {
        return o.hostTag == pair.first && o.hostSubTag == pair.second;
    });
    auto remembered = std::find(failedPairs.begin(), failedPairs.end(), pair);
    if (later) {
        // The pair is reported once, by its last record; remember a give-up until then.
        if (failed && remembered == failedPairs.end()) failedPairs.push_back(pair);
    } else {
        if (remembered != failedPairs.end()) {
            failed = true;
            failedPairs.erase(remembered);
        }
        if (hostCallback)
            hostCallback(comInfo->callbackTag, pair.first, pair.second,
                         failed ? QUORLIN_STATUS_GIVEN_UP : QUORLIN_STATUS_DONE);
    }
    list.removeFirst();
}
