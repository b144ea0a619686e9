/*
 * Builds the serial or TCP line of a polling run and wires the run together: the poll loop takes
 * the variables and writes first, then the view gets its typed writes and quit, then the optional
 * MQTT gateway starts. Typed and broker writes both end in the loop's TypedWrite. Start must
 * succeed before Poll.
 */
#include "tools/host/app/HostRun.h"

#include "tools/host/app/StopSignals.h"

#ifdef QUORLIN_HAVE_MQTT
#include "tools/host/gateway/MqttGateway.h"
#endif

#include <algorithm>
#include <cstdio>

namespace quorlin::host {

std::unique_ptr<Line> MakeLine(const HostSettings& settings) {
    if (settings.tcpHost.isEmpty()) return std::unique_ptr<Line>(new SerialLine(settings.serial));
    // The time passed to the TCP line is at least 1000 ms: a reply ceiling of 500 gives 1000, one
    // of 3000 gives 3000.
    return std::unique_ptr<Line>(
        new TcpLine(settings.tcpHost, settings.tcpPort, std::max(1000, settings.ReplyCeilingMs())));
}

HostRun::HostRun(const DriverApi& api, Line& line, const HostSettings& settings,
                 volatile std::sig_atomic_t* stopRequested)
    : stopRequested(stopRequested), display(stdout, !settings.trace && OnTerminal(stdout),
                                            QString::fromLatin1("quorlin-host  %1  station %2  %3")
                                                .arg(line.Describe())
                                                .arg(settings.station)
                                                .arg(ScreenName(settings))),
      loop(api, line, display, settings), mqtt(settings.mqtt), lineName(line.Describe()) {}

bool HostRun::Start(const HostInput& input, QString& error) {
    if (!loop.Start(input.vars, input.writes, error)) return false;
    ViewCommands commands;
    commands.write = [this](const QString& text) { return loop.TypedWrite(text); };
    commands.quit = [this] { *stopRequested = 1; };
    display.SetCommands(commands);
    return StartGateway(input, error);
}

bool HostRun::StartGateway(const HostInput& input, QString& error) {
    if (!mqtt.Enabled()) return true;
#ifdef QUORLIN_HAVE_MQTT
    auto* g = new MqttGateway(
        mqtt, [this](const QString& text, int& id) { return loop.TypedWrite(text, id); },
        [this](const QString& text) { display.Event(text); });
    // Owned by the run before it starts, so a failed start still frees it. Declared last in the
    // class, it is destroyed before the loop and display its callbacks use.
    gateway.reset(g);
    QStringList errors;
    if (!g->Start(ScreenTable(input.vars).Rows(), lineName, errors)) {
        error = errors.join(QLatin1Char('\n'));
        return false;
    }
    // Joined to the loop only once started, so a failed gateway is not fed.
    loop.AddConsumer(*g);
    return true;
#else
    (void)input;
    error = QString::fromLatin1("--mqtt: this build has no MQTT support");
    return false;
#endif
}

} // namespace quorlin::host
