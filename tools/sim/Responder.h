#ifndef QUORLIN_SIM_RESPONDER_H
#define QUORLIN_SIM_RESPONDER_H

#include "tools/sim/Lines.h"
#include "tools/sim/ReplyPacer.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/core/RequestFramer.h"
#include "tools/sim/core/Simulator.h"
#include "tools/sim/core/TurnaroundSchedule.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <random>

namespace quorlin::sim {

/** Answers the host on one line: cuts the requests out of what arrives, has the simulator answer
 *  them, and sends the replies through the pacer after the turnaround that the schedule gives
 *  each; says when a step of the schedule is reached; with --trace it prints every frame both
 *  ways. */
class Responder {
  public:
    Responder(Line& line, Simulator& simulator, const QElapsedTimer& clock,
              const SimSettings& settings);
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    /** The line is gone for good: the run ends, with status 1. */
    bool Failed() const { return failed; }
    /** Bytes that came outside frames. */
    qint64 Discarded() const { return framer.Discarded(); }

  private:
    void Receive(const QByteArray& bytes);
    void Trace(const char* direction, const QString& text) const;

    Simulator& simulator;
    const QElapsedTimer& clock;
    bool trace;
    RequestFramer framer;
    ReplyPacer pacer;
    TurnaroundSchedule turnaround;
    std::mt19937 random; ///< the turnaround's draws
    QObject context;     ///< owns the timers that announce the turnaround's steps
    bool failed = false;
};

} // namespace quorlin::sim

#endif
