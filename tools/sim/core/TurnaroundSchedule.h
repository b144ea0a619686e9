#ifndef QUORLIN_SIM_CORE_TURNAROUNDSCHEDULE_H
#define QUORLIN_SIM_CORE_TURNAROUNDSCHEDULE_H

#include <QtGlobal>

#include <random>
#include <vector>

namespace quorlin::sim {

/** The turnaround becomes `ms`, `atMs` into the run. */
struct TurnaroundStep {
    qint64 atMs = 0;
    int ms = 0;
};

/** The PLC's time to think before each reply, over a run: a fixed time, or for each reply one
 *  drawn at random from a range (jitter); and steps, each of which fixes the turnaround from its
 *  time on, jitter or not. Knows no clock: the caller says how far into the run a request came.
 */
class TurnaroundSchedule {
  public:
    explicit TurnaroundSchedule(int fixedMs = 0) : fixedMs(fixedMs) {}

    /** Until the first step, each reply's turnaround is drawn from `minMs` to `maxMs`, both
     *  included (`minMs` <= `maxMs`), instead of the fixed one. */
    void SetJitter(int minMs, int maxMs);
    /** Adds a step, kept in time order; false, and nothing added, when one is at that time. */
    bool AddStep(const TurnaroundStep& step);

    /** The turnaround for the reply to a request that came `elapsedMs` into the run. Draws one
     *  number from `random` while the jitter is in effect, none otherwise. */
    int Next(qint64 elapsedMs, std::mt19937& random) const;

    int FixedMs() const { return fixedMs; }
    bool Jittered() const { return jitterMaxMs >= jitterMinMs; }
    int JitterMinMs() const { return jitterMinMs; }
    int JitterMaxMs() const { return jitterMaxMs; }
    const std::vector<TurnaroundStep>& Steps() const { return steps; }

  private:
    int fixedMs;
    int jitterMinMs = 0, jitterMaxMs = -1; ///< max below min: no jitter
    std::vector<TurnaroundStep> steps;
};

/** The generator of a run's turnaround draws, from the run's seed: a stream apart from the
 *  faults', so that the jitter neither shifts nor mirrors which replies get which faults. */
std::mt19937 TurnaroundRandom(quint32 seed);

} // namespace quorlin::sim

#endif
