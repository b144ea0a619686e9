#ifndef QUORLIN_SIM_REPLYPACER_H
#define QUORLIN_SIM_REPLYPACER_H

#include "tools/sim/Lines.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

namespace quorlin::sim {

/** Holds each reply back for the time it takes on the emulated line, one reply after the other
 *  as on a half-duplex line: after the PLC's turnaround the bytes go out one by one at the baud
 *  rate, so that the first byte comes when it would on a wire. A late reply is held back longer
 *  still, and the replies after it wait behind it. A baud of 0, no turnaround and nothing late
 *  send at once. */
class ReplyPacer {
  public:
    /** Hears every reply as it leaves, with the note the simulator gave it. */
    using Sent = std::function<void(const QByteArray&, const QString&)>;

    ReplyPacer(Line& line, const QElapsedTimer& clock, int baud, Sent sent);

    /** `turnaroundMs`: the PLC's time to think before this reply, from its request or from the
     *  end of the reply before, whichever is later. `lateMs`: how much later than its time on
     *  the line the reply goes out. */
    void Queue(const QByteArray& reply, const QString& note, int turnaroundMs, int lateMs = 0);
    /** Forgets the replies not sent yet: their host is gone. */
    void Clear();
    /** Bytes of the queued replies not given to the line yet. */
    qint64 Unsent() const { return unsent; }

  private:
    struct Pending {
        qint64 startUs; ///< when its first byte is due to start
        QByteArray bytes;
        QString note;
        int sent = 0; ///< bytes already on the line
    };

    qint64 NowUs() const { return clock.nsecsElapsed() / 1000; }
    /** When byte `i` of a reply that starts at `startUs` has fully crossed the line. */
    qint64 ByteDueUs(qint64 startUs, int i) const;
    void Arm();
    void SendDue();

    Line& line;
    const QElapsedTimer& clock;
    int baud;
    Sent sent;
    std::deque<Pending> pending;
    qint64 lineFreeUs = 0;
    qint64 unsent = 0;
    QTimer timer;
};

} // namespace quorlin::sim

#endif
