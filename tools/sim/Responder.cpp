/*
 * Connects one line to the simulator through callbacks set on the line in the constructor. Bytes
 * that arrive are cut into frames and queued, Serve answers them in order until the output owed
 * reaches kMaxUnsent, and a drained line starts Serve again. Reading is held while requests wait,
 * so a host that does not take its replies is slowed down. A reset clears the framer, the pacer
 * and the waiting requests together, then lets reading go on.
 */
#include "tools/sim/Responder.h"

#include "tools/sim/Messages.h"

#include "tools/common/CommandLine.h"
#include "tools/common/FrameText.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace quorlin::sim {

using tools::ReadableBytes;

Responder::Responder(Line& line, Simulator& simulator, const QElapsedTimer& clock,
                     const SimSettings& settings)
    : simulator(simulator), clock(clock), trace(settings.trace),
      pacer(line, clock, settings.line.PaceBaud(),
            [this](const QByteArray& bytes, const QString& note) {
                Trace("tx", note.isEmpty() ? ReadableBytes(bytes)
                                           : ReadableBytes(bytes) + QString::fromLatin1("  (") +
                                                 note + QLatin1Char(')'));
            }),
      turnaround(settings.turnaround), random(TurnaroundRandom(settings.seed)), line(line) {
    line.received = [this, echo = settings.lineFaults.echo](const QByteArray& bytes) {
        // An adapter's echo goes back as the bytes come, before the PLC has seen the request.
        if (echo) {
            Trace("tx", ReadableBytes(bytes) + QString::fromLatin1("  (echo)"));
            this->line.Send(bytes);
        }
        Receive(bytes);
    };
    line.reset = [this] {
        framer.Reset();
        pacer.Clear();
        requests.clear();
        this->line.HoldReading(false);
    };
    // Output went out: answer what waits, after the line's own work is done.
    line.drained = [this] {
        // The line may drain several times before the zero timer fires, and serveQueued keeps that
        // to one Serve. With no request waiting no Serve is needed, so only the hold on reading is
        // worked out anew.
        if (serveQueued || requests.empty()) {
            if (requests.empty()) this->line.HoldReading(Owed() >= kMaxUnsent);
            return;
        }
        serveQueued = true;
        QTimer::singleShot(0, &context, [this] {
            serveQueued = false;
            Serve();
        });
    };
    line.message = [](const QString& text) { Say(text); };
    line.warning = [this](const QString& text) {
        tools::Fail(text, 0);
        Trace("--", text);
    };
    line.failed = [this](const QString& text) {
        if (!failed) {
            tools::Fail(text);
            failed = true;
        }
        QCoreApplication::quit();
    };
    // Precise, so that each step is announced once the clock has passed it, never before.
    for (const TurnaroundStep& step : turnaround.Steps())
        QTimer::singleShot(int(step.atMs), Qt::PreciseTimer, &context, [ms = step.ms] {
            Say(QString::fromLatin1("turnaround now %1 ms").arg(ms));
        });
}

void Responder::Receive(const QByteArray& bytes) {
    for (const QByteArray& frame : framer.Feed(bytes))
        requests.push_back(frame);
    Serve();
}

void Responder::Serve() {
    // The limit is tested before each answer, not after it: with 4115 bytes owed of the 4116
    // allowed, one more request is still answered, and its reply may pass the limit by its own
    // length.
    while (!requests.empty() && Owed() < kMaxUnsent) {
        const QByteArray frame = requests.front();
        requests.pop_front();
        Answer(frame);
    }
    line.HoldReading(!requests.empty() || Owed() >= kMaxUnsent);
}

void Responder::Answer(const QByteArray& frame) {
    Trace("rx", ReadableBytes(frame));
    QString note;
    int lateMs = 0;
    const QByteArray reply = simulator.Handle(frame, &note, &lateMs);
    // An empty reply means that the station stays silent; the note then goes to the trace alone
    // and no turnaround is drawn.
    if (!reply.isEmpty())
        pacer.Queue(reply, note, turnaround.Next(clock.elapsed(), random), lateMs);
    else
        Trace("--", note);
}

void Responder::Trace(const char* direction, const QString& text) const {
    if (!trace) return;
    std::printf("%10.3f %s %s\n", double(clock.nsecsElapsed()) / 1e9, direction, qPrintable(text));
    std::fflush(stdout);
}

} // namespace quorlin::sim
