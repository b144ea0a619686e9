#include "tools/sim/core/TurnaroundSchedule.h"

#include <algorithm>

namespace quorlin::sim {

void TurnaroundSchedule::SetJitter(int minMs, int maxMs) {
    jitterMinMs = minMs;
    jitterMaxMs = maxMs;
}

bool TurnaroundSchedule::AddStep(const TurnaroundStep& step) {
    const auto at =
        std::lower_bound(steps.begin(), steps.end(), step.atMs,
                         [](const TurnaroundStep& s, qint64 atMs) { return s.atMs < atMs; });
    if (at != steps.end() && at->atMs == step.atMs) return false;
    steps.insert(at, step);
    return true;
}

int TurnaroundSchedule::Next(qint64 elapsedMs, std::mt19937& random) const {
    const auto after =
        std::upper_bound(steps.begin(), steps.end(), elapsedMs,
                         [](qint64 atMs, const TurnaroundStep& s) { return atMs < s.atMs; });
    if (after != steps.begin()) return std::prev(after)->ms;
    if (!Jittered()) return fixedMs;
    // The 32-bit draw scaled to the range: the standard fixes the generator's output, not its
    // distributions, so that a seed gives the same turnarounds with every library.
    const quint64 span = quint64(jitterMaxMs - jitterMinMs) + 1;
    return jitterMinMs + int((quint64(quint32(random())) * span) >> 32);
}

std::mt19937 TurnaroundRandom(quint32 seed) {
    std::seed_seq sequence{seed, 1u};
    return std::mt19937(sequence);
}

} // namespace quorlin::sim
