#ifndef QUORLIN_SIM_CORE_ANIMATION_H
#define QUORLIN_SIM_CORE_ANIMATION_H

#include "tools/sim/core/StationMemory.h"

namespace quorlin::sim {

constexpr int kAnimateStepMs = 250;
constexpr int kAnimateStepsPerSecond = 1000 / kAnimateStepMs;

/** One step of a running machine, `step` counting from 1: the counter D0 goes up by one, D1
 *  holds the seconds since the start, one of X0..X7 is on and walks up by one point per step,
 *  and the timer contact T0 is on in every other second. D0 counts from whatever it holds, so
 *  that a host write to it shows. */
void AnimateStep(StationMemory& memory, quint64 step);

} // namespace quorlin::sim

#endif
