// quorlin-host: the reference host. Loads the driver by path, polls a screen's variables over a
// serial line or a TCP serial server, shows them live and writes values on request.
#include "Console.h"
#include "Display.h"
#include "DriverLoader.h"
#include "HostOptions.h"
#include "HostWrite.h"
#include "Line.h"
#include "PollLoop.h"
#include "ScreenFile.h"
#include "Subcommands.h"

#include "tools/common/CommandLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>
#include <memory>

using namespace quorlin::host;
using quorlin::tools::Fail;

namespace {
volatile std::sig_atomic_t stopRequested = 0;
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1("quorlin-host"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(QUORLIN_HOST_VERSION));
    if (IsSubcommand(QCoreApplication::arguments()))
        return RunSubcommand(QCoreApplication::arguments(),
                             QString::fromLocal8Bit(QUORLIN_DEFAULT_LIBRARY));

    HostSettings settings;
    QString message;
    switch (ParseOptions(QCoreApplication::arguments(),
                         QString::fromLocal8Bit(QUORLIN_DEFAULT_LIBRARY), settings, message)) {
    case ParseResult::Exit:
        std::fputs(message.toLocal8Bit().constData(), stdout);
        std::fputc('\n', stdout);
        return 0;
    case ParseResult::Error:
        return Fail(message);
    case ParseResult::Run:
        break;
    }

    DriverLoader loader;
    if (!loader.Load(settings.library, message)) return Fail(message);
    const DriverApi& api = loader.Api();
    const AddressCheck check = [&api](const QString& type, const QString& text, int* address,
                                      int extent, int kind) {
        return api.CheckAddrCorrect(type, text, address, extent, 1, kind);
    };

    QFile screenFile(settings.screen);
    if (!screenFile.open(QIODevice::ReadOnly | QIODevice::Text))
        return Fail(QString::fromLatin1("cannot read screen %1: %2; give the path of a CSV screen")
                        .arg(settings.screen, screenFile.errorString()));
    QStringList errors;
    const QList<ScreenVar> vars =
        ParseScreen(settings.screen, QString::fromUtf8(screenFile.readAll()), check,
                    settings.station, settings.multiStation, errors);
    if (!errors.isEmpty()) {
        for (const QString& e : errors)
            Fail(e);
        return Fail(QString::fromLatin1("%1 bad line%2 in %3; fix them and run again")
                        .arg(errors.size())
                        .arg(errors.size() == 1 ? "" : "s")
                        .arg(settings.screen));
    }
    if (vars.isEmpty())
        return Fail(QString::fromLatin1("%1 holds no variables; add lines like \"D, 100, 2\"")
                        .arg(settings.screen));

    QList<HostWrite> writes;
    for (const QString& w : settings.writes) {
        HostWrite write;
        if (!ParseWrite(w, check, settings.station, settings.multiStation, write, message))
            return Fail(message);
        writes << write;
    }

    std::unique_ptr<Line> line;
    if (settings.tcpHost.isEmpty())
        line.reset(new SerialLine(settings.serial));
    else
        line.reset(
            new TcpLine(settings.tcpHost, settings.tcpPort, std::max(1000, settings.timeoutMs)));
    if (!line->Open(message)) return Fail(message);

    InstallStopHandlers(&stopRequested);

    const bool terminal = !settings.trace && OnTerminal(stdout);
    Display display(stdout, terminal,
                    QString::fromLatin1("quorlin-host  %1  station %2  %3")
                        .arg(line->Describe())
                        .arg(settings.station)
                        .arg(settings.screen));
    PollLoop loop(api, *line, display, settings);
    if (!loop.Start(vars, writes, message)) return Fail(message);
    ViewCommands commands;
    commands.write = [&loop](const QString& text) { return loop.TypedWrite(text); };
    commands.quit = [] { stopRequested = 1; };
    display.SetCommands(commands);
    int status = loop.Run(&stopRequested);

    if (!settings.report.isEmpty()) {
        QJsonObject report = loop.Report();
        report.insert(QString::fromLatin1("library"), loader.Path());
        report.insert(QString::fromLatin1("exitStatus"), status);
        QSaveFile out(settings.report);
        if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(report).toJson()) < 0 ||
            !out.commit())
            status = Fail(QString::fromLatin1("cannot write report %1: %2; choose a writable path")
                              .arg(settings.report, out.errorString()));
    }
    if (status == 1)
        Fail(QString::fromLatin1("the PLC never answered on %1; check the wiring, baud rate, "
                                 "parity and --station")
                 .arg(line->Describe()));
    return status;
}
