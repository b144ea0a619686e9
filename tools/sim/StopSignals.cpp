/*
 * Carries stop signals from the handler into Qt's event loop through a pipe, where a socket
 * notifier reads one byte per signal and calls the stored callback with the signal's name.
 */
#include "tools/sim/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorlin::sim {

namespace {
int signalPipe[2] = {-1, -1};

// Only write() is used, as it may be called in a signal handler; locks or memory allocation could
// hang there. The signal numbers fit one char.
void OnSignal(int number) {
    const char c = char(number);
    const ssize_t n = ::write(signalPipe[1], &c, 1);
    (void)n;
}
} // namespace

bool StopSignals::Install(std::function<void(const QString&)> onStop, QString* error) {
    if (::pipe(signalPipe) != 0) {
        *error = QString::fromLatin1("cannot create a pipe: %1; raise the limit on open files")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Without O_NONBLOCK a full pipe would block the handler, and with it the program.
    // Close-on-exec keeps the pipe out of child processes.
    for (int fd : signalPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    stopped = std::move(onStop);
    notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) != 1) {
            stopped(QString());
            return;
        }
        stopped(QString::fromLatin1(number == SIGINT    ? "SIGINT"
                                    : number == SIGTERM ? "SIGTERM"
                                                        : "SIGHUP"));
    });
    return true;
}

} // namespace quorlin::sim
