#ifndef QUORLIN_BENCH_BASELINE_H
#define QUORLIN_BENCH_BASELINE_H

#include <QtGlobal>

/* The least work a poll cycle needs, as a yardstick for the driver: requests spelled into a
 * caller's fixed buffer, replies checked and decoded in place. No allocation, no lock, no list. */
namespace quorlin::bench {

/** A "46" read of `count` 16-bit registers of a one-letter type into `out` (16 bytes). Returns
 *  the frame's length. */
int BaselineWordRead(char* out, int station, char type, int address, int count);

/** A "47" write of `count` 16-bit values into `out` (16 + 4 x count bytes). Returns the length. */
int BaselineWordWrite(char* out, int station, char type, int address, const quint16* values,
                      int count);

/** Checks a read reply to `request` (length, ETX, checksum, station and command) and decodes
 *  its `count` words into `words`. */
bool BaselineReadReply(const char* reply, int length, const char* request, quint16* words,
                       int count);

/** Checks the 9-byte acknowledgement of a write `request`. */
bool BaselineWriteReply(const char* reply, int length, const char* request);

} // namespace quorlin::bench

#endif
