#ifndef QUORLIN_HOST_SOAKCHECK_H
#define QUORLIN_HOST_SOAKCHECK_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace quorlin::host {

/** What a soak run left behind, as the files hold it. */
struct SoakFiles {
    QByteArray journal; ///< the host's --journal: JSON lines
    QByteArray report;  ///< the host's --report
    QByteArray dump;    ///< the simulator's --dump at the end
    QByteArray preset;  ///< the simulator's --preset (may be empty: memory started at 0)
    QByteArray simLog;  ///< the simulator's output with --trace (may be empty: no fault figures)
};

struct SoakLimits {
    double warmUpS = 10;          ///< memory samples before this are not held against the host
    qint64 growthLimitKib = 1024; ///< resident growth after the warm-up must stay below this
};

/** The figures of a run (one line each) and every check it failed (one line each). */
struct SoakVerdict {
    QStringList figures;
    QStringList failures;
};

/** "1 D100" -> value, for every register that a memory file names; false with a message naming
 *  the line when the text is not in the simulator's preset and dump format. */
bool ParseMemory(const QByteArray& text, QMap<QString, quint32>& memory, QString& error);

/** Holds the run against its checks: every write was reported exactly once and after it was
 *  made; every write reported done is in the PLC's memory unless a later write to the same
 *  register put another value there; each register holds what its last write put there (or its
 *  value at start when it was never written); every variable read after its last write shows
 *  the PLC's value; every frame reached the PLC and no faulty reply was accepted; every
 *  writable type was written on every station; resident memory after the warm-up grew by less
 *  than the limit. */
SoakVerdict CheckSoak(const SoakFiles& files, const SoakLimits& limits);

} // namespace quorlin::host

#endif
