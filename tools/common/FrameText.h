#ifndef QUORLIN_TOOLS_FRAMETEXT_H
#define QUORLIN_TOOLS_FRAMETEXT_H

#include <QByteArray>
#include <QString>

namespace quorlin::tools {

/** A frame as traces show it: STX and ETX as <STX> and <ETX>, other control and non-ASCII bytes
 *  as <0xNN>, printable ASCII as it is. */
QString ReadableBytes(const QByteArray& bytes);

/** "02 30 31", "02:30:31" or "023031": pairs of hex digits and separators, nothing else;
 *  otherwise false. */
bool BytesFromHex(const QString& text, QByteArray& out);

/** Bytes from text as ReadableBytes writes it: <STX>, <ETX>, <0xNN> and printable characters.
 *  <NN>, as older simulator traces wrote a byte, is taken too. False, with a message, for a
 *  character that is no byte. */
bool BytesFromReadable(const QString& text, QByteArray& out, QString& error);

} // namespace quorlin::tools

#endif
