#ifndef QUORLIN_HOST_TIMING_OWEDANSWERS_H
#define QUORLIN_HOST_TIMING_OWEDANSWERS_H

#include <QByteArray>

#include <deque>
#include <map>

namespace quorlin::host {

/** Whose answer a reply can be: a reply names its station and command, and its length says
 *  what was asked, but nothing says which address. */
struct ReplyShape {
    int station = -1;
    QByteArray command;
    int length = 0;
    bool operator==(const ReplyShape& o) const {
        return station == o.station && command == o.command && length == o.length;
    }
};

/** The shape of a reply of `length` bytes to `frame`, or of `frame` itself when it is a reply:
 *  requests and replies carry station and command in the same place. */
ReplyShape ShapeOf(const QByteArray& frame, int length);

/** The answers a station may still owe: one for every request sent, until a frame shows that it
 *  came or can no longer come, or until the longest turnaround the user accepts has passed.
 *  - A PLC answers in order: a frame of a shape answers the oldest request of that shape still
 *    owed, or a newer one; either way every request older than that one was answered or lost.
 *  - A frame of a shape may be taken as the answer to a request only while every request of that
 *    shape still owed is the same bytes: whichever it answers, it answers the same question.
 *  - A request whose time ran out while the station kept silent may be owed all the same by a
 *    PLC slower than the user accepts; it stays as a mark, and the next frame of its shape is
 *    taken for its answer rather than trusted.
 *  Stations are apart: each keeps its own order. Pure: times in, no clock, no line. */
class OwedAnswers {
  public:
    /** Kept per station at most: a station that never answers must not grow the list. */
    static constexpr int kKept = 16;

    /** `request` went out at `sendUs` and had left by `leftUs`; its answer has the shape
     *  `expected`. If the PLC keeps to the accepted turnaround, the answer has ended within
     *  `answerUs` (the turnaround and the reply's own time) of the request having left, or of
     *  the answer before it having ended: a PLC answers one request after the other. */
    void Sent(const QByteArray& request, const ReplyShape& expected, qint64 sendUs, qint64 leftUs,
              qint64 answerUs);
    /** Requests whose deadline passed by `nowUs` are no longer owed, or marks. */
    void Expire(qint64 nowUs);
    /** Whether a frame of the shape `expected` answers `request`. */
    bool Trusted(const QByteArray& request, const ReplyShape& expected) const;
    /** Until when an answer to another request of the same shape, sent before the station's
     *  latest frame, may still come; `request` waits so long to be trusted. -1 when none may. */
    qint64 OwedUntilUs(const QByteArray& request, const ReplyShape& expected) const;

    /** Until when an answer to an earlier request of the same bytes may still come; -1 when
     *  none may. */
    qint64 SameOwedUntilUs(const QByteArray& request, const ReplyShape& expected) const;

    /** What a frame that came showed. */
    struct Came {
        bool owed = false;   ///< some request of its shape was owed or marked
        bool marked = false; ///< the oldest of them was a mark: its time had run out
        qint64 sendUs = -1;  ///< when the oldest of them was sent
    };
    /** A whole frame of the shape `frame` began at `atUs`. */
    Came Answered(const ReplyShape& frame, qint64 atUs);
    /** Requests still owed an answer by `station`, marks included. */
    int Owed(int station) const;

  private:
    struct Entry {
        qint64 sendUs;
        qint64 leftUs;
        qint64 answerUs;
        qint64 deadlineUs;
        QByteArray request;
        ReplyShape expected;
        bool marked = false;
    };
    struct Station {
        std::deque<Entry> owed;
        qint64 lastFrameUs = -1;
    };
    /** Each deadline from the one before, the first from `fromUs`. */
    static void Chain(std::deque<Entry>& owed, qint64 fromUs);
    std::map<int, Station> stations;
};

} // namespace quorlin::host

#endif
