/*
 * Turns table rows and host state into compact JSON payloads. A row's value goes through
 * NumericValue, which reads the number back from its display text, and then JsonValue, which picks
 * the JSON type; ValuePayload wraps the result with quality and time. The functions keep no state,
 * and the caller supplies each time.
 */
#include "tools/host/mqtt/Payloads.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace quorlin::host::mqtt {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

bool FloatView(ValueFormat f) {
    return f == ValueFormat::Float || f == ValueFormat::FloatSwap;
}

QByteArray Compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A JSON number is exact for whole numbers up to 2^53, far beyond a present-day time in
// milliseconds.
QJsonValue Time(qint64 epochMs) {
    return QJsonValue(epochMs);
}
} // namespace

QString QualityName(Quality q) {
    return q == Quality::Good ? L("good") : L("stale");
}

double NumericValue(const Row& row) {
    if (row.width == 1) return row.value ? 1.0 : 0.0;
    // The screen's own text of the value: published numbers are the ones the screen shows,
    // floats to the same seven digits.
    const ValueFormat shown = row.format == ValueFormat::Hex ? ValueFormat::Unsigned : row.format;
    const QString text = FormatValue(row.value, row.width, shown);
    if (!FloatView(row.format)) return text.toDouble();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok) return v;
    // "nan", "inf", "-inf" as QString::number spells them.
    if (text.contains(L("nan"))) return std::nan("");
    // NaN is already ruled out here, so only the sign is left to tell the two infinities apart.
    return text.startsWith(QLatin1Char('-')) ? -INFINITY : INFINITY;
}

QJsonValue JsonValue(const Row& row) {
    if (row.width == 1) return QJsonValue(row.value != 0);
    const double v = NumericValue(row);
    if (!std::isfinite(v)) return QJsonValue(QJsonValue::Null);
    return QJsonValue(v);
}

// QJsonObject keeps its keys sorted, so the order of the inserts does not show: a good 5 goes out
// as {"q":"good","ts":...,"v":5}.
QByteArray ValuePayload(const Row& row, Quality q, qint64 epochMs) {
    QJsonObject o;
    o.insert(L("v"), JsonValue(row));
    o.insert(L("q"), QualityName(q));
    o.insert(L("ts"), Time(epochMs));
    return Compact(o);
}

QByteArray BirthPayload(const QString& version, const QString& line, const QList<int>& stations,
                        qint64 epochMs) {
    QJsonArray list;
    for (int s : stations)
        list.append(s);
    QJsonObject o;
    o.insert(L("state"), L("online"));
    o.insert(L("version"), version);
    o.insert(L("line"), line);
    o.insert(L("stations"), list);
    o.insert(L("ts"), Time(epochMs));
    return Compact(o);
}

QByteArray OfflinePayload(qint64 epochMs) {
    QJsonObject o;
    o.insert(L("state"), L("offline"));
    if (epochMs != 0) o.insert(L("ts"), Time(epochMs));
    return Compact(o);
}

QByteArray StationStatusPayload(bool online, const QString& why, qint64 epochMs) {
    QJsonObject o;
    o.insert(L("state"), online ? L("online") : L("offline"));
    if (!why.isEmpty()) o.insert(L("why"), why);
    o.insert(L("ts"), Time(epochMs));
    return Compact(o);
}

// A read-back NaN or infinity arrives as null from JsonValue, so the answer then has no "v",
// whereas ValuePayload sends "v":null.
QByteArray ResultPayload(const QString& id, const QString& result, const QJsonValue& readBack,
                         qint64 epochMs) {
    QJsonObject o;
    o.insert(L("id"), id);
    o.insert(L("result"), result);
    if (!readBack.isUndefined() && !readBack.isNull()) o.insert(L("v"), readBack);
    o.insert(L("ts"), Time(epochMs));
    return Compact(o);
}

QByteArray MetricsPayload(const QJsonObject& metrics, qint64 epochMs) {
    // Works on a copy, so the caller's object is unchanged; a "ts" already in it is replaced.
    QJsonObject o = metrics;
    o.insert(L("ts"), Time(epochMs));
    return Compact(o);
}

} // namespace quorlin::host::mqtt
