#include "tools/common/Numbers.h"

#include <cmath>

namespace quorlin::tools {

bool ToInteger(const QString& text, qint64 low, qint64 high, qint64& value) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok || v < low || v > high) return false;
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
    QString t = text.trimmed();
    const bool negative = t.startsWith(QLatin1Char('-'));
    if (negative) t.remove(0, 1);
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    if (!ok || t.contains(QLatin1Char('-')) || t.contains(QLatin1Char('+'))) return false;
    value = negative ? -v : v;
    return true;
}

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

QString Hex(quint32 value, int digits) {
    return QString::fromLatin1("0x") +
           QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace quorlin::tools
