#ifndef QUORLIN_SIM_RESPONDER_H
#define QUORLIN_SIM_RESPONDER_H

#include "tools/sim/Lines.h"
#include "tools/sim/ReplyPacer.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/core/RequestFramer.h"
#include "tools/sim/core/Simulator.h"
#include "tools/sim/core/TurnaroundSchedule.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <deque>
#include <random>

namespace quorlin::sim {

/** Answers the host on one line: cuts the requests out of what arrives, has the simulator answer
 *  them, and sends the replies through the pacer after the turnaround that the schedule gives
 *  each; says when a step of the schedule is reached; with --trace it prints every frame both
 *  ways. */
class Responder {
  public:
    /** Output owed to the host past which no further request is read: four of the longest
     *  replies (255 words). A PLC answers one request at a time; a host that does not read its
     *  answers is not answered further, and its requests wait in the system's buffers. */
    static constexpr qint64 kMaxUnsent = 4 * (9 + 255 * 4);

    Responder(Line& line, Simulator& simulator, const QElapsedTimer& clock,
              const SimSettings& settings);
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    /** The line is gone for good: the run ends, with status 1. */
    bool Failed() const { return failed; }
    /** Bytes that came outside frames. */
    qint64 Discarded() const { return framer.Discarded(); }

  private:
    void Receive(const QByteArray& bytes);
    /** Answers the requests read, in order, while the output owed stays under kMaxUnsent. */
    void Serve();
    void Answer(const QByteArray& frame);
    /** Replies queued and bytes the line has not taken yet. */
    qint64 Owed() const { return pacer.Unsent() + line.Unsent(); }
    void Trace(const char* direction, const QString& text) const;

    Simulator& simulator;
    const QElapsedTimer& clock;
    bool trace;
    RequestFramer framer;
    ReplyPacer pacer;
    TurnaroundSchedule turnaround;
    std::mt19937 random; ///< the turnaround's draws
    QObject context;     ///< owns the timers that announce the turnaround's steps
    bool failed = false;
    Line& line;
    std::deque<QByteArray> requests; ///< read, not answered yet: one read's worth at most
    bool serveQueued = false;
};

} // namespace quorlin::sim

#endif
