#ifndef QUORLIN_SIM_SIMOPTIONS_H
#define QUORLIN_SIM_SIMOPTIONS_H

#include "tools/sim/LineFaultOptions.h"
#include "tools/sim/Lines.h"
#include "tools/sim/core/Faults.h"
#include "tools/sim/core/TurnaroundSchedule.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace quorlin::sim {

/** Everything the command line sets. */
struct SimSettings {
    std::vector<int> stations;
    std::vector<int> dead;
    LineSettings line;
    TurnaroundSchedule turnaround;
    FaultRates rates{};
    RequestFaults requestFaults; ///< requests lost or damaged on the way in, late replies
    LineFaults lineFaults;       ///< an echoing line, a flood
    quint32 seed = 0;
    bool animate = false;
    bool preset = false;
    QString presetPath;
    QString dumpPath;     ///< empty: none
    double durationS = 0; ///< 0: until stopped
    bool trace = false;
};

/** Parses the arguments (program name first). Run: `settings` is filled. Error: a one-line
 *  reason is in `message`. --help and --version print their text and end the program. */
bool ParseOptions(const QStringList& arguments, SimSettings& settings, QString& message);

} // namespace quorlin::sim

#endif
