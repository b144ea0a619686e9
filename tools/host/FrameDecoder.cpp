/*
 * Turns captured protocol frames into one-line text for traces and logs, and judges replies
 * against the request that caused them. A request is checked from the outside in: frame marks and
 * checksum first, then station, command, register name and values, so each step may index what the
 * earlier ones proved present. DescribeReply decodes the request again to learn the register range
 * and the reply length to expect, then names the first thing that does not fit or prints the
 * values. Nothing is kept between calls, and bad input ends in a text, not an error code.
 */
#include "FrameDecoder.h"

#include "protocol/Frame.h"

#include <QStringList>

namespace quorlin::host {

namespace {
constexpr int kShownValues = 8; // longer replies are cut so that a trace line stays readable

// Stricter than toInt, which also takes a sign or blanks: a register number in a frame is bare
// digits, so "+0100" has to fail here.
bool IsDecimal(const QByteArray& s) {
    if (s.isEmpty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Lower-case digits are refused, as the frames use upper case. With n = 0 the result is true, so
// callers check lengths themselves.
bool IsHex(const char* p, int n) {
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// `digits` is a minimum width: 0x1A with 4 digits gives "0x001A", while a wider value is not cut.
QString Hex(quint32 v, int digits) {
    return QString::fromLatin1("0x") +
           QString::number(v, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// The sum runs over all bytes before the two checksum digits, STX included, and is sent high digit
// first, just ahead of ETX. The frame needs at least three bytes, so callers test the length
// before they call this.
bool ChecksumOk(const QByteArray& f) {
    const int n = static_cast<int>(f.size());
    const int sum = FrameChecksum(f.constData(), n - 3);
    return f.at(n - 3) == HexDigit(sum >> 4) && f.at(n - 2) == HexDigit(sum & 15);
}

struct Name {
    QString type;
    int address = 0;
    int length = 0; // characters of the name in the frame
};

// The register name at the start of `s`, spelled as the frames spell it.
bool ParseName(const QByteArray& s, const QByteArray& command, Name& name) {
    struct Prefix {
        const char* spelling;
        const char* type;
        int digits;
        // Two-character commands run together; a row applies if the command is found in the
        // string. This works because the caller has already narrowed the command to the known
        // ones.
        const char* commands;
    };
    // Order matters: DRC stands before D, and RT and RC before R. With D first, "DRC0200" would
    // match it, find "RC020" where digits belong and be refused.
    static const Prefix prefixes[] = {
        {"DRC", "DRC", 4, "4647"}, {"WX", "X", 4, "46"},  {"WY", "Y", 4, "46"},
        {"WM", "M", 4, "46"},      {"WS", "S", 4, "46"},  {"RT", "TR", 4, "4647"},
        {"RC", "CR", 4, "4647"},   {"R", "R", 5, "4647"}, {"D", "D", 5, "4647"},
        {"F", "F", 5, "4647"},     {"T", "T", 4, "44"},   {"C", "C", 4, "44"},
        {"Y", "Y", 4, "42"},       {"M", "M", 4, "42"},   {"S", "S", 4, "42"},
    };
    for (const Prefix& p : prefixes) {
        const QByteArray spelling(p.spelling);
        if (!s.startsWith(spelling)) continue;
        if (!QByteArray(p.commands).contains(command)) continue;
        const QByteArray digits = s.mid(spelling.size(), p.digits);
        if (digits.size() != p.digits || !IsDecimal(digits)) return false;
        name.type = QString::fromLatin1(p.type);
        name.address = digits.toInt();
        name.length = static_cast<int>(spelling.size()) + p.digits;
        return true;
    }
    return false;
}

QString Register(const QString& type, int address) {
    return type + QString::number(address);
}

// These types are bits that word commands carry 16 to a word, so their texts show ranges rather
// than single registers.
bool IsBitWords(const QString& type) {
    return type == QLatin1String("X") || type == QLatin1String("Y") || type == QLatin1String("M") ||
           type == QLatin1String("S");
}
} // namespace

QString ReadableBytes(const QByteArray& bytes) {
    QString out;
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0x80 would be negative, and Hex would print it as
        // 0xFFFFFF80.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == STX)
            out += QLatin1String("<STX>");
        else if (ch == ETX)
            out += QLatin1String("<ETX>");
        else if (c >= 0x20 && c < 0x7F)
            out += QLatin1Char(ch);
        else
            out += QString::fromLatin1("<%1>").arg(Hex(c, 2));
    }
    return out;
}

// `valid` stays false on every early return and `text` then says why. Station and command are
// already filled in when only the body is malformed, but the other fields should be read only if
// `valid` is set.
RequestMeaning DecodeRequest(const QByteArray& f) {
    RequestMeaning m;
    const int n = static_cast<int>(f.size());
    // Eight bytes is a frame with an empty body: STX, two station digits, two command characters,
    // two checksum digits and ETX.
    if (n < 8 || f.at(0) != STX) {
        m.text = QString::fromLatin1("not a request frame");
        return m;
    }
    if (f.at(n - 1) != ETX) {
        m.text = QString::fromLatin1("request without ETX");
        return m;
    }
    if (!ChecksumOk(f)) {
        m.text = QString::fromLatin1("request with bad checksum");
        return m;
    }
    if (!IsHex(f.constData() + 1, 2)) {
        m.text = QString::fromLatin1("request with bad station field");
        return m;
    }
    m.station = static_cast<int>(HexValue(f.constData() + 1, 2));
    m.command = f.mid(3, 2);
    // The body lies between command and checksum. A 16-byte read of two registers from D100 has
    // the 8-byte body "02D00100".
    const QByteArray body = f.mid(5, n - 8);
    m.replyLength = kReplyOverhead;

    if (m.command == kCmdSetBit) {
        Name name;
        // The empty test must come first, as at(0) needs a byte. The last test refuses anything
        // trailing the register name.
        if (body.isEmpty() || (body.at(0) != kActionSet && body.at(0) != kActionReset) ||
            !ParseName(body.mid(1), m.command, name) || name.length != body.size() - 1) {
            m.text = QString::fromLatin1("malformed bit write");
            return m;
        }
        m.type = name.type;
        m.address = name.address;
        m.count = 1;
        m.valid = true;
        m.text = QString::fromLatin1(body.at(0) == kActionSet ? "set %1" : "reset %1")
                     .arg(Register(m.type, m.address));
        return m;
    }

    Name name;
    const bool known =
        m.command == kCmdReadWords || m.command == kCmdReadPoints || m.command == kCmdWriteWords;
    if (!known) {
        m.text = QString::fromLatin1("unknown command %1").arg(QString::fromLatin1(m.command));
        return m;
    }
    if (body.size() < 2 || !IsHex(body.constData(), 2) ||
        !ParseName(body.mid(2), m.command, name)) {
        m.text = QString::fromLatin1("malformed %1 request").arg(QString::fromLatin1(m.command));
        return m;
    }
    m.type = name.type;
    m.address = name.address;
    // Two hex digits, so 0 to 255. What it counts depends on command and type, which is why
    // `count` is worked out separately in each branch below.
    const int field = static_cast<int>(HexValue(body.constData(), 2));
    const QByteArray values = body.mid(2 + name.length);
    const bool dbl = m.type == QLatin1String("DRC");

    if (m.command == kCmdWriteWords) {
        const int width = dbl ? 8 : 4;
        m.count = field;
        // The length must match exactly, which also keeps the loop below inside the data: two DRC
        // values need 16 digits, two 16-bit ones need 8.
        if (values.size() != width * field || !IsHex(values.constData(), int(values.size()))) {
            m.text = QString::fromLatin1("malformed write of %1 x%2")
                         .arg(Register(m.type, m.address))
                         .arg(field);
            return m;
        }
        QStringList shown;
        for (int i = 0; i < field && i < kShownValues; ++i)
            shown << Hex(HexValue(values.constData() + width * i, width), width);
        if (field > kShownValues) shown << QString::fromLatin1("...");
        m.valid = true;
        m.text = QString::fromLatin1("write %1 x%2: %3")
                     .arg(Register(m.type, m.address))
                     .arg(field)
                     .arg(shown.join(QLatin1Char(' ')));
        return m;
    }
    // The read commands carry nothing after the register name.
    if (!values.isEmpty()) {
        m.text = QString::fromLatin1("malformed %1 request").arg(QString::fromLatin1(m.command));
        return m;
    }
    m.valid = true;
    if (m.command == kCmdReadPoints) {
        // A point count of 256 travels as "00".
        m.count = field == 0 ? 256 : field;
        // Each point comes back as one character.
        m.replyLength = kReplyOverhead + m.count;
        m.text = QString::fromLatin1("read %1 x%2").arg(Register(m.type, m.address)).arg(m.count);
    } else if (dbl) {
        // A DRC read counts 16-bit words, two per register, unlike a DRC write, whose field counts
        // registers. A field of 04 means 2 registers and 16 reply digits.
        m.count = field / 2;
        m.replyLength = kReplyOverhead + 8 * m.count;
        m.text = QString::fromLatin1("read %1 x%2").arg(Register(m.type, m.address)).arg(m.count);
    } else if (IsBitWords(m.type)) {
        // Each word covers 16 points in 4 digits: one word from X0 reads "X0..15 (1 word)".
        m.count = field;
        m.replyLength = kReplyOverhead + 4 * field;
        m.text = QString::fromLatin1("read %1..%2 (%3 word%4)")
                     .arg(Register(m.type, m.address))
                     .arg(m.address + 16 * field - 1)
                     .arg(field)
                     .arg(QLatin1String(field == 1 ? "" : "s"));
    } else {
        m.count = field;
        m.replyLength = kReplyOverhead + 4 * field;
        m.text = QString::fromLatin1("read %1 x%2").arg(Register(m.type, m.address)).arg(field);
    }
    return m;
}

// The order of the checks decides which fault is named when several apply. Frame marks and minimum
// length come before the checksum, which indexes from the end, and the total length is compared
// only once station and command are known to match.
QString DescribeReply(const QByteArray& request, const QByteArray& r) {
    if (r.isEmpty()) return QString::fromLatin1("no reply");
    const RequestMeaning q = DecodeRequest(request);
    const int n = static_cast<int>(r.size());
    const int stx = static_cast<int>(r.indexOf(STX));
    if (stx < 0) return QString::fromLatin1("garbage, no STX");
    if (stx > 0) return QString::fromLatin1("%1 bytes of garbage before STX").arg(stx);
    if (r.at(n - 1) != ETX) {
        if (q.valid && n < q.replyLength)
            return QString::fromLatin1("truncated: %1 of %2 bytes").arg(n).arg(q.replyLength);
        return QString::fromLatin1("no ETX at the end");
    }
    if (n < kReplyOverhead) return QString::fromLatin1("too short: %1 bytes").arg(n);
    if (!ChecksumOk(r)) return QString::fromLatin1("bad checksum");
    // Compared as raw characters, so an intact reply can be matched even to a request that did not
    // decode.
    if (request.size() >= 5 && r.mid(1, 2) != request.mid(1, 2))
        return QString::fromLatin1("wrong station %1").arg(QString::fromLatin1(r.mid(1, 2)));
    if (request.size() >= 5 && r.mid(3, 2) != request.mid(3, 2))
        return QString::fromLatin1("wrong command %1").arg(QString::fromLatin1(r.mid(3, 2)));
    if (q.valid && n != q.replyLength)
        return QString::fromLatin1("wrong length: %1 bytes, %2 expected").arg(n).arg(q.replyLength);
    // Writes bring no values back, and without a valid request there is no register to attach data
    // to.
    if (!q.valid || q.command == kCmdSetBit || q.command == kCmdWriteWords)
        return QString::fromLatin1("ok");

    const QByteArray data = r.mid(kReplyDataOffset, n - kReplyOverhead);
    QStringList shown;
    if (q.command == kCmdReadPoints) {
        QStringList on;
        // Position i is the point at address + i; any character other than '1' counts as off.
        for (int i = 0; i < data.size(); ++i)
            if (data.at(i) == '1') on << Register(q.type, q.address + i);
        const QString range = QString::fromLatin1("%1..%2")
                                  .arg(Register(q.type, q.address))
                                  .arg(q.address + q.count - 1);
        if (on.isEmpty()) return QString::fromLatin1("ok %1 all off").arg(range);
        // With 11 points on, the first 8 are named, followed by "+3 more".
        if (on.size() > kShownValues) {
            const int more = int(on.size()) - kShownValues;
            on = on.mid(0, kShownValues);
            on << QString::fromLatin1("+%1 more").arg(more);
        }
        return QString::fromLatin1("ok %1 on: %2").arg(range, on.join(QLatin1Char(' ')));
    }
    const bool dbl = q.type == QLatin1String("DRC");
    const int width = dbl ? 8 : 4;
    // The data is cut into fixed-width hex values: "1234ABCD" for D100 becomes D100=0x1234 and
    // D101=0xABCD, whereas for a DRC register it is a single value.
    const int values = int(data.size()) / width;
    for (int i = 0; i < values && i < kShownValues; ++i) {
        const quint32 v = HexValue(data.constData() + width * i, width);
        if (IsBitWords(q.type)) {
            // The second word of a read from X0 has i = 1 and is shown as X16..31.
            const int first = q.address + 16 * i;
            shown << QString::fromLatin1("%1..%2=%3")
                         .arg(Register(q.type, first))
                         .arg(first + 15)
                         .arg(Hex(v, 4));
        } else {
            shown << QString::fromLatin1("%1=%2")
                         .arg(Register(q.type, q.address + i))
                         .arg(Hex(v, width));
        }
    }
    if (values > kShownValues) shown << QString::fromLatin1("+%1 more").arg(values - kShownValues);
    return QString::fromLatin1("ok ") + shown.join(QLatin1Char(' '));
}

} // namespace quorlin::host
