#ifndef QUORLIN_TESTS_QUORLINPROBE_H
#define QUORLIN_TESTS_QUORLINPROBE_H

#include "driver/Quorlin.h"

/** The driver's inside, for tests, benchmarks and fuzzers: the only friend of Quorlin, so that
 *  the production class carries no accessors of its own for them. */
struct QuorlinProbe {
    static const QList<VarItem>& ReadList(const Quorlin& q) { return q.readList; }
    static const QList<VarItem>& WriteList(const Quorlin& q) { return q.writeList; }
    static const QList<VarItem>& OnceReadList(const Quorlin& q) { return q.onceReadList; }
    static const std::deque<FrameItem>& SendQueue(const Quorlin& q) { return q.sendQueue; }
    static quorlin::RegisterImage& Image(Quorlin& q) { return q.image; }
    /** The list that fed the last frame: 0 read, 1 write, 2 one-shot, 100 none yet. */
    static int CommMode(const Quorlin& q) { return static_cast<int>(q.commMode); }
    static int WriteTurns(const Quorlin& q) { return q.writeTurns; }
    static int CycleCount(const Quorlin& q) { return q.cycleCount; }
    static bool CommFailed(const Quorlin& q) { return q.commFailed; }
    static const int* LocalRegArgs(const Quorlin& q) { return q.localRegArgs; }
};

#endif
