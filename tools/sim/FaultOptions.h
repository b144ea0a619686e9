#ifndef QUORLIN_SIM_FAULTOPTIONS_H
#define QUORLIN_SIM_FAULTOPTIONS_H

#include "tools/sim/core/Faults.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <vector>

namespace quorlin::sim {

/** The faults of replies (--drop, --corrupt, ...), of requests (--drop-request,
 *  --corrupt-request) and late replies (--late, --late-ms). */
class FaultOptions {
  public:
    FaultOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** False with a one-line message when a value is wrong. */
    bool Read(const QCommandLineParser& parser, FaultRates& rates, RequestFaults& requests,
              QString& message) const;

  private:
    bool ReadLate(const QCommandLineParser& parser, RequestFaults& requests,
                  QString& message) const;

    std::vector<QCommandLineOption> rates; ///< one per FaultKind
    QCommandLineOption dropRequest, corruptRequest, late, lateMs;
};

/** The fault option's name ("drop", "wrong-station") for a fault kind. */
const char* FaultOptionName(int kind);

} // namespace quorlin::sim

#endif
