#ifndef QUORLIN_HOST_SCREEN_VALUEBYTES_H
#define QUORLIN_HOST_SCREEN_VALUEBYTES_H

#include <QByteArray>

namespace quorlin::host {

/** The bytes of one value of `width` bits (1, 16 or 32) as the driver's GetRegisterData,
 *  SetRegisterData and write items hold them: one byte for a point, two for a 16-bit register,
 *  four for a DRC register, least significant first. */
QByteArray BytesOfValue(quint32 value, int width);

/** The value the first bytes of `bytes` hold, least significant first: up to four of them (a
 *  16-bit register's two-word views take two registers), fewer when there are fewer. A point
 *  (`width` 1) is 0 or 1. */
quint32 ValueFromBytes(const QByteArray& bytes, int width);

} // namespace quorlin::host

#endif
