#ifndef QUORLIN_SIM_CORE_REQUESTFRAMER_H
#define QUORLIN_SIM_CORE_REQUESTFRAMER_H

#include <QByteArray>
#include <QList>

namespace quorlin::sim {

/** Cuts the byte stream of a line into frames from STX to ETX. Bytes outside a frame are line
 *  noise and are discarded; an STX inside a frame starts the frame again, since the host gave
 *  up on the first one. */
class RequestFramer {
  public:
    /** Longer than any request the driver builds; a longer run without ETX is noise. */
    static constexpr int kMaxFrame = 4096;

    /** Takes received bytes and returns the frames they complete, in order. */
    QList<QByteArray> Feed(const QByteArray& bytes);
    /** Forgets a frame in progress (a new client, a reopened line). */
    void Reset();
    /** Bytes discarded so far: outside frames, in restarted and in overlong frames. */
    qint64 Discarded() const { return discarded; }

  private:
    QByteArray partial;
    bool inFrame = false;
    qint64 discarded = 0;
};

} // namespace quorlin::sim

#endif
