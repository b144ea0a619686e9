#ifndef QUORLIN_SIM_RUNTIMERS_H
#define QUORLIN_SIM_RUNTIMERS_H

#include "tools/sim/SimOptions.h"
#include "tools/sim/core/Simulator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace quorlin::sim {

/** What happens at set times while the simulator runs: the animation's steps, the end of
 *  --duration, and the status line on a terminal (stderr, unless --trace prints frames). */
class RunTimers {
  public:
    /** `stop` ends the run and hears why. */
    RunTimers(Simulator& simulator, const QElapsedTimer& clock, const SimSettings& settings,
              std::function<void(const QString&)> stop);
    RunTimers(const RunTimers&) = delete;
    RunTimers& operator=(const RunTimers&) = delete;

    /** Stops the animation and the status line, and ends the status line's line. */
    void Stop();

  private:
    void Animate();
    void ShowStatus() const;

    Simulator& simulator;
    const QElapsedTimer& clock;
    QObject context; ///< owns the timer of --duration
    QTimer animation;
    QTimer status;
    quint64 stepsDone = 0;
    bool showStatus;
};

} // namespace quorlin::sim

#endif
