#ifndef QUORLIN_TOOLS_NUMBERS_H
#define QUORLIN_TOOLS_NUMBERS_H

#include <QString>

namespace quorlin::tools {

/** A whole decimal number from low to high, nothing around it; otherwise false and `value`
 *  unchanged. */
bool ToInteger(const QString& text, qint64 low, qint64 high, qint64& value);
bool ToInt(const QString& text, int low, int high, int& value);

/** A decimal number from low to high ("15", "0.5", "1e3"); otherwise false and `value`
 *  unchanged. NaN and the infinities are never numbers here: a duration of "nan" would compare
 *  false with every limit and run for ever. */
bool ToNumber(const QString& text, double low, double high, double& value);

/** A value as users type it: decimal or 0x hex, with one leading minus; spaces around are
 *  dropped. A sign anywhere else ("0x-5", "+5") is not a value. */
bool ParseValue(const QString& text, qint64& value);

/** "1 scan", "2 scans": the number and the word in the form it takes; `many` defaults to `one`
 *  with an "s". */
QString Counted(qint64 n, const char* one, const char* many = nullptr);

/** "1.5 s": a time of `ms` in seconds, one decimal. */
QString Seconds(qint64 ms);
/** "1.5 ms": one decimal. */
QString Ms(double ms);
/** "1.5": a time of `us` in milliseconds, one decimal, for a list that names the unit once;
 *  "-" for a negative time, one not known. */
QString UsAsMs(qint64 us);
/** "0x00FF": `digits` hex digits at the least, upper case. */
QString Hex(quint32 value, int digits);

} // namespace quorlin::tools

#endif
