#ifndef QUORLIN_HOST_APP_HOSTRUN_H
#define QUORLIN_HOST_APP_HOSTRUN_H

#include "tools/host/app/HostInput.h"
#include "tools/host/app/HostOptions.h"
#include "tools/host/line/Line.h"
#include "tools/host/loader/DriverLoader.h"
#include "tools/host/poll/PollLoop.h"
#include "tools/host/view/Display.h"

#include <QJsonObject>
#include <QString>

#include <csignal>
#include <memory>

namespace quorlin::host {

/** The line the settings name, TCP when --tcp is given, else serial; not yet open. */
std::unique_ptr<Line> MakeLine(const HostSettings& settings);

/** One polling run on an open line: the display, the poll loop that feeds it, and the view's
 *  typed writes and quit wired to the loop. */
class HostRun {
  public:
    /** `stopRequested` ends the run when set, by a signal or a typed quit; `line` and `api`
     *  must outlive the run. */
    HostRun(const DriverApi& api, Line& line, const HostSettings& settings,
            volatile std::sig_atomic_t* stopRequested);
    /** Hands the driver the run's variables and writes; false with a one-line message. */
    bool Start(const HostInput& input, QString& error);
    /** Polls until the run ends; returns the exit status. */
    int Poll() { return loop.Run(stopRequested); }
    QJsonObject Report() const { return loop.Report(); }

  private:
    /** The gateway when --mqtt asks for one; false with its reasons. */
    bool StartGateway(const HostInput& input, QString& error);

    volatile std::sig_atomic_t* stopRequested;
    Display display;
    PollLoop loop;
    MqttSettings mqtt;
    QString lineName;
    std::unique_ptr<RunConsumer> gateway;
};

} // namespace quorlin::host

#endif
