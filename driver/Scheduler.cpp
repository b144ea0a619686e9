#include "driver/Quorlin.h"

#include "protocol/ReadRequests.h"
#include "protocol/WriteRequests.h"

#include <QMutexLocker>

using namespace quorlin;

namespace {
constexpr int kTurnLimit = 4; // a list is served while its turns are at most this: five in a row
} // namespace

void Quorlin::QueueFrame(FrameItem&& frame) {
    sendQueue.push_back(std::move(frame));
    comInfo->framesPerItem = 1;
    comInfo->framesDone = 0;
}

void Quorlin::StoreWrite(const VarItem& item) {
    QMutexLocker lock(&imageMutex);
    image.StoreWriteValues(item, MultiStation());
}

FrameItem* Quorlin::ComCommunication() {
    if (!comInfo) return nullptr;
    // A frame still at the head is either unanswered or being retried.
    if (!sendQueue.empty()) return &sendQueue.front();

    QMutexLocker lock(&listMutex);
    FrameItem frame;
    frame.frame.swap(spareFrame);
    if (!writeList.isEmpty() && writeTurns <= kTurnLimit) {
        commMode = ListMode::Write;
        const VarItem& item = writeList.first();
        if (BuildWriteRequest(item, frame)) {
            QueueFrame(std::move(frame));
            if (!commFailed) StoreWrite(item);
        } else {
            DropUnbuildable(ListMode::Write);
        }
        ++writeTurns;
    } else if (!onceReadList.isEmpty() && onceTurns <= kTurnLimit) {
        commMode = ListMode::Once;
        if (BuildReadRequest(onceReadList.first(), frame))
            QueueFrame(std::move(frame));
        else
            DropUnbuildable(ListMode::Once);
        ++onceTurns;
    } else if (!readList.isEmpty()) {
        commMode = ListMode::Read;
        if (BuildReadRequest(readList.first(), frame))
            QueueFrame(std::move(frame));
        else
            DropUnbuildable(ListMode::Read);
        writeTurns = 0;
        onceTurns = 0;
    } else {
        writeTurns = 0;
        onceTurns = 0;
        comInfo->scanDone = 1;
    }
    return sendQueue.empty() ? nullptr : &sendQueue.front();
}

// An item that can never become a complete frame would block its list for good: it is given up
// at once, without touching the image, and reported like any other give-up.
void Quorlin::DropUnbuildable(ListMode mode) {
    Advance(mode, true);
}
