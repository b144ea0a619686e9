#ifndef QUORLIN_HOST_FRAMEDECODER_H
#define QUORLIN_HOST_FRAMEDECODER_H

#include <QByteArray>
#include <QString>

namespace quorlin::host {

/** The bytes as text: STX and ETX as <STX> and <ETX>, other control and non-ASCII bytes as
 *  <0xNN>, printable ASCII as it is. */
QString ReadableBytes(const QByteArray& bytes);

/** What a request asks for, as the PLC would read it. */
struct RequestMeaning {
    bool valid = false; ///< a well-formed request of one of the four commands
    QString text;       ///< "read D100 x2", "set M12", ... or what is wrong with the frame
    int station = -1;
    QByteArray command;  ///< "42", "44", "46", "47"
    QString type;        ///< register type text ("X" ... "DRC")
    int address = 0;     ///< register number as typed (DRC: 200..255), first bit for bits
    int count = 0;       ///< the frame's count field: words, points or DRC registers
    int replyLength = 0; ///< bytes that a complete reply has
};

/** Decodes a request frame (STX through ETX). */
RequestMeaning DecodeRequest(const QByteArray& frame);

/** Judges and decodes a reply to `request`: "ok D100=0x1234 D101=0xABCD", "ok" for a write,
 *  or what is wrong ("no reply", "bad checksum", "wrong station 02", "truncated: 7 of 17
 *  bytes", ...). */
QString DescribeReply(const QByteArray& request, const QByteArray& reply);

} // namespace quorlin::host

#endif
