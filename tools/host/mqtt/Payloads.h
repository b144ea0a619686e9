#ifndef QUORLIN_HOST_MQTT_PAYLOADS_H
#define QUORLIN_HOST_MQTT_PAYLOADS_H

#include "tools/host/screen/ScreenTable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace quorlin::host::mqtt {

/** Whether a published value is what the station holds now, as far as the host knows: good
 *  while it answers, stale once the host judged it offline. */
enum class Quality { Good, Stale };

/** "good", "stale". */
QString QualityName(Quality q);

/** The row's value as its format shows it, as JSON: true/false for points, a floating number
 *  for the float views (null for a NaN or an infinity, which JSON cannot carry), a whole number
 *  otherwise, hex views included. The row must be Known(). */
QJsonValue JsonValue(const Row& row);

/** The same value as a number, for the deadband: 0/1 for points; NaN and the infinities as the
 *  register holds them. */
double NumericValue(const Row& row);

/** {"v": JsonValue, "q": "good"|"stale", "ts": epochMs}, compact: one value of a row that is
 *  Known(), `epochMs` the time of the reply that carried it. */
QByteArray ValuePayload(const Row& row, Quality q, qint64 epochMs);

/** {"state":"online","version":...,"line":...,"stations":[...],"ts":...}: the retained birth. */
QByteArray BirthPayload(const QString& version, const QString& line, const QList<int>& stations,
                        qint64 epochMs);

/** {"state":"offline","ts":...}; without "ts" when `epochMs` is 0, for the last will, which the
 *  broker sends at a time nobody knows beforehand. */
QByteArray OfflinePayload(qint64 epochMs);

/** {"state":"online"|"offline","why":...,"ts":...}, "why" left out when empty. */
QByteArray StationStatusPayload(bool online, const QString& why, qint64 epochMs);

/** {"id":...,"result":...,"v":...,"ts":...}: the answer to a command; "v" the value read back
 *  after the write, left out when `readBack` is undefined or null. */
QByteArray ResultPayload(const QString& id, const QString& result, const QJsonValue& readBack,
                         qint64 epochMs);

/** `metrics` with "ts" added. */
QByteArray MetricsPayload(const QJsonObject& metrics, qint64 epochMs);

} // namespace quorlin::host::mqtt

#endif
