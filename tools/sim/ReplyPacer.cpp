/*
 * Releases replies byte by byte at the pace of a line running at `baud`. Queue gives each reply a
 * start time after the one before it, Arm sets the single timer for the next byte due, and SendDue
 * passes on what is due and arms again. Times are in microseconds, the timer's in milliseconds.
 */
#include "tools/sim/ReplyPacer.h"

#include "tools/sim/core/Simulator.h"

namespace quorlin::sim {

ReplyPacer::ReplyPacer(Line& line, const QElapsedTimer& clock, int baud, Sent sent)
    : line(line), clock(clock), baud(baud), sent(sent) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { SendDue(); });
}

void ReplyPacer::Queue(const QByteArray& reply, const QString& note, int turnaroundMs, int lateMs) {
    // The direct way needs an empty queue, or this reply would overtake those waiting.
    if (baud == 0 && turnaroundMs == 0 && lateMs == 0 && pending.empty()) {
        line.Send(reply);
        if (sent) sent(reply, note);
        return;
    }
    // With the time at 1000000, the line busy until 1004000 and a turnaround of 5 ms, the reply
    // starts at 1009000.
    const qint64 start =
        qMax(NowUs(), lineFreeUs) + qint64(turnaroundMs) * 1000 + qint64(lateMs) * 1000;
    lineFreeUs = start + ReplyDelayUs(int(reply.size()), baud, 0);
    pending.push_back(Pending{start, reply, note, 0});
    unsent += reply.size();
    Arm();
}

void ReplyPacer::Clear() {
    pending.clear();
    // Lets the next reply count from now, not from the end of dropped ones. `sent` is not called
    // for those.
    lineFreeUs = 0;
    unsent = 0;
    timer.stop();
}

qint64 ReplyPacer::ByteDueUs(qint64 startUs, int i) const {
    // A byte is due once it has fully crossed the line, so byte 0 waits for one byte's time.
    return startUs + ReplyDelayUs(i + 1, baud, 0);
}

void ReplyPacer::Arm() {
    if (pending.empty()) return;
    const Pending& next = pending.front();
    const qint64 wait = ByteDueUs(next.startUs, next.sent) - NowUs();
    // Rounds up, so 1500 µs waits 2 ms, and overdue bytes wait 0. After the cap of 60000 ms
    // SendDue may find nothing due and simply arms again.
    timer.start(int(qBound(qint64(0), (wait + 999) / 1000, qint64(60000))));
}

void ReplyPacer::SendDue() {
    // Half a millisecond early at most: the timer counts whole milliseconds.
    const qint64 now = NowUs() + 500;
    while (!pending.empty()) {
        Pending& next = pending.front();
        int due = next.sent;
        while (due < next.bytes.size() && ByteDueUs(next.startUs, due) <= now)
            ++due;
        if (due > next.sent) {
            line.Send(next.bytes.mid(next.sent, due - next.sent));
            unsent -= due - next.sent;
            next.sent = due;
        }
        // An unfinished reply holds back those behind it, which keeps their order.
        if (next.sent < next.bytes.size()) break;
        if (sent) sent(next.bytes, next.note);
        pending.pop_front();
    }
    Arm();
}

} // namespace quorlin::sim
