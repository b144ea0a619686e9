/*
 * Runs the timed side of a simulation on Qt timers: the animation, the end of the run and a status
 * line once a second. The status line rewrites itself with a carriage return, so Stop ends it with
 * a newline before other output follows.
 */
#include "tools/sim/RunTimers.h"

#include "tools/sim/core/Animation.h"

#include <cstdio>
#include <unistd.h>

namespace quorlin::sim {

RunTimers::RunTimers(Simulator& simulator, const QElapsedTimer& clock, const SimSettings& settings,
                     std::function<void(const QString&)> stop)
    : simulator(simulator), clock(clock), showStatus(!settings.trace && ::isatty(STDERR_FILENO)) {
    if (settings.animate) {
        QObject::connect(&animation, &QTimer::timeout, [this] { Animate(); });
        animation.start(kAnimateStepMs);
    }
    if (settings.durationS > 0) {
        QTimer::singleShot(int(settings.durationS * 1000), &context,
                           [stop] { stop(QString::fromLatin1("the end of --duration")); });
    }
    if (showStatus) {
        QObject::connect(&status, &QTimer::timeout, [this] { ShowStatus(); });
        status.start(1000);
    }
}

void RunTimers::Stop() {
    animation.stop();
    status.stop();
    if (showStatus) std::fputs("\n", stderr);
}

void RunTimers::Animate() {
    // Steps follow the clock, so a busy moment does not slow the machine down.
    const quint64 due = quint64(clock.elapsed() / kAnimateStepMs);
    // Steps missed while the event loop was busy are made up one by one: at 1100 ms four steps are
    // due, so with two done this runs steps 3 and 4.
    while (stepsDone < due)
        simulator.Animate(++stepsDone);
}

void RunTimers::ShowStatus() const {
    const SimStats& s = simulator.Stats();
    qint64 faults = 0;
    for (qint64 f : s.faults)
        faults += f;
    std::fprintf(stderr, "\rquorlin-sim: %lld requests, %lld replies, %lld faults ",
                 (long long)s.requests, (long long)s.replies, (long long)faults);
    std::fflush(stderr);
}

} // namespace quorlin::sim
