#ifndef QUORLIN_SIM_CORE_FAULTS_H
#define QUORLIN_SIM_CORE_FAULTS_H

#include <QByteArray>

#include <array>
#include <random>

namespace quorlin::sim {

/** The faults that a noisy line or a confused PLC puts on a reply. */
enum FaultKind {
    kDrop,         ///< no reply at all
    kCorrupt,      ///< one byte changed
    kTruncate,     ///< the reply stops early
    kWrongStation, ///< the reply names another station (with a right checksum)
    kGarbage,      ///< a burst of noise before the reply
    kFaultKinds
};

/** "dropped", "corrupted", ...: the kind as statistics and traces name it. */
const char* FaultName(int kind);

/** Probability of each kind, 0 to 1. */
using FaultRates = std::array<double, kFaultKinds>;

/** What happens to requests on their way in, and how often and how late a reply comes. */
struct RequestFaults {
    double drop = 0;    ///< probability that a request is lost: the PLC never sees it
    double corrupt = 0; ///< probability that a request is damaged: the PLC ignores it
    double late = 0;    ///< probability that a reply is held back
    int lateMinMs = 0, lateMaxMs = 0;
};

/** What became of one request on its way in. */
enum class RequestFate { Arrived, Lost, Damaged };

/** Decides the faults of each request and reply from a seeded generator, so that a run can be
 * repeated. The decisions use only the 32-bit output of the generator, which the standard fixes,
 * not its distributions, which it leaves to each library. */
class FaultInjector {
  public:
    FaultInjector(const FaultRates& rates, quint32 seed);

    /** The reply as it goes on the line; empty when dropped. Sets bit k of `*applied` for every
     *  fault kind k put on it. A dropped reply gets no other fault. */
    QByteArray Apply(const QByteArray& reply, unsigned* applied);

    void SetRequestFaults(const RequestFaults& faults) { requestFaults = faults; }
    /** Decides the fate of a request, STX through ETX; a damaged one has one byte that its
     *  checksum covers changed in place, so that the checksum no longer holds. */
    RequestFate OnRequest(QByteArray& frame);
    /** Milliseconds a reply is held back beyond its time on the line: 0 for most. */
    int LateMs();

  private:
    bool Draw(double probability);
    quint32 Below(quint32 n);

    FaultRates rates;
    RequestFaults requestFaults;
    std::mt19937 generator;
};

} // namespace quorlin::sim

#endif
