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
 *  as on a half-duplex line. A baud of 0 and no turnaround send at once. */
class ReplyPacer {
  public:
    /** Hears every reply as it leaves, with the note the simulator gave it. */
    using Sent = std::function<void(const QByteArray&, const QString&)>;

    ReplyPacer(Line& line, const QElapsedTimer& clock, int baud, int turnaroundMs, Sent sent);

    void Queue(const QByteArray& reply, const QString& note);
    /** Forgets the replies not sent yet: their host is gone. */
    void Clear();

  private:
    struct Pending {
        qint64 dueUs;
        QByteArray bytes;
        QString note;
    };

    qint64 NowUs() const { return clock.nsecsElapsed() / 1000; }
    void Send(const QByteArray& bytes, const QString& note);
    void Arm();
    void SendDue();

    Line& line;
    const QElapsedTimer& clock;
    int baud;
    int turnaroundMs;
    Sent sent;
    std::deque<Pending> pending;
    qint64 lineFreeUs = 0;
    QTimer timer;
};

} // namespace quorlin::sim

#endif
