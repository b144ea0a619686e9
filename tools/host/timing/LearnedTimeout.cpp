#include "tools/host/timing/LearnedTimeout.h"
#include "tools/host/timing/AnswerTiming.h"

#include "tools/common/WireTime.h"

#include <algorithm>
#include <cmath>

namespace quorlin::host {

namespace {
// The host's own scheduling, a USB adapter's latency and the PLC's jitter: a quarter of the
// turnaround, and never less than this.
constexpr qint64 kMarginUs = 2000;
constexpr int kMarginDivisor = 4;
// Doubling stops here: the ceiling is reached long before.
constexpr int kMaxDoublings = 16;
} // namespace

LearnedTimeout::LearnedTimeout(int ceilingMs, int baud, double bitsPerByte)
    : ceilingMs(std::max(1, ceilingMs)), baud(baud), bitsPerByte(bitsPerByte) {}

qint64 LearnedTimeout::WireUs(int bytes) const {
    // Rounded up: a wait must not end before the bytes can have arrived.
    return qint64(std::ceil(tools::WireTimeUs(bytes, baud, bitsPerByte)));
}

void LearnedTimeout::Add(qint64 us, bool late) {
    window.push_back(Sample{std::max<qint64>(0, us), late});
    if (int(window.size()) > kWindow) window.erase(window.begin());
}

void LearnedTimeout::Answered(int requestBytes, qint64 firstByteUs) {
    missesInARow = 0;
    ++answers;
    Add(firstByteUs - WireUs(requestBytes), false);
}

void LearnedTimeout::Missed() {
    ++missesInARow;
}

void LearnedTimeout::Late(qint64 latenessUs) {
    if (latenessUs <= 0) return;
    ++lateAnswers;
    // The PLC did answer: the wait now covers it, and what went unanswered is explained.
    missesInARow = 0;
    // Taken as turnaround whole: the request's own time is not known here, and more is safer.
    Add(latenessUs, true);
}

qint64 LearnedTimeout::TurnaroundUs(int percent) const {
    if (window.empty()) return -1;
    std::vector<qint64> us;
    us.reserve(window.size());
    for (const Sample& s : window)
        us.push_back(s.us);
    std::sort(us.begin(), us.end());
    const int n = int(us.size());
    const int rank = std::clamp(int(std::ceil(double(percent) * n / 100.0)), 1, n);
    return us[size_t(rank - 1)];
}

qint64 LearnedTimeout::LearnedAllowanceUs() const {
    const qint64 ceilingUs = qint64(ceilingMs) * 1000;
    qint64 late = 0;
    for (const Sample& s : window)
        if (s.late) late = std::max(late, qint64(std::ceil(kLateMargin * double(s.us))));
    qint64 allowance = ceilingUs;
    if (Learned()) {
        const qint64 p = TurnaroundUs(kPercentile);
        allowance = std::max(kFloorUs, p + std::max(kMarginUs, p / kMarginDivisor));
    }
    return std::max(allowance, late);
}

bool LearnedTimeout::Prompt(int requestBytes, qint64 firstByteUs) const {
    return firstByteUs - WireUs(requestBytes) <= LearnedAllowanceUs();
}

qint64 LearnedTimeout::AllowanceUs() const {
    const qint64 ceilingUs = qint64(ceilingMs) * 1000;
    qint64 allowance = LearnedAllowanceUs();
    for (int i = 0; i < std::min(missesInARow, kMaxDoublings) && allowance < ceilingUs; ++i)
        allowance *= 2;
    return allowance;
}

qint64 LearnedTimeout::TimeoutUs(int requestBytes, int replyBytes) const {
    const qint64 ceilingUs = qint64(ceilingMs) * 1000;
    return std::min(ceilingUs, WireUs(requestBytes) + AllowanceUs() + WireUs(replyBytes));
}

qint64 LearnedTimeout::FirstByteUs(int requestBytes, int replyBytes) const {
    const qint64 timeout = TimeoutUs(requestBytes, replyBytes);
    return std::max(std::min(timeout, WireUs(requestBytes)), timeout - WireUs(replyBytes));
}

int LearnedTimeout::QuietMs() const {
    // The quiet wait may outgrow the ceiling to cover a late answer, as far as the quiet window
    // of a fixed timeout may.
    const int cap = QuietCapMs(ceilingMs);
    const qint64 ms = (AllowanceUs() + 999) / 1000;
    return int(std::min<qint64>(cap, ms));
}

} // namespace quorlin::host
