#ifndef QUORLIN_SIM_SIMOPTIONS_H
#define QUORLIN_SIM_SIMOPTIONS_H

#include "tools/sim/core/Faults.h"
#include "tools/sim/Lines.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace quorlin::sim {

/** Everything the command line sets. */
struct SimSettings {
    std::vector<int> stations;
    std::vector<int> dead;
    enum class LineKind { Pty, Serial, Tcp } line = LineKind::Pty;
    SerialSettings serial; ///< device and framing, for LineKind::Serial
    quint16 tcpPort = 0;
    QHostAddress bind = QHostAddress(QHostAddress::LocalHost); ///< for LineKind::Tcp
    /** The line's rate: the device runs at it on a serial line, replies are paced by it on a
     *  pty or TCP line (0: not paced). */
    int baud = 0;
    int turnaroundMs = 0;
    int turnaroundStepMs = 0;    ///< the turnaround from turnaroundStepS on
    double turnaroundStepS = -1; ///< < 0: the turnaround never changes
    FaultRates rates{};
    RequestFaults requestFaults; ///< requests lost or damaged on the way in, late replies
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

/** The fault option's name ("drop", "wrong-station") for a fault kind. */
const char* FaultOptionName(int kind);

} // namespace quorlin::sim

#endif
