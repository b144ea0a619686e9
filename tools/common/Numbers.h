#ifndef QUORLIN_TOOLS_NUMBERS_H
#define QUORLIN_TOOLS_NUMBERS_H

#include <QString>

namespace quorlin::tools {

/** The one rule for whole numbers typed into either program (values, stations, counts, option
 *  values): decimal digits, or "0x" (or "0X") and hex digits, with spaces around dropped and
 *  nothing else inside: "+5", "- 5", "0x0x5", "5 6" and "" are no numbers. A '-' directly
 *  before the digits is taken only where negative numbers are: in ToInteger and ToInt when
 *  `low` is below 0, always in ParseValue. */
bool IsWholeNumber(const QString& text, bool negativeAllowed);

/** A whole number by the rule above, from low to high; otherwise false and `value` unchanged. */
bool ToInteger(const QString& text, qint64 low, qint64 high, qint64& value);
bool ToInt(const QString& text, int low, int high, int& value);

/** A decimal number from low to high ("15", "0.5", "1e3"); otherwise false and `value`
 *  unchanged. NaN and the infinities are never numbers here: a duration of "nan" would compare
 *  false with every limit and run for ever. */
bool ToNumber(const QString& text, double low, double high, double& value);

/** A value as users type it, by the rule above with a '-' allowed: "1234", "-5", "0x1F",
 *  "-0x10". */
bool ParseValue(const QString& text, qint64& value);

/** What the rule accepts, for the end of a message: "decimal or 0x hex, e.g. 1234 or 0x4D2". */
QString WholeNumberForms(bool negativeAllowed);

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
