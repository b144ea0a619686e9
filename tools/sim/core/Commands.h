#ifndef QUORLIN_SIM_CORE_COMMANDS_H
#define QUORLIN_SIM_CORE_COMMANDS_H

#include "tools/sim/core/StationMemory.h"

#include <QString>

#include <map>
#include <vector>

namespace quorlin::sim {

/** Stations as the options and the commands take them: numbers from 0 to 255 and ranges,
 *  comma-separated ("1,2", "1-3", "1-3,7"), each once in the order given. False, with the part
 *  that is wrong in `*bad`, for anything else. */
bool ParseStationList(const QString& text, std::vector<int>* stations, QString* bad);

/** What a typed command did: the lines to print, and whether it was understood and done. */
struct CommandOutcome {
    bool ok = true;
    QString text;
};

/** Runs one line typed while the simulator runs, against the memory of its stations:
 *    X3=1, D100@2=1234, DRC200=70000   set a value (station: the first played one, or @N)
 *    2 D100 1 2 3, 1-3 X3 1            a preset line: stations, register, values that follow
 *    set [STATIONS] REG VALUE...       the same with a word in front
 *    D100, D100@2                      show a value
 *    dump [STATIONS]                   every non-zero value, as --dump writes them
 *    help
 *  Any point or register may be set, inputs and contacts (X, T, C) too. `number` counts the
 *  lines, for the error text. */
CommandOutcome RunCommand(const QString& line, int number, std::map<int, StationMemory>& stations);

} // namespace quorlin::sim

#endif
