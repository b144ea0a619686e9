#include "tools/sim/CommandInput.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quorlin::sim {

void CommandInput::Start(std::function<void(const QString&)> line) {
    handle = std::move(line);
    if (fcntl(STDIN_FILENO, F_GETFL) < 0) return; // no standard input at all
    // Run in the background of a shell, a read of the terminal fails instead of stopping us.
    std::signal(SIGTTIN, SIG_IGN);
    notifier.reset(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read));
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { Read(); });
}

void CommandInput::Read() {
    // One read a time: the input is readable, so it does not block, and standard input is
    // shared with the shell, so it is not made non-blocking.
    char buffer[4096];
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        pending.append(buffer, int(n));
    else if (n == 0 || errno != EAGAIN)
        notifier->setEnabled(false); // the end of the input, or a terminal that is not ours
    int end;
    while ((end = int(pending.indexOf('\n'))) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        handle(QString::fromLocal8Bit(line));
    }
    // A last line without its newline counts once the input has ended.
    if (!notifier->isEnabled() && !pending.isEmpty()) {
        handle(QString::fromLocal8Bit(pending));
        pending.clear();
    }
}

} // namespace quorlin::sim
