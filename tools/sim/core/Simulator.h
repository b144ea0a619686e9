#ifndef QUORLIN_SIM_CORE_SIMULATOR_H
#define QUORLIN_SIM_CORE_SIMULATOR_H

#include "tools/sim/core/Faults.h"
#include "tools/sim/core/StationMemory.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <vector>

namespace quorlin::sim {

/** What happened to the requests so far. */
struct SimStats {
    qint64 requests = 0;                      ///< frames received, STX through ETX
    qint64 replies = 0;                       ///< replies sent, faulty ones included
    qint64 badChecksum = 0;                   ///< requests ignored for their checksum
    qint64 otherStation = 0;                  ///< requests for stations not played
    qint64 deadStation = 0;                   ///< requests for played stations that never answer
    qint64 unparsable = 0;                    ///< requests ignored because they make no sense
    std::array<qint64, kFaultKinds> faults{}; ///< replies that got each kind of fault
    qint64 requestsLost = 0;                  ///< requests lost on the way in
    qint64 requestsDamaged = 0;               ///< requests damaged on the way in
    qint64 late = 0;                          ///< replies held back
    int latestMs = 0;                         ///< the longest hold-back
};

/** The PLC stations on one line: their memory, which of them never answer, and the faults of
 *  their replies. Knows nothing about time or the line itself. */
class Simulator {
  public:
    /** `dead` must be a subset of `stations`. */
    Simulator(const std::vector<int>& stations, const std::vector<int>& dead,
              const FaultRates& rates, quint32 seed);

    /** The memory of a played station, null for any other. */
    StationMemory* Memory(int station);
    std::map<int, StationMemory>& Stations() { return memories; }
    const std::map<int, StationMemory>& Stations() const { return memories; }

    /** Faults of requests on their way in, and late replies; none unless set. */
    void SetRequestFaults(const RequestFaults& f) { faults.SetRequestFaults(f); }

    /** Answers one frame, STX through ETX: the bytes to send back, empty for silence. `note`,
     *  when given, gets why there is no reply or which faults the reply carries; `lateMs`, when
     *  given, how long the reply is to be held back beyond its time on the line. */
    QByteArray Handle(const QByteArray& frame, QString* note = nullptr, int* lateMs = nullptr);

    /** One animation step on every station (see AnimateStep). */
    void Animate(quint64 step);

    const SimStats& Stats() const { return stats; }

  private:
    std::map<int, StationMemory> memories;
    std::set<int> dead;
    FaultInjector faults;
    SimStats stats;
};

/** Microseconds a reply of `bytes` takes on a line of `baud`, after a turnaround of
 *  `turnaroundMs`; a baud of 0 leaves only the turnaround. The simulator paces only lines that
 *  have no framing of their own (a pseudo-terminal, TCP), so they carry 8N1 characters. */
qint64 ReplyDelayUs(int bytes, int baud, int turnaroundMs);

} // namespace quorlin::sim

#endif
