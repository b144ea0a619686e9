#include "tools/host/timing/AnswerTiming.h"

#include "tools/common/WireTime.h"

#include <algorithm>
#include <cmath>

namespace quorlin::host {

namespace {
constexpr int kCapTimeouts = 8;
constexpr int kCapMs = 60000;
constexpr qint64 kShortestTurnaroundUs = 2000;
} // namespace

int QuietCapMs(int timeoutMs) {
    return std::max(timeoutMs, std::min(kCapTimeouts * timeoutMs, kCapMs));
}

AnswerTiming::AnswerTiming(int timeoutMs, int baud, double bitsPerByte)
    : timeoutMs(timeoutMs), baud(baud), bitsPerByte(bitsPerByte), quietWindowMs(timeoutMs),
      capMs(QuietCapMs(timeoutMs)) {}

qint64 AnswerTiming::WireUs(int bytes) const {
    // Rounded down: the earliest an answer could begin.
    return qint64(std::floor(tools::WireTimeUs(bytes, baud, bitsPerByte)));
}

qint64 AnswerTiming::StaleUs(int requestBytes) const {
    // Half the shortest turnaround seen: the PLC's own time varies, and a real answer taken
    // for a stale one costs a retry. A turnaround shorter than the host's own scheduling jitter
    // (a pseudo-terminal, a TCP server on this machine) tells nothing.
    const qint64 turnaround = turnaroundUs >= kShortestTurnaroundUs ? turnaroundUs / 2 : 0;
    return WireUs(requestBytes) + turnaround;
}

void AnswerTiming::Answered(int requestBytes, qint64 firstByteUs) {
    const qint64 t = firstByteUs - WireUs(requestBytes);
    if (t < 0) return;
    if (turnaroundUs < 0 || t < turnaroundUs) turnaroundUs = t;
}

void AnswerTiming::StaleWasAnswer(int requestBytes, qint64 firstByteUs) {
    const qint64 t = firstByteUs - WireUs(requestBytes);
    if (t >= 0 && t < turnaroundUs) turnaroundUs = t;
}

bool AnswerTiming::Late(qint64 latenessUs) {
    if (latenessUs <= 0) return false;
    latestLateUs = std::max(latestLateUs, latenessUs);
    const double needed = kLateMargin * double(latestLateUs) / 1000.0 - timeoutMs;
    const int window = std::min(capMs, std::max(quietWindowMs, int(std::ceil(needed))));
    const bool grew = window > quietWindowMs;
    quietWindowMs = window;
    return grew;
}

QString AnswerTiming::Advice() const {
    return QString::fromLatin1("PLC answers late: up to %1 ms; quiet window now %2 ms; consider "
                               "--timeout-ms")
        .arg(LatestLateMs())
        .arg(quietWindowMs);
}

} // namespace quorlin::host
