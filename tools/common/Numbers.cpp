/*
 * Reads numbers that users type and formats numbers for output. Whole numbers go through one
 * chain: Magnitude checks the spelling, Whole adds the sign and the 64-bit limits, and ToInteger
 * and ToInt add the caller's range. A result is stored only after every check has passed.
 */
#include "tools/common/Numbers.h"

#include <cmath>
#include <limits>

namespace quorlin::tools {

namespace {
// The magnitude by the rule, or false; the sign is the caller's.
bool Magnitude(const QString& text, bool negativeAllowed, bool* negative, quint64* magnitude) {
    QString t = text.trimmed();
    *negative = negativeAllowed && t.startsWith(QLatin1Char('-'));
    if (*negative) t.remove(0, 1);
    const bool hex = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    if (hex) t.remove(0, 2);
    if (t.isEmpty()) return false;
    // toULongLong alone would take a plus sign, spaces or a second 0x, so each character is
    // checked first. A character outside Latin-1 becomes 0 here and is refused.
    for (const QChar c : t) {
        const char l = c.toLatin1();
        const bool digit = l >= '0' && l <= '9';
        const bool letter = (l >= 'a' && l <= 'f') || (l >= 'A' && l <= 'F');
        if (!digit && !(hex && letter)) return false;
    }
    bool ok = false;
    *magnitude = t.toULongLong(&ok, hex ? 16 : 10);
    // Still false for digits that need more than 64 bits, such as 18446744073709551616.
    return ok;
}

bool Whole(const QString& text, bool negativeAllowed, qint64* value) {
    bool negative = false;
    quint64 m = 0;
    if (!Magnitude(text, negativeAllowed, &negative, &m)) return false;
    // The negative side reaches one further: 9223372036854775808 passes only with a minus. The
    // subtraction below is unsigned, so it wraps without undefined behaviour and converts to the
    // lowest qint64.
    const quint64 top = quint64(std::numeric_limits<qint64>::max());
    if (m > top + (negative ? 1 : 0)) return false;
    *value = negative ? qint64(0 - m) : qint64(m);
    return true;
}
} // namespace

bool IsWholeNumber(const QString& text, bool negativeAllowed) {
    qint64 v = 0;
    return Whole(text, negativeAllowed, &v);
}

QString WholeNumberForms(bool negativeAllowed) {
    return QString::fromLatin1(negativeAllowed ? "decimal or 0x hex, a minus directly before it, "
                                                 "e.g. 1234, -5 or 0x4D2"
                                               : "decimal or 0x hex, e.g. 12 or 0xC");
}

bool ToInteger(const QString& text, qint64 low, qint64 high, qint64& value) {
    qint64 v = 0;
    // With `low` at 0 even "-0" is refused, as no minus is allowed then.
    if (!Whole(text, low < 0, &v) || v < low || v > high) return false;
    value = v;
    return true;
}

bool ToInt(const QString& text, int low, int high, int& value) {
    qint64 v = 0;
    if (!ToInteger(text, low, high, v)) return false;
    value = int(v);
    return true;
}

bool ToNumber(const QString& text, double low, double high, double& value) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || !(v >= low && v <= high)) return false;
    value = v;
    return true;
}

bool ParseValue(const QString& text, qint64& value) {
    return Whole(text, true, &value);
}

// Zero takes the plural and -1 the singular: "0 scans", "-1 scan".
QString Counted(qint64 n, const char* one, const char* many) {
    const QString word = n == 1 || n == -1 ? QString::fromLatin1(one)
                         : many            ? QString::fromLatin1(many)
                                           : QString::fromLatin1(one) + QLatin1Char('s');
    return QString::number(n) + QLatin1Char(' ') + word;
}

QString Seconds(qint64 ms) {
    return QString::fromLatin1("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

QString Ms(double ms) {
    return QString::fromLatin1("%1 ms").arg(ms, 0, 'f', 1);
}

QString UsAsMs(qint64 us) {
    return us < 0 ? QString::fromLatin1("-") : QString::number(double(us) / 1000.0, 'f', 1);
}

// Padding never cuts: Hex(0x12345, 4) gives "0x12345". The prefix is added after toUpper, which
// would make its x a capital.
QString Hex(quint32 value, int digits) {
    return QString::fromLatin1("0x") +
           QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace quorlin::tools
