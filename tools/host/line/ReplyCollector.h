#ifndef QUORLIN_HOST_LINE_REPLYCOLLECTOR_H
#define QUORLIN_HOST_LINE_REPLYCOLLECTOR_H

#include <QByteArray>

namespace quorlin::host {

/** Decides, byte by byte, when the reply to one request is complete: at `replyLength` bytes,
 *  or at an ETX that ends a complete frame (an STX and at least seven characters before it),
 *  whichever comes first. The echo of the request that a two-wire adapter returns is dropped
 *  when asked for; bytes that turn out not to be the echo count as reply. What it holds is
 *  bounded by the longest frame: past it, the bytes before the latest STX are dropped, as no
 *  frame can begin there. No timing here: the caller ends a reply that never completes. */
class ReplyCollector {
  public:
    /** Starts a new reply; `echo` is the request when its echo is expected, else empty. */
    void Start(int replyLength, const QByteArray& echo = QByteArray());
    /** Takes received bytes; returns true once the reply is complete. Bytes after the end of a
     *  complete reply are not part of it (they are noise on the line). */
    bool Feed(const QByteArray& bytes);
    /** Takes bytes from `data` up to the end of the reply; returns how many it took, all `size`
     *  unless the reply completed before them. Nothing is copied for the bytes it leaves. */
    qsizetype Take(const char* data, qsizetype size);
    bool Complete() const { return complete; }
    /** Whether the whole echo given to Start came and was dropped. */
    bool EchoDropped() const { return echoDone && !echo.isEmpty() && echoMatched == echo.size(); }
    /** Whether any byte has come since Start, an echo prefix included. */
    bool Started() const { return !reply.isEmpty() || (!echoDone && echoMatched > 0); }
    /** Whether an STX has come since Start: a frame may have begun. */
    bool FrameBegun() const { return lastStx >= 0; }
    /** Everything received as reply so far (an echo prefix that has not been confirmed yet
     *  included). */
    QByteArray Reply() const;
    /** The bytes of the last Feed that came after the end of the reply. */
    const QByteArray& Leftover() const { return leftover; }

  private:
    void Append(char c);
    void DropBeforeLatestStx();

    int replyLength = 0;
    QByteArray echo;
    int echoMatched = 0;
    bool echoDone = true;
    QByteArray reply;
    QByteArray leftover;
    int lastStx = -1;
    bool complete = false;
};

} // namespace quorlin::host

#endif
