// quorlin-host: the reference host. Loads the driver by path, polls a screen's variables over a
// serial line or a TCP serial server, shows them live and writes values on request.
#include "tools/host/analysis/PlanAndDecode.h"
#include "tools/host/app/HostOptions.h"
#include "tools/host/app/StopSignals.h"
#include "tools/host/line/Line.h"
#include "tools/host/loader/DriverLoader.h"
#include "tools/host/poll/PollLoop.h"
#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ScreenFile.h"
#include "tools/host/view/Display.h"
#include "tools/host/view/RunReport.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Files.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>

using namespace quorlin::host;
using quorlin::tools::Fail;
using quorlin::tools::OpenFileOrStandard;

namespace {
volatile std::sig_atomic_t stopRequested = 0;

QString ScreenName(const HostSettings& s) {
    return s.screen == QLatin1String("-") ? QString::fromLatin1("standard input")
           : s.screen.isEmpty()           ? QString::fromLatin1("--read")
                                          : s.screen;
}

/** The screen file (or standard input) and the --read variables, in that order. False with the
 *  lines to print in `errors` when something is wrong; the last one says what to do. */
bool ReadVariables(const HostSettings& s, const AddressCheck& check, QList<ScreenVar>& vars,
                   QStringList& errors) {
    if (!s.screen.isEmpty()) {
        QFile file;
        if (!OpenFileOrStandard(file, s.screen, QIODevice::ReadOnly | QIODevice::Text)) {
            errors << QString::fromLatin1("cannot read screen %1: %2; give the path of a CSV "
                                          "screen, or - for standard input")
                          .arg(s.screen, file.errorString());
            return false;
        }
        const QString name =
            s.screen == QLatin1String("-") ? QString::fromLatin1("stdin") : s.screen;
        vars = ParseScreen(name, QString::fromUtf8(file.readAll()), check, s.station,
                           s.multiStation, errors);
        if (!errors.isEmpty()) {
            errors << QString::fromLatin1("%1 bad line%2 in %3; fix them and run again")
                          .arg(errors.size())
                          .arg(errors.size() == 1 ? "" : "s")
                          .arg(ScreenName(s));
            return false;
        }
    }
    for (const QString& r : s.reads) {
        ScreenVar var;
        QString error;
        if (!ParseRead(r, check, s.station, s.multiStation, var, error)) {
            errors << error;
            return false;
        }
        vars << var;
    }
    if (vars.isEmpty()) {
        errors << QString::fromLatin1("%1 holds no variables; add lines like \"D, 100, 2\" or "
                                      "give --read D100:2")
                      .arg(ScreenName(s));
        return false;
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
    if (IsPlanOrDecode(QCoreApplication::arguments()))
        return RunPlanOrDecode(QCoreApplication::arguments(), defaultLibrary);

    HostSettings settings;
    QString message;
    switch (ParseOptions(QCoreApplication::arguments(), defaultLibrary, settings, message)) {
    case ParseResult::Exit:
        std::fputs(message.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
        return 0;
    case ParseResult::Error:
        return Fail(message);
    case ParseResult::Run:
        break;
    }
    const RunReport report(settings.report);
    if (!report.Check(message)) return Fail(message);
    InstallStopHandlers(&stopRequested);

    // From here on every way out leaves a report, the reason included.
    QJsonObject before;
    before.insert(QString::fromLatin1("library"), settings.library);
    auto failed = [&](const QString& why) {
        QString error;
        if (!report.Write(before, kExitUsage, why, error)) Fail(error);
        return Fail(why, kExitUsage);
    };

    DriverLoader loader;
    if (!loader.Load(settings.library, message)) return failed(message);
    const DriverApi& api = loader.Api();
    const AddressCheck check = EnglishAddressCheck(api);

    QList<ScreenVar> vars;
    QStringList errors;
    if (!ReadVariables(settings, check, vars, errors)) {
        for (int i = 0; i + 1 < errors.size(); ++i)
            Fail(errors.at(i));
        return failed(errors.last());
    }
    QList<HostWrite> writes;
    for (const QString& w : settings.writes) {
        HostWrite write;
        if (!ParseWrite(w, check, settings.station, settings.multiStation, write, message))
            return failed(message);
        writes << write;
    }

    std::unique_ptr<Line> line;
    if (settings.tcpHost.isEmpty())
        line.reset(new SerialLine(settings.serial));
    else
        line.reset(
            new TcpLine(settings.tcpHost, settings.tcpPort, std::max(1000, settings.ReplyCeilingMs())));
    before.insert(QString::fromLatin1("line"), line->Describe());
    if (!line->Open(message)) return failed(message);

    const bool terminal = !settings.trace && OnTerminal(stdout);
    Display display(stdout, terminal,
                    QString::fromLatin1("quorlin-host  %1  station %2  %3")
                        .arg(line->Describe())
                        .arg(settings.station)
                        .arg(ScreenName(settings)));
    PollLoop loop(api, *line, display, settings);
    if (!loop.Start(vars, writes, message)) return failed(message);
    ViewCommands commands;
    commands.write = [&loop](const QString& text) { return loop.TypedWrite(text); };
    commands.quit = [] { stopRequested = 1; };
    display.SetCommands(commands);
    int status = loop.Run(&stopRequested);

    const QString silence =
        status == kExitNoAnswer
            ? QString::fromLatin1("the PLC never answered on %1; check the wiring, baud rate, "
                                  "parity and --station")
                  .arg(line->Describe())
            : QString();
    QJsonObject result = loop.Report();
    result.insert(QString::fromLatin1("library"), loader.Path());
    if (!report.Write(result, status, silence, message)) status = Fail(message);
    if (!silence.isEmpty()) Fail(silence, status);
    return status;
}
