#ifndef QUORLIN_FUZZ_FUZZINPUT_H
#define QUORLIN_FUZZ_FUZZINPUT_H

// What the fuzz targets share: reading values off the input front to back (so that seed inputs
// are easy to write), register type texts, reply frames and a check that aborts with a reason.

#include "protocol/Frame.h"
#include <quorlin/Quorlin.h>

#include <QByteArray>
#include <QString>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

/** Reads the input front to back; past its end every read gives 0 or nothing. */
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }

    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t U16() {
        const uint16_t lo = Byte();
        return uint16_t(lo | Byte() << 8);
    }
    uint32_t U32() {
        const uint32_t lo = U16();
        return lo | uint32_t(U16()) << 16;
    }
    /** Any int, short forms first: a byte below 0xF0 stands for -16 .. 223; 0xF0 .. 0xF3 is
     *  followed by a 16-bit value, 0xF4 and 0xF5 by a byte b for INT_MAX - b, 0xF6 and 0xF7 by a
     *  byte b for INT_MIN + b, and 0xF8 .. 0xFF by a full 32-bit value. The edges of int are
     *  where arithmetic overflows, so they get forms of their own. */
    int Int() {
        const uint8_t b = Byte();
        if (b < 0xF0) return int(b) - 16;
        if (b < 0xF4) return int(int16_t(U16()));
        if (b < 0xF6) return INT_MAX - int(Byte());
        if (b < 0xF8) return INT_MIN + int(Byte());
        return int(int32_t(U32()));
    }
    /** Up to `n` bytes as they stand. */
    QByteArray Bytes(size_t n) {
        if (n > left()) n = left();
        QByteArray b(reinterpret_cast<const char*>(p_), qsizetype(n));
        p_ += n;
        return b;
    }
    /** A text of up to `max` bytes, decoded as UTF-8 or Latin-1 by its first byte. */
    QString Text(size_t max) {
        const uint8_t head = Byte();
        const QByteArray b = Bytes(head % (max + 1));
        return head & 0x80 ? QString::fromLatin1(b) : QString::fromUtf8(b);
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

inline const char* const kTypes[12] = {"X", "Y", "M",  "S",  "T", "C",
                                       "R", "D", "TR", "CR", "F", "DRC"};

/** A register type text: mostly one of the twelve, else a near miss or any text. */
inline QString TypeText(Input& in) {
    static const char* const nearMisses[] = {"", "d", "x", "DR", "DRC ", "TRC", "Z", "RT"};
    const uint8_t b = in.Byte();
    if (b < 192) return QString::fromLatin1(kTypes[b % 12]);
    if (b < 240) return QString::fromLatin1(nearMisses[b % 8]);
    return in.Text(6);
}

/** Writes the checksum of everything before it into the two characters before the last. */
inline void FixChecksum(QByteArray& reply) {
    const qsizetype n = reply.size();
    if (n < 3) return;
    quorlin::PutHex2(reply.data() + n - 3, quorlin::FrameChecksum(reply.constData(), int(n - 3)));
}

/** A reply to `request` as the PLC would shape it: its station and command, then `status` and
 *  `data`, checksum and ETX. */
inline QByteArray ReplyTo(const QByteArray& request, char status, const QByteArray& data) {
    QByteArray r;
    r.append('\x02');
    r.append(request.mid(1, 4));
    r.append(status);
    r.append(data);
    r.append("00\x03", 3);
    FixChecksum(r);
    return r;
}

/** A reply built from the input for the frame in `request`, expecting `dataLength` data
 *  characters: mostly well formed with arbitrary data, sometimes of the wrong length or with a
 *  bad checksum, sometimes raw bytes with or without their checksum fixed. */
inline QByteArray Reply(Input& in, const QByteArray& request, int dataLength) {
    const uint8_t mode = in.Byte();
    if ((mode & 3) < 2) {
        const char status = (mode & 16) ? char(in.Byte()) : '0';
        // A longer reply than any frame can ask for is wrong anyway; this keeps inputs cheap.
        const qsizetype want = dataLength < 0 ? 0 : dataLength > 8192 ? 8192 : dataLength;
        QByteArray data = in.Bytes(size_t(want));
        data.append(QByteArray(want - data.size(), '0'));
        if (mode & 4) { // wrong length, checksum still right
            const int delta = int(int8_t(in.Byte()));
            if (delta < 0)
                data.chop(-delta);
            else
                data.append(QByteArray(delta, '0'));
        }
        QByteArray r = ReplyTo(request, status, data);
        if (mode & 8) r[r.size() - 2] = char(r.at(r.size() - 2) ^ 1);
        return r;
    }
    QByteArray raw = in.Bytes(in.U16() & 0x1FFF);
    if ((mode & 3) == 2 && raw.size() >= 3) {
        raw[raw.size() - 1] = '\x03';
        FixChecksum(raw);
    }
    return raw;
}

/** Aborts, which libFuzzer reports as a crash, when a documented promise is broken. */
inline void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

/** DataCom's results: 0, 1, and 11, 41, 71 plus a tag offset of 0 .. 11. */
inline bool IsDataComResult(int r) {
    auto failure = [r](int code) { return r >= code && r <= code + QUORLIN_TAG_OFFSET_MAX; };
    return r == QUORLIN_RETRYING || r == QUORLIN_ACCEPTED || failure(QUORLIN_BAD_FRAME) ||
           failure(QUORLIN_NO_REPLY) || failure(QUORLIN_WRONG_LENGTH);
}

} // namespace fuzz

#endif
