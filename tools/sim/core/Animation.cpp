/*
 * Raises D0 from its stored value and derives the other points and registers from the step number
 * alone: step 5 sets D1 to 1, X5 and T0.
 */
#include "tools/sim/core/Animation.h"

namespace quorlin::sim {

void AnimateStep(StationMemory& memory, quint64 step) {
    memory.SetValue(Area::D, 0, memory.Value(Area::D, 0) + 1);
    const quint64 seconds = step / kAnimateStepsPerSecond;
    memory.SetValue(Area::D, 1, quint32(seconds & 0xFFFF));
    for (int x = 0; x < 8; ++x)
        memory.SetValue(Area::X, x, quint64(x) == step % 8 ? 1 : 0);
    memory.SetValue(Area::T, 0, quint32(seconds & 1));
}

} // namespace quorlin::sim
