#include "tools/host/timing/OwedAnswers.h"

#include "tools/host/analysis/FrameDecoder.h"

#include <algorithm>

namespace quorlin::host {

ReplyShape ShapeOf(const QByteArray& frame, int length) {
    return ReplyShape{RequestStation(frame), frame.mid(3, 2), length};
}

void OwedAnswers::Sent(const QByteArray& request, const ReplyShape& expected, qint64 sendUs,
                       qint64 leftUs, qint64 answerUs) {
    std::deque<Entry>& owed = stations[expected.station].owed;
    const qint64 after = owed.empty() ? leftUs : std::max(leftUs, owed.back().deadlineUs);
    owed.push_back(Entry{sendUs, leftUs, answerUs, after + answerUs, request, expected});
    if (int(owed.size()) > kKept) owed.pop_front();
}

void OwedAnswers::Chain(std::deque<Entry>& owed, qint64 fromUs) {
    qint64 previous = fromUs;
    for (Entry& e : owed) {
        e.deadlineUs = std::max(e.leftUs, previous) + e.answerUs;
        previous = e.deadlineUs;
    }
}

void OwedAnswers::Expire(qint64 nowUs) {
    for (auto& [number, s] : stations) {
        std::deque<Entry>& owed = s.owed;
        for (auto e = owed.begin(); e != owed.end();) {
            if (e->marked || e->deadlineUs >= nowUs) {
                ++e;
                continue;
            }
            // A frame from the station since it went out, and none for it: it was lost. A
            // station silent all along may only be slower than the user accepts.
            if (s.lastFrameUs > e->sendUs) {
                e = owed.erase(e);
                continue;
            }
            e->marked = true;
            ++e;
        }
    }
}

bool OwedAnswers::Trusted(const QByteArray& request, const ReplyShape& expected) const {
    const auto it = stations.find(expected.station);
    if (it == stations.end()) return true;
    return std::all_of(it->second.owed.begin(), it->second.owed.end(), [&](const Entry& e) {
        return !(e.expected == expected) || e.request == request;
    });
}

qint64 OwedAnswers::OwedUntilUs(const QByteArray& request, const ReplyShape& expected) const {
    const auto it = stations.find(expected.station);
    if (it == stations.end()) return -1;
    // Only requests the station may have answered already need the wait: one silent since it
    // went out is not trusted either way, and the next frame of its shape is taken for its.
    qint64 until = -1;
    for (const Entry& e : it->second.owed)
        if (!e.marked && e.expected == expected && e.request != request &&
            it->second.lastFrameUs > e.sendUs)
            until = std::max(until, e.deadlineUs);
    return until;
}

qint64 OwedAnswers::SameOwedUntilUs(const QByteArray& request, const ReplyShape& expected) const {
    const auto it = stations.find(expected.station);
    if (it == stations.end()) return -1;
    qint64 until = -1;
    // The answers owed before them come first: the queue's time, not each try's own.
    for (const Entry& e : it->second.owed)
        if (!e.marked && e.expected == expected && e.request == request)
            until = std::max(until, e.deadlineUs);
    return until;
}

OwedAnswers::Came OwedAnswers::Answered(const ReplyShape& frame, qint64 atUs) {
    Station& s = stations[frame.station];
    s.lastFrameUs = std::max(s.lastFrameUs, atUs);
    std::deque<Entry>& owed = s.owed;
    const auto oldest =
        std::find_if(owed.begin(), owed.end(), [&](const Entry& e) { return e.expected == frame; });
    Came came;
    if (oldest == owed.end()) return came;
    came.owed = true;
    came.marked = oldest->marked;
    came.sendUs = oldest->sendUs;
    owed.erase(owed.begin(), oldest + 1);
    // The answers still owed come one after the other from this one on.
    Chain(owed, atUs);
    return came;
}

int OwedAnswers::Owed(int station) const {
    const auto it = stations.find(station);
    return it == stations.end() ? 0 : int(it->second.owed.size());
}

} // namespace quorlin::host
