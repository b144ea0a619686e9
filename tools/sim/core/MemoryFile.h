#ifndef QUORLIN_SIM_CORE_MEMORYFILE_H
#define QUORLIN_SIM_CORE_MEMORYFILE_H

#include "tools/sim/core/StationMemory.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace quorlin::sim {

/** Preset and dump files share one text format, one value a line:
 *
 *      # comment
 *      1 D100 4660
 *      1 M12 1
 *      2 DRC200 0x12345678
 *      1 D200 1 2 3          (D200, D201, D202)
 *
 *  A station number (decimal), the register as a user types it (X, Y, M, S, T, C, R, D, F, TR,
 *  CR, DRC and a decimal number), and the value, in decimal or with 0x in hex; a preset may give
 *  more values for the registers that follow. Fields are separated by blanks or commas, "#"
 *  starts a comment. Points are 0 or 1; 16-bit registers take -32768 to 65535 and DRC registers
 *  -2147483648 to 4294967295, negative values stored in two's complement. A dump lists every
 *  non-zero value, one a line, unsigned decimal, in the order station, type, address. */

/** Reads `text` into the stations; `source` names it in errors. Nothing is stored unless the
 *  whole text is right; on error `*error` gets one line: where, what, and what to do. */
bool ParseMemoryText(const QByteArray& text, const QString& source,
                     std::map<int, StationMemory>& stations, QString* error);

/** Every non-zero value of the stations, in the format above, after a comment line. */
QByteArray MemoryText(const std::map<int, StationMemory>& stations);

bool LoadPreset(const QString& path, std::map<int, StationMemory>& stations, QString* error);
/** Writes the dump whole or not at all, so that a reader never sees half of it. */
bool SaveDump(const QString& path, const std::map<int, StationMemory>& stations, QString* error);

} // namespace quorlin::sim

#endif
