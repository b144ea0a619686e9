#include "tools/sim/ReplyPacer.h"

#include "tools/sim/Simulator.h"

namespace quorlin::sim {

ReplyPacer::ReplyPacer(Line& line, const QElapsedTimer& clock, int baud, int turnaroundMs,
                       Sent sent)
    : line(line), clock(clock), baud(baud), turnaroundMs(turnaroundMs), sent(sent) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { SendDue(); });
}

void ReplyPacer::Queue(const QByteArray& reply, const QString& note) {
    if (baud == 0 && turnaroundMs == 0) {
        Send(reply, note);
        return;
    }
    const qint64 now = NowUs();
    const qint64 start = qMax(now, lineFreeUs);
    lineFreeUs = start + ReplyDelayUs(int(reply.size()), baud, turnaroundMs);
    pending.push_back(Pending{lineFreeUs, reply, note});
    Arm();
}

void ReplyPacer::Clear() {
    pending.clear();
    lineFreeUs = 0;
    timer.stop();
}

void ReplyPacer::Send(const QByteArray& bytes, const QString& note) {
    line.Send(bytes);
    if (sent) sent(bytes, note);
}

void ReplyPacer::Arm() {
    if (pending.empty()) return;
    const qint64 wait = pending.front().dueUs - NowUs();
    timer.start(int(qBound(qint64(0), (wait + 999) / 1000, qint64(60000))));
}

void ReplyPacer::SendDue() {
    while (!pending.empty() && pending.front().dueUs <= NowUs() + 500) {
        const Pending next = pending.front();
        pending.pop_front();
        Send(next.bytes, next.note);
    }
    Arm();
}

} // namespace quorlin::sim
