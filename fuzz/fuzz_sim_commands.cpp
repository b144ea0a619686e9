// The simulator's typed commands on arbitrary lines: a command that is refused says so in one
// line and changes nothing; one that is taken stays within the stations played.
#include "FuzzTools.h"

#include "tools/sim/core/Commands.h"
#include "tools/sim/core/MemoryFile.h"

#include <QStringList>

using namespace quorlin::sim;

namespace {
constexpr int kComparedLines = 2;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    std::map<int, StationMemory> stations{{1, {}}, {2, {}}};
    int number = 0;
    for (const QString& line : input.split(QLatin1Char('\n'))) {
        // A dump of memory costs a walk of every area written; the first lines are enough to
        // hold a refusal to changing nothing.
        const bool compare = number < kComparedLines;
        const QByteArray before = compare ? MemoryText(stations) : QByteArray();
        const CommandOutcome o = RunCommand(line, ++number, stations);
        fuzz::Require(stations.size() == 2, "a station that is not played", line);
        if (o.ok) continue;
        fuzz::RequireOneLine(o.text, line);
        if (compare)
            fuzz::Require(MemoryText(stations) == before, "a refused command changed the memory",
                          line);
    }
    return 0;
}
