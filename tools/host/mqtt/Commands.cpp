/*
 * Turns a message payload into the decimal text to write to one register, in two stages.
 * ParseCommand needs no row: it checks size and encoding, then reads either a plain value or a
 * JSON object into a Command, whose non-empty `error` marks a failure. CommandValueFor then fits
 * that value to a row by its register type, width and format, and passes on an earlier error as
 * its reason. Bool words are reduced to "true" and "false" in the first stage, so the second can
 * tell them from numbers.
 */
#include "tools/host/mqtt/Commands.h"

#include "protocol/RegisterTypes.h"
#include "tools/common/Numbers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorlin::host::mqtt {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

/** The UTF-8 lead bytes: the bits of the code they carry, the continuation bytes they announce
 *  and the smallest code they may spell (anything below is an overlong form). */
struct Lead {
    unsigned low, high, mask;
    int more;
    unsigned smallest;
};
// C0 and C1 could only begin overlong forms, and F5 and above nothing within Unicode, so no row
// covers them.
constexpr Lead kLeads[] = {
    {0xC2, 0xDF, 0x1F, 1, 0x80}, {0xE0, 0xEF, 0x0F, 2, 0x800}, {0xF0, 0xF4, 0x07, 3, 0x10000}};

// Null for a byte that cannot begin a sequence, a stray continuation byte (80 to BF) included.
const Lead* LeadOf(unsigned byte) {
    for (const Lead& l : kLeads)
        if (byte >= l.low && byte <= l.high) return &l;
    return nullptr;
}

/** Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. */
bool ValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80) continue;
        const Lead* l = LeadOf(lead);
        // The length is checked before the loop, which reads `more` bytes without looking at `end`
        // again.
        if (!l || end - p < l->more) return false;
        // E2 82 AC: the lead gives 2, then 2 * 64 + 2 = 0x82, then 0x82 * 64 + 0x2C = 0x20AC,
        // which is above the smallest three-byte code 0x800.
        unsigned code = lead & l->mask;
        for (int i = 0; i < l->more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            code = (code << 6) | (*p & 0x3F);
        }
        if (code < l->smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

/** A payload's text as a message quotes it, cut short. */
QString Quoted(const QString& text) {
    const int keep = 20;
    return L("\"%1\"").arg(text.size() > keep ? text.left(keep) + L("...") : text);
}

/** "true"/"false" for the words a point takes, empty for anything else. */
QString BoolWord(const QString& text) {
    const QString t = text.toLower();
    if (t == QLatin1String("true") || t == QLatin1String("on")) return L("true");
    if (t == QLatin1String("false") || t == QLatin1String("off")) return L("false");
    return QString();
}

// A whole number too large for a double to hold exactly is rounded in `v`. PlainValue uses only
// the verdict and keeps the text, so WholeNumber can read the digits again later.
bool NumberText(const QString& text, double& v) {
    qint64 whole = 0;
    if (tools::ParseValue(text, whole)) {
        v = double(whole);
        return true;
    }
    return tools::ToNumber(text, -DBL_MAX, DBL_MAX, v);
}

/** A plain value as it is kept: a bool word spelled "true"/"false", a number as sent. */
bool PlainValue(const QString& text, QString& value) {
    // Qt's number parsing stops at a NUL: "5\0junk" would be 5.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    const QString word = BoolWord(text);
    double v = 0;
    if (word.isEmpty() && !NumberText(text, v)) return false;
    value = word.isEmpty() ? text : word;
    return true;
}

// Below 2^53 a double holds whole numbers exactly, so the cast loses nothing. Others get 17
// significant digits, enough to read back the same double: 0.1 becomes "0.10000000000000001".
QString JsonNumberText(double d) {
    // Whole numbers as integers: a JSON 5 is "5", never "5.0" or "5e+00".
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) return QString::number(qint64(d));
    return QString::number(d, 'g', 17);
}

// An absent id is allowed and leaves `c.id` as it was; false comes only with `c.error` set. A
// numeric id is kept as text, 7 as "7".
bool TakeId(const QJsonObject& o, Command& c) {
    const QJsonValue id = o.value(L("id"));
    if (id.isUndefined()) return true;
    if (id.isDouble()) {
        c.id = JsonNumberText(id.toDouble());
    } else if (id.isString()) {
        if (id.toString().size() > kMaxIdChars) {
            c.error = L("\"id\" takes at most %1 characters").arg(kMaxIdChars);
            return false;
        }
        c.id = id.toString();
    } else {
        c.error = L("\"id\" must be a text or a number");
        return false;
    }
    return true;
}

// Leaves either `c.value` or `c.error` set. A JSON null is not the same as an absent "v" and gets
// the message about types.
void TakeValue(const QJsonObject& o, Command& c) {
    const QJsonValue v = o.value(L("v"));
    if (v.isUndefined()) {
        c.error = L("no \"v\" in the JSON object");
    } else if (v.isBool()) {
        c.value = v.toBool() ? L("true") : L("false");
    } else if (v.isDouble()) {
        c.value = JsonNumberText(v.toDouble());
    } else if (v.isString()) {
        if (!PlainValue(v.toString().trimmed(), c.value))
            c.error = L("\"v\" %1 is not a number or true/false").arg(Quoted(v.toString()));
    } else {
        c.error = L("\"v\" must be a number, true/false or a text");
    }
}

