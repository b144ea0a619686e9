#ifndef QUORLIN_SIM_STOPSIGNALS_H
#define QUORLIN_SIM_STOPSIGNALS_H

#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

namespace quorlin::sim {

/** SIGINT, SIGTERM and SIGHUP stop the program: the handler only writes the signal to a pipe,
 *  and `stopped` hears its name ("SIGTERM", empty when it could not be read) in the event loop,
 *  outside the handler. SIGPIPE is
 *  ignored, so that a host that went away is a failed write, not the end. */
class StopSignals {
  public:
    /** False, with a one-line message, when the pipe cannot be made. One instance at a time. */
    bool Install(std::function<void(const QString&)> stopped, QString* error);

  private:
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(const QString&)> stopped;
};

} // namespace quorlin::sim

#endif
