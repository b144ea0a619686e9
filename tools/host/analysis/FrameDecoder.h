#ifndef QUORLIN_HOST_ANALYSIS_FRAMEDECODER_H
#define QUORLIN_HOST_ANALYSIS_FRAMEDECODER_H

#include "tools/common/FrameText.h"

#include <quorlin/Quorlin.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorlin::host {

using tools::ReadableBytes;

/** A frame's checksum field against the sum of its bytes. */
struct ChecksumField {
    bool present = false; ///< the frame is long enough to have one
    bool right = false;   ///< the field holds the sum, upper-case, as the driver writes it
    QByteArray sent;      ///< the two characters of the field
    int sum = 0;          ///< the sum of the bytes before it, modulo 256
    /** "64 right" or "65 wrong, the bytes sum to 64". */
    QString Text() const;
};

/** What a request asks for, as the PLC would read it. */
struct RequestMeaning {
    bool valid = false;  ///< a well-formed request of one of the four commands, checksum right
    bool parsed = false; ///< its fields could be read (valid, or valid but for the checksum)
    QString text;        ///< "read D100 x2", "set M12", ... or what is wrong with the frame
    QString meaning;     ///< what the fields ask for, also when the checksum is wrong (parsed)
    int station = -1;
    QByteArray command;  ///< "42", "44", "46", "47"
    QString type;        ///< register type text ("X" ... "DRC")
    int address = 0;     ///< register number as typed (DRC: 200..255), first bit for bits
    int count = 0;       ///< the frame's count field: words, points or DRC registers
    int replyLength = 0; ///< bytes that a complete reply has
    QStringList values;  ///< the values a write carries, "0x1234"
    ChecksumField checksum;
    /** The request as the driver's own builder makes it, for judging a reply (parsed only). */
    FrameItem item{};
};

/** What the command code means, "read words", "write words", ... or empty. */
QString CommandName(const QByteArray& command);

/** Decodes a request frame (STX through ETX). A request counts as valid only when the driver's
 *  own builder, given the fields read from it, makes exactly the same bytes. */
RequestMeaning DecodeRequest(const QByteArray& frame);

/** The station a request is for, from its station field; -1 when it has none. */
int RequestStation(const QByteArray& frame);

/** What a reply says, on its own or as the answer to a request. */
struct ReplyMeaning {
    bool ok = false; ///< accepted as the answer to its request, or well-formed when alone
    QString text;    ///< "ok D100=0x1234 D101=0xABCD", "ok" for a write, or what is wrong
    int station = -1;
    QByteArray command;
    QByteArray status;  ///< the character after the command, which the driver does not examine
    QStringList values; ///< "0x1234", or "T0..15 on: T0 T15" for points
    ChecksumField checksum;
};

/** Judges and decodes a reply to `request` (null: a reply without its request, decoded as far
 *  as the reply alone tells). */
ReplyMeaning DecodeReply(const RequestMeaning* request, const QByteArray& reply);

/** Judges and decodes a reply to `request`: "ok D100=0x1234 D101=0xABCD", "ok" for a write,
 *  or what is wrong ("no reply", "bad checksum", "wrong station 02", "truncated: 7 of 17
 *  bytes", ...). */
QString DescribeReply(const QByteArray& request, const QByteArray& reply);

} // namespace quorlin::host

#endif
