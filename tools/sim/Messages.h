#ifndef QUORLIN_SIM_MESSAGES_H
#define QUORLIN_SIM_MESSAGES_H

#include "tools/sim/SimOptions.h"
#include "tools/sim/core/Simulator.h"

#include <QString>

namespace quorlin::sim {

/** Prints "quorlin-sim: " and the line on standard output, at once. */
void Say(const QString& line);

/** The first line: what is played, how, and the seed that repeats the run. */
QString SettingsLine(const SimSettings& settings);

/** The last lines: requests and replies in `seconds`, why requests got no reply, the faults,
 *  and the `discarded` bytes that came outside frames. */
void SaySummary(const SimStats& stats, double seconds, qint64 discarded);

} // namespace quorlin::sim

#endif
