/*
 * Requests are built by a cursor that runs through the caller's buffer: each helper writes at it
 * and returns the place after its output, and Finish closes the frame. A reply is matched against
 * the request it answers, so that buffer must stay intact until then. Ranges and buffer sizes are
 * left to the caller.
 */
#include "Baseline.h"

namespace quorlin::bench {

namespace {
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kDigits[] = "0123456789ABCDEF";

inline char* Hex2(char* p, unsigned v) {
    // Only the low byte is spelled: 64 gives "40", but 256 would give "00".
    p[0] = kDigits[(v >> 4) & 15];
    p[1] = kDigits[v & 15];
    return p + 2;
}

inline char* Decimal5(char* p, unsigned v) {
    // Filling from the last digit back yields leading zeros: 100 becomes "00100".
    for (int i = 4; i >= 0; --i) {
        p[i] = char('0' + v % 10);
        v /= 10;
    }
    return p + 5;
}

inline unsigned Sum(const char* p, int n) {
    unsigned s = 0;
    for (int i = 0; i < n; ++i)
        s += static_cast<unsigned char>(p[i]);
    return s & 0xFF;
}

inline char* Finish(char* begin, char* p) {
    // The sum covers STX up to the last character written so far, so every other field must
    // already be in place.
    p = Hex2(p, Sum(begin, int(p - begin)));
    *p++ = kEtx;
    return p;
}

inline unsigned Nibble(char c) {
    return c <= '9' ? unsigned(c - '0') : unsigned(c - 'A' + 10);
}

bool Envelope(const char* reply, int length, const char* request) {
    if (reply[length - 1] != kEtx) return false;
    const unsigned s = Sum(reply, length - 3);
    if (reply[length - 3] != kDigits[s >> 4] || reply[length - 2] != kDigits[s & 15]) return false;
    return reply[1] == request[1] && reply[2] == request[2] && reply[3] == request[3] &&
           reply[4] == request[4];
}
} // namespace

int BaselineWordRead(char* out, int station, char type, int address, int count) {
    char* p = out;
    *p++ = kStx;
    p = Hex2(p, unsigned(station));
    *p++ = '4';
    *p++ = '6';
    p = Hex2(p, unsigned(count));
    *p++ = type;
    p = Decimal5(p, unsigned(address));
    return int(Finish(out, p) - out);
}

int BaselineWordWrite(char* out, int station, char type, int address, const quint16* values,
                      int count) {
    char* p = out;
    *p++ = kStx;
    p = Hex2(p, unsigned(station));
    *p++ = '4';
    *p++ = '7';
    p = Hex2(p, unsigned(count));
    *p++ = type;
    p = Decimal5(p, unsigned(address));
    for (int i = 0; i < count; ++i) {
        p = Hex2(p, values[i] >> 8);
        p = Hex2(p, values[i] & 0xFF);
    }
    return int(Finish(out, p) - out);
}

bool BaselineReadReply(const char* reply, int length, const char* request, quint16* words,
                       int count) {
    // The length is tested first because Envelope indexes from both ends. STX, station, command,
    // status, checksum and ETX take 9 characters, so 64 words need 265.
    if (length != 9 + 4 * count || !Envelope(reply, length, request)) return false;
    const char* d = reply + 6;
    for (int i = 0; i < count; ++i, d += 4)
        words[i] =
            quint16(Nibble(d[0]) << 12 | Nibble(d[1]) << 8 | Nibble(d[2]) << 4 | Nibble(d[3]));
    return true;
}

bool BaselineWriteReply(const char* reply, int length, const char* request) {
    return length == 9 && Envelope(reply, length, request);
}

} // namespace quorlin::bench
