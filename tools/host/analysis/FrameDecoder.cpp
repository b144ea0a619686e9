/*
 * Puts captured request and reply frames into words by taking the driver's own frame builders as
 * the authority on how a frame is spelled. A request goes through envelope checks and then field
 * parsing against a table built from the driver's probe requests. The parsed fields are built into
 * a frame again, which must match the captured bytes up to the checksum. That rebuilt item stays
 * in the request's meaning, and reply decoding needs it for the expected length, the station and
 * command to compare, and the driver's reply check. A reply without a parsed request is read from
 * its own bytes alone, with less detail.
 */
#include "tools/host/analysis/FrameDecoder.h"

#include "protocol/Frame.h"
#include "protocol/ReadRequests.h"
#include "protocol/RegisterTypes.h"
#include "protocol/ResponseCheck.h"
#include "protocol/WriteRequests.h"
#include "tools/common/Numbers.h"
#include "tools/host/screen/ValueBytes.h"

#include <vector>

namespace quorlin::host {

using tools::Hex;

namespace {
constexpr int kShownValues = 8; // longer replies are cut so that a trace line stays readable

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Only upper-case digits pass, so a frame with lower-case hex fails here. The caller makes sure
// that n bytes exist at p; with n = 0 the answer is true, so an empty value field counts as hex.
bool IsHex(const char* p, int n) {
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (!(IsDigit(c) || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

QString L(const char* text) {
    return QString::fromLatin1(text);
}

// The last three bytes are two checksum digits and ETX, and the sum is taken over the n - 3 bytes
// ahead of them, STX included in the range. Frames under four bytes have no room for that and come
// back with `present` unset. Whether the last byte really is ETX is for the caller to check first.
ChecksumField ChecksumOf(const QByteArray& f) {
    ChecksumField c;
    const int n = static_cast<int>(f.size());
    if (n < 4) return c;
    c.present = true;
    c.sent = f.mid(n - 3, 2);
    c.sum = FrameChecksum(f.constData(), n - 3);
    c.right = c.sent.at(0) == HexDigit(c.sum >> 4) && c.sent.at(1) == HexDigit(c.sum & 15);
    return c;
}

// The register name of the command data starts after the action character of a bit write and
// after the two-digit count of the other commands.
int NameOffset(const QByteArray& command) {
    // STX is byte 0, the station bytes 1 and 2, the command bytes 3 and 4. A bit write has its
    // action at 5 and the name from 6; a count takes 5 and 6, so the name starts at 7.
    return command == kCmdSetBit ? 6 : 7;
}

/** How a type's register name is spelled in one command. */
struct Spelling {
    RegType type;
    QByteArray command;
    QByteArray prefix; // "WX", "D", "RT", "DRC"
    int digits;
    int base; // the number the frame carries for the driver's address 0 (DRC: 200)
};

// The probe must carry nothing between the name and the three closing bytes, because all of that
// stretch is taken as the name. It splits at the first digit: a name "D00000" would give prefix
// "D", five digits and base 0.
Spelling SpellingOf(RegType type, const QByteArray& probe) {
    Spelling s{type, probe.mid(3, 2), QByteArray(), 0, 0};
    const int at = NameOffset(s.command);
    const QByteArray name = probe.mid(at, probe.size() - 3 - at);
    int i = 0;
    while (i < name.size() && !IsDigit(name.at(i)))
        ++i;
    s.prefix = name.left(i);
    s.digits = static_cast<int>(name.size()) - i;
    s.base = name.mid(i).toInt();
    return s;
}

// The spellings are read off requests that the driver's own builders make for register 0, so
// that the decoder cannot drift from the frames that go out.
const std::vector<Spelling>& Spellings() {
    // Built once, on first use, and constant afterwards, so the pointers that ParseName returns
    // into it stay good for the life of the program. A type that a builder refuses gets no row for
    // that command, and a frame naming it there is then reported as malformed.
    static const std::vector<Spelling> table = [] {
        std::vector<Spelling> t;
        for (int i = 0; i < kRegTypeCount; ++i) {
            const RegType type = static_cast<RegType>(i);
            VarItem item{};
            item.regType = QString::fromLatin1(RegTypeText(type));
            FrameItem probe{};
            if (BuildReadRequest(item, probe)) t.push_back(SpellingOf(type, probe.frame));
            // A bit write sets one point; the word writes carry no values at count 0.
            item.access = 1;
            // A count of 0 keeps values out of the word write, which SpellingOf relies on: value
            // digits after the name would be counted as part of its number.
            item.count = IsBitType(type) ? 1 : 0;
            item.data = QByteArray(1, '\0');
            if (BuildWriteRequest(item, probe)) t.push_back(SpellingOf(type, probe.frame));
        }
        return t;
    }();
    return table;
}

/** The register name at `at` in a frame of `command`: its spelling and number, or null. */
const Spelling* ParseName(const QByteArray& f, int at, const QByteArray& command, int& number) {
    const Spelling* best = nullptr;
    for (const Spelling& s : Spellings()) {
        if (s.command != command || f.mid(at, s.prefix.size()) != s.prefix) continue;
        const QByteArray digits = f.mid(at + s.prefix.size(), s.digits);
        // Near the end of a frame mid() returns fewer characters than asked for, so the size check
        // turns down a name that is cut off. The digits may still reach into the checksum here;
        // callers rule that out by checking where the name ends.
        bool decimal = digits.size() == s.digits;
        for (char c : digits)
            decimal = decimal && IsDigit(c);
        // `number` is written only along with a match, so it keeps its old value when null is
        // returned. Of two rows with prefixes of equal length, the earlier one stays.
        if (decimal && (!best || s.prefix.size() > best->prefix.size())) {
            best = &s;
            number = digits.toInt();
        }
    }
    return best;
}

QString Register(const QString& type, int address) {
    return type + QString::number(address);
}

bool IsBitWords(const QString& type) {
    return IsBitWordType(RegTypeFromText(type));
}

QString MalformedRequest(const QByteArray& command) {
    return QString::fromLatin1("malformed %1 request").arg(QString::fromLatin1(command));
}

/** A bit write: the action character, then the point's name, into `item` and `m`; false with
 *  m.text saying what is wrong. */
bool ParseBitWrite(const QByteArray& f, RequestMeaning& m, VarItem& item, int& number) {
    const int n = static_cast<int>(f.size());
    const int at = NameOffset(m.command);
    const Spelling* s = n > at ? ParseName(f, at, m.command, number) : nullptr;
    const char action = n > 5 ? f.at(5) : 0;
    // The name has to end exactly where the checksum begins, which rejects both extra characters
    // and a name that borrowed checksum digits.
    if (!s || (action != kActionSet && action != kActionReset) ||
        at + s->prefix.size() + s->digits != n - 3) {
        m.text = L("malformed bit write");
        return false;
    }
    item.regType = QString::fromLatin1(RegTypeText(s->type));
    // Two numberings are in play: the item takes the driver's address, while texts and m.address
    // keep the number in the frame. With a base of 200, frame number 205 becomes driver address 5.
    item.address = number - s->base;
    item.count = 1;
    item.access = 1;
    item.data = QByteArray(1, action == kActionSet ? '\1' : '\0');
    m.count = 1;
    m.text = QString::fromLatin1(action == kActionSet ? "set %1" : "reset %1")
                 .arg(Register(item.regType, number));
    return true;
}

/** The `field` values of a word write, from `valuesAt` to the checksum; false with m.text
 *  saying what is wrong. */
bool ParseWrittenValues(const QByteArray& f, int valuesAt, int field, bool dbl, const QString& name,
                        RequestMeaning& m, VarItem& item) {
    const int checksumAt = static_cast<int>(f.size()) - 3;
    const int width = dbl ? 8 : 4;
    m.count = field;
    // The length is compared first, so IsHex reads only bytes known to lie before the checksum.
    // Three 16-bit values need exactly 12 characters, three DRC values 24. A name that runs past
    // the checksum makes the difference negative and fails as well.
    if (checksumAt - valuesAt != width * field || !IsHex(f.constData() + valuesAt, width * field)) {
        m.text = QString::fromLatin1("malformed write of %1 x%2").arg(name).arg(field);
        return false;
    }
    // The driver's write items count DRC in 16-bit words and hold values low byte first.
    item.count = dbl ? 2 * field : field;
    item.access = 1;
    for (int i = 0; i < field; ++i) {
        // Each value is read from its own group of digits: "12345678" is 1234 and 5678 at width 4,
        // but the single value 12345678 at width 8.
        const quint32 v = HexValue(f.constData() + valuesAt + width * i, width);
        item.data += BytesOfValue(v, dbl ? 32 : 16);
        m.values << Hex(v, width);
    }
    QStringList shown = m.values.mid(0, kShownValues);
    if (field > kShownValues) shown << L("...");
    m.text = QString::fromLatin1("write %1 x%2: %3")
                 .arg(name)
                 .arg(field)
                 .arg(shown.join(QLatin1Char(' ')));
    return true;
}

/** What a read's count `field` asks for, in the units of the register's kind. */
void ParseReadCount(RegType type, int field, int number, const QString& name, RequestMeaning& m,
                    VarItem& item) {
    // Division drops a remainder without complaint: fields 32 and 40 both give a count of 2. They
    // make the same item, so at most one of them can match the frame that SpelledByTheDriver
    // builds from it.
    if (IsPointType(type)) {
        // 16 points a unit.
        item.count = field / 16;
        m.count = 16 * item.count;
        m.text = QString::fromLatin1("read %1 x%2").arg(name).arg(m.count);
    } else if (type == RegType::DRC) {
        // A read's DRC field is twice the number of values, so 4 means two values. This differs
        // from a write, where the field counts the 8-digit values themselves and the item's count
        // is the doubled one.
        item.count = field / 2;
        m.count = item.count;
        m.text = QString::fromLatin1("read %1 x%2").arg(name).arg(m.count);
    } else if (IsBitWordType(type)) {
        // Each word covers 16 points, so the text names the range: number 32 with a field of 2
        // reads as 32..63.
        item.count = field;
        m.count = field;
        m.text = QString::fromLatin1("read %1..%2 (%3 word%4)")
                     .arg(name)
                     .arg(number + 16 * field - 1)
                     .arg(field)
                     .arg(QLatin1String(field == 1 ? "" : "s"));
    } else {
        item.count = field;
        m.count = field;
        m.text = QString::fromLatin1("read %1 x%2").arg(name).arg(field);
    }
}

/** A read of words or points or a write of words: the count field and the register's name,
 *  then the values of a write; false with m.text saying what is wrong. */
bool ParseCountedRequest(const QByteArray& f, RequestMeaning& m, VarItem& item, int& number) {
    if (m.command != kCmdReadWords && m.command != kCmdReadPoints && m.command != kCmdWriteWords) {
        m.text = QString::fromLatin1("unknown command %1").arg(QString::fromLatin1(m.command));
        return false;
    }
    const int n = static_cast<int>(f.size());
    const int at = NameOffset(m.command);
    // The length test must come first: it guarantees that bytes 5 and 6 exist before they are
    // checked as hex and later turned into the count.
    const Spelling* s =
        n > at && IsHex(f.constData() + 5, 2) ? ParseName(f, at, m.command, number) : nullptr;
    if (!s) {
        m.text = MalformedRequest(m.command);
        return false;
    }
    const int field = static_cast<int>(HexValue(f.constData() + 5, 2));
    const int valuesAt = at + static_cast<int>(s->prefix.size()) + s->digits;
    item.regType = QString::fromLatin1(RegTypeText(s->type));
    item.address = number - s->base;
    const QString name = Register(item.regType, number);
    if (m.command == kCmdWriteWords)
        return ParseWrittenValues(f, valuesAt, field, s->type == RegType::DRC, name, m, item);
    // A read carries nothing after the name, so any character between it and the checksum makes
    // the frame malformed.
    if (valuesAt != n - 3) {
        m.text = MalformedRequest(m.command);
        return false;
    }
    ParseReadCount(s->type, field, number, name, m, item);
    return true;
}

// The fields stand for a request only if the driver, given them, spells the same bytes.
bool SpelledByTheDriver(const QByteArray& f, const VarItem& item, RequestMeaning& m) {
    const int checksumAt = static_cast<int>(f.size()) - 3;
    FrameItem built{};
    const bool made =
        item.access == 0 ? BuildReadRequest(item, built) : BuildWriteRequest(item, built);
    // The closing three bytes are left out of the comparison, so a request whose only fault is its
    // checksum can still be parsed and explained. The size is compared separately because the left
    // parts alone would not show a difference in length.
    if (!made || built.frame.size() != f.size() ||
        built.frame.left(checksumAt) != f.left(checksumAt)) {
        m.text = MalformedRequest(m.command);
        // A word write has already filled the values by now; they are dropped so that a rejected
        // request does not show them.
        m.values.clear();
        return false;
    }
    // The rebuilt item, not the captured bytes, is what DecodeReply works from, so its frame
    // carries the driver's checksum even where the capture had a bad one.
    m.item = built;
    m.replyLength = built.replyLength;
    return true;
}

// Fills `m` from the fields of a request whose envelope is sound; false with m.text saying what
// is wrong when the fields make no request.
bool ParseRequest(const QByteArray& f, RequestMeaning& m) {
    int number = 0;
    VarItem item{};
    item.station = m.station;
    item.hostSubTag = -1;
    const bool read = m.command == kCmdSetBit ? ParseBitWrite(f, m, item, number)
                                              : ParseCountedRequest(f, m, item, number);
    if (!read) return false;
    // Type and address are set before the final comparison, so they can be filled in although the
    // request ends up not parsed. Readers of the result should go by `parsed`.
    m.type = item.regType;
    m.address = number;
    return SpelledByTheDriver(f, item, m);
}

QString PointsText(const QString& type, int first, const QByteArray& data, bool relative) {
    QStringList on;
    for (int i = 0; i < data.size(); ++i) {
        // One character stands for one point, and anything other than '1' counts as off. With
        // first = 10, a '1' at index 3 is point 13, or "+3" when the register is unknown.
        if (data.at(i) != '1') continue;
        on << (relative ? QString::fromLatin1("+%1").arg(i) : Register(type, first + i));
    }
    const QString range =
        relative
            ? QString::fromLatin1("%1 points").arg(data.size())
            : QString::fromLatin1("%1..%2").arg(Register(type, first)).arg(first + data.size() - 1);
    if (on.isEmpty()) return QString::fromLatin1("%1 all off").arg(range);
    // Here the cut is made in the string that also goes into m.values, unlike word values, which
    // are kept in full there. Eleven points on give eight names and "+3 more".
    if (on.size() > kShownValues) {
        const int more = int(on.size()) - kShownValues;
        on = on.mid(0, kShownValues);
        on << QString::fromLatin1("+%1 more").arg(more);
    }
    return QString::fromLatin1("%1 on: %2").arg(range, on.join(QLatin1Char(' ')));
}

// The values of a read reply whose request is known.
void ReadValues(const RequestMeaning& q, const QByteArray& data, ReplyMeaning& m) {
    if (q.command == kCmdReadPoints) {
        m.values << PointsText(q.type, q.address, data, false);
        m.text = L("ok ") + m.values.first();
        return;
    }
    const bool dbl = q.type == QLatin1String("DRC");
    const int width = dbl ? 8 : 4;
    // The caller has already matched the reply's length to the request, so the division is not a
    // check. 16 characters are four words, or two DRC values.
    const int values = int(data.size()) / width;
    for (int i = 0; i < values; ++i) {
        const quint32 v = HexValue(data.constData() + width * i, width);
        if (IsBitWords(q.type)) {
            // Labels count on from the number in the request's frame: for address 32, the second
            // word is labelled 48..63.
            const int first = q.address + 16 * i;
            m.values << QString::fromLatin1("%1..%2=%3")
                            .arg(Register(q.type, first))
                            .arg(first + 15)
                            .arg(Hex(v, 4));
        } else {
            m.values << QString::fromLatin1("%1=%2")
                            .arg(Register(q.type, q.address + i))
                            .arg(Hex(v, width));
        }
    }
    QStringList shown = m.values.mid(0, kShownValues);
    if (values > kShownValues) shown << QString::fromLatin1("+%1 more").arg(values - kShownValues);
    m.text = L("ok ") + shown.join(QLatin1Char(' '));
}

// A reply without its request: the data are words or points of some register.
void LoneValues(const QByteArray& data, ReplyMeaning& m) {
    if (m.command == kCmdSetBit || m.command == kCmdWriteWords) {
        // A write's acknowledgement carries no data, so data in it leaves `ok` false.
        m.ok = data.isEmpty();
        m.text = m.ok ? L("ok (a write acknowledged)")
                      : QString::fromLatin1("%1 data characters in the reply to a write")
                            .arg(data.size());
        return;
    }
    if (m.command == kCmdReadPoints) {
        m.ok = true;
        m.values << PointsText(QString(), 0, data, true);
        m.text = L("ok ") + m.values.first();
        return;
    }
    if (m.command != kCmdReadWords) {
        m.text =
            QString::fromLatin1("reply to unknown command %1").arg(QString::fromLatin1(m.command));
        return;
    }
    // Without the request a DRC reply cannot be told from plain words, so each 8-digit value comes
    // out as two words. Empty data passes this test and is reported as 0 words.
    if (data.size() % 4 != 0 || !IsHex(data.constData(), int(data.size()))) {
        m.text =
            QString::fromLatin1("%1 data characters, not 16-bit words in hex").arg(data.size());
        return;
    }
    m.ok = true;
    const int words = int(data.size()) / 4;
    for (int i = 0; i < words; ++i)
        m.values << Hex(HexValue(data.constData() + 4 * i, 4), 4);
    QStringList shown = m.values.mid(0, kShownValues);
    if (words > kShownValues) shown << QString::fromLatin1("+%1 more").arg(words - kShownValues);
    m.text = QString::fromLatin1("ok %1 word%2: %3")
                 .arg(words)
                 .arg(QLatin1String(words == 1 ? "" : "s"))
                 .arg(shown.join(QLatin1Char(' ')));
}
} // namespace

QString ChecksumField::Text() const {
    if (!present) return L("none");
    // Padded to two digits so that a sum of 5 prints as "05", the way it would stand in a frame.
    const QString sumText = QString::number(sum, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    if (right) return sumText + L(" right");
    return QString::fromLatin1("%1 wrong, the bytes sum to %2").arg(ReadableBytes(sent), sumText);
}

QString CommandName(const QByteArray& command) {
    if (command == kCmdSetBit) return L("set or reset a point");
    if (command == kCmdReadPoints) return L("read points");
    if (command == kCmdReadWords) return L("read words");
    if (command == kCmdWriteWords) return L("write words");
    return QString();
}

int RequestStation(const QByteArray& f) {
    // Only the first three bytes are looked at, so the station can be had from a frame that is cut
    // short or has a bad checksum; -1 means that it cannot be read.
    if (f.size() < 3 || f.at(0) != STX || !IsHex(f.constData() + 1, 2)) return -1;
    return static_cast<int>(HexValue(f.constData() + 1, 2));
}

RequestMeaning DecodeRequest(const QByteArray& f) {
    RequestMeaning m;
    const int n = static_cast<int>(f.size());
    // Eight bytes are STX, station, command, checksum and ETX with no data at all. The fixed
    // offsets used from here on depend on this minimum.
    if (n < 8 || f.at(0) != STX) {
        m.text = L("not a request frame");
        return m;
    }
    if (f.at(n - 1) != ETX) {
        m.text = L("request without ETX");
        return m;
    }
    m.checksum = ChecksumOf(f);
    m.command = f.mid(3, 2);
    if (!IsHex(f.constData() + 1, 2)) {
        m.text =
            m.checksum.right ? L("request with bad station field") : L("request with bad checksum");
        return m;
    }
    m.station = static_cast<int>(HexValue(f.constData() + 1, 2));
    // Parsing comes before the checksum verdict on purpose of order: `meaning` keeps what the
    // fields say even when `text` is then replaced by the checksum complaint. `parsed` can thus be
    // true while `valid` is false.
    m.parsed = ParseRequest(f, m);
    if (m.parsed) m.meaning = m.text;
    if (!m.checksum.right) {
        m.text = L("request with bad checksum");
        return m;
    }
    m.valid = m.parsed;
    return m;
}

ReplyMeaning DecodeReply(const RequestMeaning* request, const QByteArray& r) {
    ReplyMeaning m;
    // `parsed` is enough, `valid` is not asked for: a request with a bad checksum still has a
    // rebuilt item to hold the reply against. An unparsed request is treated like none.
    const RequestMeaning* q = request && request->parsed ? request : nullptr;
    if (r.isEmpty()) {
        m.text = L("no reply");
        return m;
    }
    const int n = static_cast<int>(r.size());
    const int stx = static_cast<int>(r.indexOf(STX));
    if (stx < 0) {
        m.text = L("garbage, no STX");
        return m;
    }
    // Returning here lets the code below use fixed offsets, since STX is then known to be byte 0.
    if (stx > 0) {
        m.text = QString::fromLatin1("%1 bytes of garbage before STX").arg(stx);
        return m;
    }
    // Filled in before the checks that follow, so that a truncated or damaged reply still shows
    // its station, command and status as far as its bytes reach.
    if (n >= 5) {
        if (IsHex(r.constData() + 1, 2))
            m.station = static_cast<int>(HexValue(r.constData() + 1, 2));
        m.command = r.mid(3, 2);
    }
    if (n >= 6) m.status = r.mid(5, 1);
    if (r.at(n - 1) != ETX) {
        // "Truncated" needs a known expected length; a reply that is long enough but ends in
        // another byte gets the plainer message.
        if (q && n < q->replyLength)
            m.text = QString::fromLatin1("truncated: %1 of %2 bytes").arg(n).arg(q->replyLength);
        else
            m.text = L("no ETX at the end");
        return m;
    }
    // Keeps the data length computed below from going negative; a reply of exactly kReplyOverhead
    // bytes has empty data.
    if (n < kReplyOverhead) {
        m.text = QString::fromLatin1("too short: %1 bytes").arg(n);
        return m;
    }
    m.checksum = ChecksumOf(r);
    if (!m.checksum.right) {
        m.text = L("bad checksum");
        return m;
    }
    const QByteArray data = r.mid(kReplyDataOffset, n - kReplyOverhead);
    if (!q) {
        if (m.station < 0) {
            m.text = L("bad station field");
            return m;
        }
        LoneValues(data, m);
        return m;
    }
    const QByteArray& sent = q->item.frame;
    // Station and command are compared as the characters sent, and before the length, so a reply
    // to some other request is named as such instead of as one of the wrong length.
    if (r.mid(1, 2) != sent.mid(1, 2)) {
        m.text = QString::fromLatin1("wrong station %1").arg(QString::fromLatin1(r.mid(1, 2)));
        return m;
    }
    if (r.mid(3, 2) != sent.mid(3, 2)) {
        m.text = QString::fromLatin1("wrong command %1").arg(QString::fromLatin1(r.mid(3, 2)));
        return m;
    }
    if (n != q->replyLength) {
        m.text =
            QString::fromLatin1("wrong length: %1 bytes, %2 expected").arg(n).arg(q->replyLength);
        return m;
    }
    // The verdict is the driver's own check; the reasons above only name what it would reject.
    if (CheckResponse(q->item, r, n) == kRejected) {
        m.text = L("rejected by the driver's reply check");
        return m;
    }
    m.ok = true;
    // A write's reply has no values to list, so only reads go on to ReadValues.
    if (q->item.source.access != 0) {
        m.text = L("ok");
        return m;
    }
    ReadValues(*q, data, m);
    return m;
}

QString DescribeReply(const QByteArray& request, const QByteArray& reply) {
    // The request's meaning has to outlive the call, because DecodeReply works through a pointer
    // to it. If the request cannot be parsed, the reply is described on its own.
    const RequestMeaning q = DecodeRequest(request);
    return DecodeReply(&q, reply).text;
}

} // namespace quorlin::host
