// quorlin-host: the reference host. Loads the driver by path, polls a screen's variables over a
// serial line or a TCP serial server, shows them live and writes values on request.
#include "tools/host/analysis/PlanAndDecode.h"
#include "tools/host/app/ExitReport.h"
#include "tools/host/app/HostInput.h"
#include "tools/host/app/HostOptions.h"
#include "tools/host/app/HostRun.h"
#include "tools/host/app/StopSignals.h"
#include "tools/host/loader/DriverLoader.h"

#include "tools/common/CommandLine.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

using namespace quorlin::host;
using quorlin::tools::Fail;

namespace {
volatile std::sig_atomic_t stopRequested = 0;

/** The settings of a run; false with the exit status when the options asked for help or the
 *  version (printed) or were wrong (the reason printed). */
bool ReadOptions(const QStringList& arguments, const QString& defaultLibrary,
                 HostSettings& settings, int& exitStatus) {
    QString message;
    switch (ParseOptions(arguments, defaultLibrary, settings, message)) {
    case ParseResult::Exit:
        std::fputs(message.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
        exitStatus = 0;
        return false;
    case ParseResult::Error:
        exitStatus = Fail(message);
        return false;
    case ParseResult::Run:
        break;
    }
    return true;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1("quorlin-host"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(QUORLIN_HOST_VERSION));
    const QString defaultLibrary = DefaultLibrary(QString::fromLocal8Bit(QUORLIN_INSTALLED_LIBRARY),
                                                  QString::fromLocal8Bit(QUORLIN_DEFAULT_LIBRARY));
    const QStringList arguments = QCoreApplication::arguments();
    if (IsPlanOrDecode(arguments)) return RunPlanOrDecode(arguments, defaultLibrary);

    HostSettings settings;
    int status = 0;
    if (!ReadOptions(arguments, defaultLibrary, settings, status)) return status;
    for (const QString& note : settings.notes)
        Fail(note, 0);
    ExitReport exitReport(settings.report, settings.library);
    QString message;
    if (!exitReport.Check(message)) return Fail(message);
    InstallStopHandlers(&stopRequested);

    // From here on every way out leaves a report, the reason included.
    DriverLoader loader;
    if (!loader.Load(settings.library, message)) return exitReport.Failed(message);
    HostInput input;
    QStringList errors;
    if (!ReadHostInput(settings, EnglishAddressCheck(loader.Api()), input, errors))
        return exitReport.Failed(errors);

    const std::unique_ptr<Line> line = MakeLine(settings);
    exitReport.SetLine(line->Describe());
    if (!line->Open(message)) return exitReport.Failed(message);

    HostRun run(loader.Api(), *line, settings, &stopRequested);
    if (!run.Start(input, message)) return exitReport.Failed(message);
    status = run.Poll();
    return exitReport.Finished(run.Report(), loader.Path(), status, line->Describe(),
                               line->SilenceAdvice());
}
