// quorlin-sim: plays PLC stations on a pseudo-terminal, a serial device or a TCP port, and
// answers the driver's requests from their memory, with faults on demand.
#include "tools/sim/CommandInput.h"
#include "tools/sim/Flood.h"
#include "tools/sim/Lines.h"
#include "tools/sim/Messages.h"
#include "tools/sim/Responder.h"
#include "tools/sim/RunTimers.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/StopSignals.h"
#include "tools/sim/core/Commands.h"
#include "tools/sim/core/MemoryFile.h"
#include "tools/sim/core/Simulator.h"

#include "tools/common/CommandLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

using namespace quorlin::sim;
using quorlin::tools::Fail;

namespace {

/** Lines typed on standard input change and show the memory of the played stations. */
void TakeCommands(CommandInput& input, Simulator& simulator) {
    // The lambda is mutable so that `lines` lives on between calls and numbers the typed lines
    // from 1. It holds the simulator by reference, which must therefore outlive the input's
    // callbacks.
    input.Start([&simulator, lines = 0](const QString& typed) mutable {
        const CommandOutcome outcome = RunCommand(typed, ++lines, simulator.Stations());
        if (!outcome.ok)
            Fail(outcome.text);
        else if (!outcome.text.isEmpty())
            Say(outcome.text.split(QLatin1Char('\n')).join(QString::fromLatin1("\nquorlin-sim: ")));
    });
}

/** Writes --dump, if asked; false when it cannot be written. */
bool Dump(const SimSettings& settings, const Simulator& simulator) {
    // No dump asked for counts as success, so that it does not turn the exit code into 1.
    if (settings.dumpPath.isEmpty()) return true;
    QString error;
    if (!SaveDump(settings.dumpPath, simulator.Stations(), &error)) {
        Fail(error);
        return false;
    }
    Say(QString::fromLatin1("memory dumped to %1").arg(settings.dumpPath));
    return true;
}

} // namespace

// Sets up in order of dependence: options, memory, line, stop handling, then the objects that work
// on them, and hands control to the event loop. What follows the loop is the closing report.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1("quorlin-sim"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(QUORLIN_VERSION));

    SimSettings settings;
    QString error;
    if (!ParseOptions(QCoreApplication::arguments(), settings, error)) return Fail(error);
    // Notes do not end the run: the result of Fail is dropped here, where errors return it.
    for (const QString& note : settings.line.notes)
        Fail(note, 0);
    Simulator simulator(settings.stations, settings.dead, settings.rates, settings.seed);
    simulator.SetRequestFaults(settings.requestFaults);
    // Loaded before the line is opened, so the first request already meets the preset values, and
    // a preset that fails to load ends the run without opening the line.
    if (settings.preset && !LoadPreset(settings.presetPath, simulator.Stations(), &error))
        return Fail(error);

    std::unique_ptr<Line> line = NewLine(settings.line);
    if (!line->Open(&error)) return Fail(error, 1);
    QString stoppedBy;
    // Keeps the first reason only; a later call quits again but leaves the reported cause as it
    // was.
    const auto stop = [&stoppedBy](const QString& why) {
        if (stoppedBy.isEmpty()) stoppedBy = why;
        QCoreApplication::quit();
    };
    StopSignals stopSignals;
    if (!stopSignals.Install(stop, &error)) return Fail(error, 1);

    // One clock for the responder, the timers and the summary, so that all count from the same
    // start.
    QElapsedTimer clock;
    clock.start();
    Responder responder(*line, simulator, clock, settings);
    // Taking the front station requires a station list that is not empty.
    Flood flood(*line, settings.lineFaults.flood, settings.stations.front(), settings.seed);
    RunTimers timers(simulator, clock, settings, stop);
    CommandInput input;
    TakeCommands(input, simulator);
    Say(SettingsLine(settings));
    Say(QString::fromLatin1("listening on %1").arg(line->Where()));
    // A responder that has failed by now skips the loop, but the dump and the summary still
    // follow.
    if (!responder.Failed()) QCoreApplication::exec();

    timers.Stop();
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (!stoppedBy.isEmpty()) Say(QString::fromLatin1("stopped by %1").arg(stoppedBy));
    // The result is kept for the exit code instead of returning at once, so a failed dump does not
    // suppress the summary.
    const bool dumped = Dump(settings, simulator);
    SaySummary(simulator.Stats(), seconds, responder.Discarded());
    line.reset();
    return responder.Failed() || !dumped ? 1 : 0;
}
