/*
 * Decodes a request frame, carries it out on a station's memory and wraps the resulting data in a
 * reply. Parsing checks the envelope and checksum first, then the station and command, then the
 * body that the command calls for. Execution relies on a request that parsed as Ok and does no
 * syntax checks of its own. Points can also be read and written sixteen at a time as words, and
 * both directions must use the same bit order.
 */
#include "tools/sim/core/Requests.h"

#include "protocol/Frame.h"

namespace quorlin::sim {

namespace {

// Returns -1 for anything that is not a hex digit; lower case is accepted too.
int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads the most significant digit first and sets `*value` only when every digit is good. Eight
// digits, the widest field used here, just fill the 32 bits.
bool HexField(const char* p, int digits, quint32* value) {
    quint32 v = 0;
    for (int i = 0; i < digits; ++i) {
        const int n = HexNibble(p[i]);
        if (n < 0) return false;
        v = (v << 4) | quint32(n);
    }
    *value = v;
    return true;
}

/** A decimal field of the driver: its first character may be a letter, which stands for a
 *  quotient of 10 to 15 (addresses of 10^(digits-1) x 10 and more). */
bool DecimalField(const char* p, int digits, qint64* value) {
    const char first = p[0];
    qint64 v;
    if (first >= '0' && first <= '9')
        v = first - '0';
    else if (first >= 'A' && first <= 'F')
        v = first - 'A' + 10;
    else
        return false;
    // Only the first character may be a letter: "A234" starts at 10 and becomes 10234, while
    // "1A34" is refused.
    for (int i = 1; i < digits; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

// Only areas made of single points are accepted; the word registers are named in ParseWordName.
bool PointArea(char c, Area* area) {
    switch (c) {
    case 'X':
        *area = Area::X;
        return true;
    case 'Y':
        *area = Area::Y;
        return true;
    case 'M':
        *area = Area::M;
        return true;
    case 'S':
        *area = Area::S;
        return true;
    case 'T':
        *area = Area::T;
        return true;
    case 'C':
        *area = Area::C;
        return true;
    default:
        return false;
    }
}

/** The register name of a "46" or "47" frame at p; returns its length, 0 when there is none. */
int ParseWordName(const char* p, int available, Request* request) {
    if (available >= 6 && p[0] == 'W') {
        // Only X, Y, M and S can be read as words of sixteen points; T and C are refused although
        // PointArea knows them.
        if (p[1] == 'T' || p[1] == 'C' || !PointArea(p[1], &request->area)) return 0;
        request->bitWords = true;
        return DecimalField(p + 2, 4, &request->start) ? 6 : 0;
    }
    // The DRC name is one character longer than the others, so the caller needs the returned
    // length to find where the values start.
    if (available >= 7 && p[0] == 'D' && p[1] == 'R' && p[2] == 'C') {
        request->area = Area::DRC;
        if (!DecimalField(p + 3, 4, &request->start)) return 0;
        const AreaInfo& info = InfoOf(Area::DRC);
        // The range is checked on the spot, so a DRC number outside its area makes the whole frame
        // unparsable.
        return request->start >= info.first && request->start < info.end ? 7 : 0;
    }
    if (available < 6) return 0;
    // "RT" and "RC" first: a 5-digit R field whose first quotient is 12 would read the same.
    if (p[0] == 'R' && (p[1] == 'T' || p[1] == 'C')) {
        request->area = p[1] == 'T' ? Area::TR : Area::CR;
        return DecimalField(p + 2, 4, &request->start) ? 6 : 0;
    }
    switch (p[0]) {
    case 'R':
        request->area = Area::R;
        break;
    case 'D':
        request->area = Area::D;
        break;
    case 'F':
        request->area = Area::F;
        break;
    default:
        return 0;
    }
    // One letter and five digits make up the same six characters as two letters and four digits.
    return DecimalField(p + 1, 5, &request->start) ? 6 : 0;
}

// Writes the high digit first and pads with zeros: 0x2A in four digits is "002A". Bits above the
// asked width are dropped.
void AppendHex(QByteArray& out, quint32 value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.append(HexDigit((value >> shift) & 15));
}

// A count field of "00" stands for 256: that is what the driver sends when it asks for 256.
int CountOf(quint32 field) {
    return field == 0 ? 256 : int(field);
}

} // namespace

RequestStatus ParseRequest(const QByteArray& frame, Request* request) {
    *request = Request();
    const int size = int(frame.size());
    // Eight bytes is a frame with an empty body: STX, two station digits, two command characters,
    // two checksum digits and ETX.
    if (size < 8 || frame.at(0) != STX || frame.at(size - 1) != ETX)
        return RequestStatus::Unparsable;
    const char* p = frame.constData();
    quint32 checksum;
    // The sum covers everything from STX up to its own two digits. It is checked before any field
    // is read, so with BadChecksum the station and command in `*request` are still unset.
    if (!HexField(p + size - 3, 2, &checksum) || int(checksum) != FrameChecksum(p, size - 3)) {
        return RequestStatus::BadChecksum;
    }
    quint32 station;
    if (!HexField(p + 1, 2, &station)) return RequestStatus::Unparsable;
    request->station = int(station);
    request->command = frame.mid(3, 2);

    const char* body = p + 5;
    // The body is what remains after the eight envelope bytes; each length test below counts from
    // here.
    const int n = size - 8;
    const RequestStatus bad = RequestStatus::Unparsable;
    if (request->command == kCmdSetBit) {
        request->kind = Request::Kind::SetPoint;
        // Action, area letter and four address digits.
        if (n != 6 || (body[0] != kActionSet && body[0] != kActionReset)) return bad;
        request->set = body[0] == kActionSet;
        request->count = 1;
        if (!PointArea(body[1], &request->area)) return bad;
        return DecimalField(body + 2, 4, &request->start) ? RequestStatus::Ok : bad;
    }
    if (request->command == kCmdReadPoints) {
        request->kind = Request::Kind::ReadPoints;
        quint32 count;
        // Two count digits, area letter and four address digits. The length is tested first so
        // that the reads stay inside the body.
        if (n != 7 || !HexField(body, 2, &count) || !PointArea(body[2], &request->area)) return bad;
        request->count = CountOf(count);
        return DecimalField(body + 3, 4, &request->start) ? RequestStatus::Ok : bad;
    }
    const bool read = request->command == kCmdReadWords;
    if (!read && request->command != kCmdWriteWords) return bad;
    // Kind and area are filled in before the rest is checked, so `*request` is meaningful only
    // when the result is Ok.
    request->kind = read ? Request::Kind::ReadWords : Request::Kind::WriteWords;
    quint32 count;
    if (n < 2 || !HexField(body, 2, &count)) return bad;
    const int nameLength = ParseWordName(body + 2, n - 2, request);
    if (nameLength == 0) return bad;
    const bool doubles = request->area == Area::DRC;
    if (read) {
        if (n != 2 + nameLength) return bad;
        // DRC reads count 16-bit words, two to a register.
        request->count = doubles ? CountOf(count) / 2 : CountOf(count);
        return RequestStatus::Ok;
    }
    const int width = doubles ? 8 : 4;
    const char* values = body + 2 + nameLength;
    const int length = n - 2 - nameLength;
    if (length % width != 0) return bad;
    // Sixteen value characters are two DRC registers or four 16-bit ones.
    const int registers = length / width;
    // Writes carry their values, so the count field only has to agree with them.
    if (quint32(registers & 0xFF) != count) return bad;
    for (int i = 0; i < registers; ++i) {
        quint32 v;
        if (!HexField(values + i * width, width, &v)) return bad;
        request->values.push_back(v);
    }
    request->count = registers;
    return RequestStatus::Ok;
}

// Returns the data part of the reply, which stays empty for the two kinds that write.
QByteArray Execute(const Request& request, StationMemory& memory) {
    QByteArray data;
    switch (request.kind) {
    case Request::Kind::SetPoint:
        memory.SetValue(request.area, request.start, request.set ? 1 : 0);
        break;
    case Request::Kind::ReadPoints:
        data.reserve(request.count);
        for (int i = 0; i < request.count; ++i) {
            data.append(memory.Value(request.area, request.start + i) != 0 ? '1' : '0');
        }
        break;
    case Request::Kind::ReadWords:
        for (int k = 0; k < request.count; ++k) {
            if (request.bitWords) {
                quint32 word = 0;
                // The lowest point goes to bit 0: with only the first and fourth points set, the
                // word is 1 + 8 and is sent as "0009". Word k starts 16 * k points after the
                // start.
                for (int j = 0; j < 16; ++j) {
                    if (memory.Value(request.area, request.start + 16 * k + j) != 0)
                        word |= 1u << j;
                }
                AppendHex(data, word, 4);
            } else {
                AppendHex(data, memory.Value(request.area, request.start + k),
                          request.area == Area::DRC ? 8 : 4);
            }
        }
        break;
    case Request::Kind::WriteWords:
        for (size_t k = 0; k < request.values.size(); ++k) {
            const quint32 v = request.values[k];
            if (request.bitWords) {
                // Mirror image of the read above. All sixteen points are written, so zero bits
                // clear their points.
                for (int j = 0; j < 16; ++j) {
                    memory.SetValue(request.area, request.start + 16 * qint64(k) + j, (v >> j) & 1);
                }
            } else {
                memory.SetValue(request.area, request.start + qint64(k), v);
            }
        }
        break;
    }
    return data;
}

// The station and command of the request go back in the reply together with the data from Execute.
QByteArray BuildReply(int station, const QByteArray& command, const QByteArray& data) {
    return ReplyFrame(station, command.constData(), data);
}

} // namespace quorlin::sim