Command FromJson(const QByteArray& payload) {
    Command c;
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &e);
    if (e.error != QJsonParseError::NoError) {
        c.error = L("bad JSON: %1 at byte %2").arg(e.errorString()).arg(e.offset);
        return c;
    }
    if (!doc.isObject()) {
        c.error = L("JSON payloads must be an object, {\"v\": ...}");
        return c;
    }
    const QJsonObject o = doc.object();
    // The id is taken first, so a command with a bad "v" still carries it; a bad id stops here and
    // its error is not overwritten.
    if (TakeId(o, c)) TakeValue(o, c);
    return c;
}

/** The whole number `text` gives, when it gives one. */
bool WholeNumber(const QString& text, qint64& n) {
    if (tools::ParseValue(text, n)) return true;
    double v = 0;
    // The bounds lie just inside the range of qint64 (about 9.22e18), which keeps the cast below
    // defined; 2.5 fails the comparison with its floor.
    if (!tools::ToNumber(text, -9.2e18, 9.2e18, v) || v != std::floor(v)) return false;
    n = qint64(v);
    return true;
}

QString PointValue(const Row& row, const QString& value, QString& why) {
    const QString word = BoolWord(value);
    if (!word.isEmpty()) return word == QLatin1String("true") ? L("1") : L("0");
    qint64 n = -1;
    if (WholeNumber(value, n) && (n == 0 || n == 1)) return QString::number(n);
    why = L("%1 is a point: send 0 or 1, true or false").arg(row.Name());
    return QString();
}

// The register takes the bit pattern of the float, written as an unsigned decimal: 1.0 is
// 0x3F800000, so the text is "1065353216".
QString FloatBits(const Row& row, const QString& value, QString& why) {
    double v = 0;
    // Checked while still a double: converting a value beyond the range of float is undefined.
    if (!NumberText(value, v) || std::fabs(v) > FLT_MAX) {
        why = L("%1 is a float: send a number within +/-3.4e38").arg(row.Name());
        return QString();
    }
    const float f = float(v);
    quint32 bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return QString::number(bits);
}

// The row's format picks the range and the text keeps its sign: for a 16-bit row, -1 gives "-1"
// when the format is Signed and is refused otherwise, where the range is 0 to 65535.
QString WholeValue(const Row& row, const QString& value, QString& why) {
    const bool drc = row.width == 32;
    const bool signedView = row.format == ValueFormat::Signed;
    const qint64 low = !signedView ? 0 : drc ? std::numeric_limits<qint32>::min() : -32768;
    const qint64 high = signedView ? (drc ? std::numeric_limits<qint32>::max() : 32767)
                        : drc      ? std::numeric_limits<quint32>::max()
                                   : 65535;
    qint64 n = 0;
    if (!WholeNumber(value, n) || n < low || n > high) {
        why = L("%1 takes whole numbers from %2 to %3").arg(row.Name()).arg(low).arg(high);
        return QString();
    }
    return QString::number(n);
}
} // namespace

// The size comes first, so an oversized payload is refused before its bytes are scanned or
// decoded.
Command ParseCommand(const QByteArray& payload, int maxBytes) {
    Command c;
    if (payload.size() > maxBytes) {
        c.error = L("the payload takes %1 bytes, at most %2").arg(payload.size()).arg(maxBytes);
        return c;
    }
    // Has to precede the decoding, which would replace bad bytes instead of failing.
    if (!ValidUtf8(payload)) {
        c.error = L("the payload is not UTF-8");
        return c;
    }
    // With its length: Qt 5 reads a QByteArray only up to a NUL.
    const QString text = QString::fromUtf8(payload.constData(), int(payload.size())).trimmed();
    if (text.isEmpty()) {
        c.error = L("the payload is empty");
        return c;
    }
    const QChar first = text.at(0);
    if (first == QLatin1Char('[') || first == QLatin1Char('"')) {
        c.error = L("JSON payloads must be an object, {\"v\": ...}");
        return c;
    }
    // The payload goes on untrimmed, so the byte offset in a JSON error counts from its real
    // start.
    if (first == QLatin1Char('{')) return FromJson(payload);
    if (!PlainValue(text, c.value))
        c.error = L("%1 is not a number, true/false or {\"v\": ...}").arg(Quoted(text));
    return c;
}

// An empty result means refusal, with the reason in `why`; a value to write is never empty.
QString CommandValueFor(const Row& row, const Command& c, QString& why) {
    if (!c.error.isEmpty()) {
        why = c.error;
        return QString();
    }
    const RegType type = RegTypeFromText(row.type);
    if (!IsWritable(type)) {
        why = L("%1 is read only").arg(row.Name());
        return QString();
    }
    // Points branch off before the check for bool words, because they alone accept them.
    if (row.width == 1) return PointValue(row, c.value, why);
    if (!BoolWord(c.value).isEmpty()) {
        why = L("%1 takes a number, not %2").arg(row.Name(), c.value);
        return QString();
    }
    // The write path sets one register: a value spread over two would be half written.
    if (row.words != 1) {
        why = L("%1 shows two registers as one value; write each as a row of its own")
                  .arg(row.Name());
        return QString();
    }
    if (row.format == ValueFormat::Float) return FloatBits(row, c.value, why);
    return WholeValue(row, c.value, why);
}

} // namespace quorlin::host::mqtt
