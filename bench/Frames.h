#ifndef QUORLIN_BENCH_FRAMES_H
#define QUORLIN_BENCH_FRAMES_H

#include <quorlin/Quorlin.h>

#include <QByteArray>

#include <vector>

/* Replies as a PLC sends them and the records a host hands the driver, for the benchmarks. */
namespace quorlin::bench {

/** `count` register values that vary, so that no decoder can guess them. */
std::vector<quint16> SampleWords(int count);

/** A "46" reply from `station` carrying `words`, status "0", correct checksum. */
QByteArray ReadReply(int station, const std::vector<quint16>& words);

/** The acknowledgement of a "47" write from `station`. */
QByteArray WriteReply(int station);

/** A ComInfo for single-station polling of station 1. */
ComInfo PollComInfo();

/** A record of `type` at `address`, `count`, station 1; access 1 with `data` for a write. */
VarItem Record(const char* type, int address, int count, int access = 0,
               const QByteArray& data = QByteArray());

} // namespace quorlin::bench

#endif
