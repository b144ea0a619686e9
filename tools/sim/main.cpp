// quorlin-sim: plays PLC stations on a pseudo-terminal, a serial device or a TCP port, and
// answers the driver's requests from their memory, with faults on demand.
#include "tools/sim/core/Animation.h"
#include "tools/sim/CommandInput.h"
#include "tools/sim/core/Commands.h"
#include "tools/sim/Lines.h"
#include "tools/sim/core/MemoryFile.h"
#include "tools/sim/ReplyPacer.h"
#include "tools/sim/core/RequestFramer.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/core/Simulator.h"
#include "tools/sim/StopSignals.h"

#include "tools/common/CommandLine.h"
#include "tools/common/FrameText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace quorlin::sim;
using quorlin::tools::Fail;
using quorlin::tools::ReadableBytes;

namespace {

void Say(const QString& line) {
    std::fputs(qPrintable(QString::fromLatin1("quorlin-sim: ") + line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString StationList(const std::vector<int>& stations) {
    QStringList parts;
    for (int s : stations)
        parts << QString::number(s);
    return parts.join(QLatin1Char(','));
}

/** The first line: what is played, how, and the seed that repeats the run. */
QString Settings(const SimSettings& s) {
    QStringList info;
    info << QString::fromLatin1("stations %1").arg(StationList(s.stations));
    if (!s.dead.empty()) info << QString::fromLatin1("dead %1").arg(StationList(s.dead));
    if (s.baud > 0)
        info << QString::fromLatin1("%1 baud, turnaround %2 ms").arg(s.baud).arg(s.turnaroundMs);
    if (s.turnaroundStepS >= 0)
        info << QString::fromLatin1("turnaround %1 ms after %2 s")
                    .arg(s.turnaroundStepMs)
                    .arg(s.turnaroundStepS);
    QStringList faults;
    for (int k = 0; k < kFaultKinds; ++k) {
        if (s.rates[size_t(k)] > 0)
            faults << QString::fromLatin1("%1 %2")
                          .arg(QString::fromLatin1(FaultOptionName(k)))
                          .arg(s.rates[size_t(k)]);
    }
    const RequestFaults& r = s.requestFaults;
    if (r.drop > 0) faults << QString::fromLatin1("drop-request %1").arg(r.drop);
    if (r.corrupt > 0) faults << QString::fromLatin1("corrupt-request %1").arg(r.corrupt);
    if (r.late > 0)
        faults << QString::fromLatin1("late %1 by %2 to %3 ms")
                      .arg(r.late)
                      .arg(r.lateMinMs)
                      .arg(r.lateMaxMs);
    if (!faults.isEmpty())
        info << QString::fromLatin1("faults %1").arg(faults.join(QString::fromLatin1(", ")));
    info << QString::fromLatin1("seed %1").arg(s.seed);
    if (s.animate) info << QString::fromLatin1("animated");
    return info.join(QString::fromLatin1("; "));
}

void SaySummary(const SimStats& s, double seconds, qint64 discarded) {
    Say(QString::fromLatin1("%1 requests, %2 replies in %3 s")
            .arg(s.requests)
            .arg(s.replies)
            .arg(seconds, 0, 'f', 1));
    Say(QString::fromLatin1("no reply: %1 bad checksum, %2 other station, %3 dead station, %4 "
                            "unparsable")
            .arg(s.badChecksum)
            .arg(s.otherStation)
            .arg(s.deadStation)
            .arg(s.unparsable));
    QStringList faults;
    for (int k = 0; k < kFaultKinds; ++k) {
        faults << QString::fromLatin1("%1 %2")
                      .arg(s.faults[size_t(k)])
                      .arg(QString::fromLatin1(FaultName(k)));
    }
    Say(QString::fromLatin1("faults: %1; %2 bytes outside frames")
            .arg(faults.join(QString::fromLatin1(", ")))
            .arg(discarded));
    Say(QString::fromLatin1("request faults: %1 lost, %2 damaged; %3 replies late, the latest by "
                            "%4 ms")
            .arg(s.requestsLost)
            .arg(s.requestsDamaged)
            .arg(s.late)
            .arg(s.latestMs));
}

std::unique_ptr<Line> NewLine(const SimSettings& s) {
    switch (s.line) {
    case SimSettings::LineKind::Serial:
        return NewSerialLine(s.serial);
    case SimSettings::LineKind::Tcp:
        return NewTcpLine(s.bind, s.tcpPort);
    case SimSettings::LineKind::Pty:
        break;
    }
    return NewPtyLine();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1("quorlin-sim"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(QUORLIN_VERSION));

    SimSettings settings;
    QString error;
    if (!ParseOptions(QCoreApplication::arguments(), settings, error)) return Fail(error);

    Simulator simulator(settings.stations, settings.dead, settings.rates, settings.seed);
    simulator.SetRequestFaults(settings.requestFaults);
    if (settings.preset && !LoadPreset(settings.presetPath, simulator.Stations(), &error))
        return Fail(error);

    std::unique_ptr<Line> line = NewLine(settings);
    if (!line->Open(&error)) return Fail(error, 1);

    int exitCode = 0;
    QString stoppedBy;
    StopSignals stopSignals;
    if (!stopSignals.Install(
            [&stoppedBy](const QString& name) {
                if (stoppedBy.isEmpty()) stoppedBy = name;
                QCoreApplication::quit();
            },
            &error))
        return Fail(error, 1);

    QElapsedTimer clock;
    clock.start();
    const auto traceLine = [&](const char* direction, const QString& text) {
        if (!settings.trace) return;
        std::printf("%10.3f %s %s\n", double(clock.nsecsElapsed()) / 1e9, direction,
                    qPrintable(text));
        std::fflush(stdout);
    };
    RequestFramer framer;
    const bool serial = settings.line == SimSettings::LineKind::Serial;
    ReplyPacer pacer(*line, clock, serial ? 0 : settings.baud, settings.turnaroundMs,
                     [&](const QByteArray& bytes, const QString& note) {
                         traceLine("tx", note.isEmpty()
                                             ? ReadableBytes(bytes)
                                             : ReadableBytes(bytes) + QString::fromLatin1("  (") +
                                                   note + QLatin1Char(')'));
                     });
    line->received = [&](const QByteArray& bytes) {
        for (const QByteArray& frame : framer.Feed(bytes)) {
            traceLine("rx", ReadableBytes(frame));
            QString note;
            int lateMs = 0;
            const QByteArray reply = simulator.Handle(frame, &note, &lateMs);
            if (!reply.isEmpty())
                pacer.Queue(reply, note, lateMs);
            else
                traceLine("--", note);
        }
    };
    line->reset = [&] {
        framer.Reset();
        pacer.Clear();
    };
    line->message = [](const QString& text) { Say(text); };
    line->failed = [&](const QString& text) {
        if (exitCode == 0) {
            Fail(text);
            exitCode = 1;
        }
        QCoreApplication::quit();
    };

    QTimer animation;
    quint64 stepsDone = 0;
    if (settings.animate) {
        QObject::connect(&animation, &QTimer::timeout, [&] {
            // Steps follow the clock, so a busy moment does not slow the machine down.
            const quint64 due = quint64(clock.elapsed() / kAnimateStepMs);
            while (stepsDone < due)
                simulator.Animate(++stepsDone);
        });
        animation.start(kAnimateStepMs);
    }
    if (settings.turnaroundStepS >= 0) {
        QTimer::singleShot(int(settings.turnaroundStepS * 1000), &app, [&] {
            pacer.SetTurnaround(settings.turnaroundStepMs);
            Say(QString::fromLatin1("turnaround now %1 ms").arg(settings.turnaroundStepMs));
        });
    }
    if (settings.durationS > 0) {
        QTimer::singleShot(int(settings.durationS * 1000), &app, [&stoppedBy] {
            stoppedBy = QString::fromLatin1("the end of --duration");
            QCoreApplication::quit();
        });
    }
    QTimer status;
    const bool showStatus = !settings.trace && ::isatty(STDERR_FILENO);
    if (showStatus) {
        QObject::connect(&status, &QTimer::timeout, [&] {
            const SimStats& s = simulator.Stats();
            qint64 faults = 0;
            for (qint64 f : s.faults)
                faults += f;
            std::fprintf(stderr, "\rquorlin-sim: %lld requests, %lld replies, %lld faults ",
                         (long long)s.requests, (long long)s.replies, (long long)faults);
            std::fflush(stderr);
        });
        status.start(1000);
    }

    CommandInput input;
    int commandLines = 0;
    input.Start([&](const QString& typed) {
        const CommandOutcome outcome = RunCommand(typed, ++commandLines, simulator.Stations());
        if (!outcome.ok)
            Fail(outcome.text);
        else if (!outcome.text.isEmpty())
            Say(outcome.text.split(QLatin1Char('\n')).join(QString::fromLatin1("\nquorlin-sim: ")));
    });

    Say(Settings(settings));
    Say(QString::fromLatin1("listening on %1").arg(line->Where()));
    if (exitCode == 0) QCoreApplication::exec();

    animation.stop();
    status.stop();
    if (showStatus) std::fputs("\n", stderr);
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (!stoppedBy.isEmpty()) Say(QString::fromLatin1("stopped by %1").arg(stoppedBy));
    if (!settings.dumpPath.isEmpty()) {
        if (SaveDump(settings.dumpPath, simulator.Stations(), &error)) {
            Say(QString::fromLatin1("memory dumped to %1").arg(settings.dumpPath));
        } else {
            Fail(error);
            exitCode = 1;
        }
    }
    SaySummary(simulator.Stats(), seconds, framer.Discarded());
    line.reset();
    return exitCode;
}
