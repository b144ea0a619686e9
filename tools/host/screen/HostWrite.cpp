/*
 * Turns the text of a register write into a HostWrite, or into the reason it is refused.
 * ParseWrite runs three steps: it splits the text at '=', reads station, type and address from the
 * target, then checks the value against the range of that type, so the target has to come before
 * the value. FloatWriteTexts turns one fractional number into two texts of the same form, each a
 * write of one register.
 */
#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ScreenTable.h"
#include "tools/host/screen/ValueBytes.h"

#include "protocol/RegisterTypes.h"
#include "tools/common/Numbers.h"

#include <cstring>
#include <limits>

namespace quorlin::host {

using tools::ParseValue;

// Drops the sign that `value` keeps and gives the register's raw bits: D100=-1 has the value -1
// and gives 65535 here, while a DRC value of -1 gives 4294967295.
quint32 HostWrite::Stored() const {
    const int width = ValueWidth(RegTypeFromText(type));
    if (width == 1) return value == 1 ? 1u : 0u;
    if (width == 32) return static_cast<quint32>(value);
    return static_cast<quint32>(value) & 0xFFFFu;
}

namespace {
QString WriteUsage(const QString& who) {
    return QString::fromLatin1("%1: expected TYPEADDR[@STATION]=VALUE, e.g. D100=1234").arg(who);
}

/** The text before '=' and after it, a station typed after the value moved to the target. */
bool SplitWrite(const QString& text, const QString& who, QString& target, QString& valueText,
                QString& error) {
    const int eq = text.indexOf(QLatin1Char('='));
    // An '=' at position 0 leaves no target, so "=5" is refused like a text without '='. An empty
    // value passes here and is left to ParseValue.
    if (eq <= 0) {
        error = WriteUsage(who);
        return false;
    }
    target = text.left(eq).trimmed().toUpper();
    valueText = text.mid(eq + 1);
    // "M12=1@3": the station typed after the value, as it is read out.
    const int valueAt = valueText.indexOf(QLatin1Char('@'));
    // A station in the target wins: in "M12@2=1@3" nothing is moved and "1@3" goes on whole as the
    // value text. For "M12=1@3" the target becomes "M12@3" and the value "1".
    if (valueAt >= 0 && !target.contains(QLatin1Char('@'))) {
        target += valueText.mid(valueAt).trimmed();
        valueText.truncate(valueAt);
    }
    return true;
}

/** The station, the type and the address of "TYPEADDR[@STATION]" into `out`. */
bool ParseTarget(QString target, const QString& who, const AddressCheck& check, int defaultStation,
                 bool multiStation, HostWrite& out, QString& error) {
    if (!TakeStation(target, defaultStation, out.station, error)) {
        error = QString::fromLatin1("%1: %2").arg(who, error);
        return false;
    }
    if (out.station != defaultStation && !multiStation) {
        error = QString::fromLatin1("%1: station %2 differs from --station %3; "
                                    "add --multi-station")
                    .arg(who)
                    .arg(out.station)
                    .arg(defaultStation);
        return false;
    }
    QString addressText;
    if (!SplitTypeAddress(target, out.type, addressText)) {
        error = WriteUsage(who);
        return false;
    }
    const RegType type = RegTypeFromText(out.type);
    if (IsBitType(type) && !IsWritableBitType(type)) {
        error = QString::fromLatin1("%1: %2 points are inputs or contacts and cannot "
                                    "be written; write Y, M, S or a register")
                    .arg(who, out.type);
        return false;
    }
    int address = -1;
    // The fourth argument is the count less one, as in Complete of ScreenFile.cpp, hence 0 for a
    // single register.
    const QString message = check(out.type, addressText, &address, 0, IsBitType(type) ? 0 : 1);
    const QString problem = message.isEmpty() ? AddressTextProblem(out.type, addressText) : message;
    if (!problem.isEmpty()) {
        error = QString::fromLatin1("%1: %2").arg(who, problem);
        return false;
    }
    out.typedAddress = address;
    out.address = type == RegType::DRC ? address - kDrcBase : address;
    return true;
}

/** The value, in the range of the register's width, into `out` as given and as bytes. */
bool ParseWrittenValue(const QString& valueText, const QString& who, HostWrite& out,
                       QString& error) {
    const RegType type = RegTypeFromText(out.type);
    const bool bit = IsBitType(type);
    const bool dbl = type == RegType::DRC;
    qint64 v = 0;
    if (!ParseValue(valueText, v)) {
        error = QString::fromLatin1("%1: \"%2\" is not a number; write %3")
                    .arg(who, valueText.trimmed(), tools::WholeNumberForms(true));
        return false;
    }
    // The range joins the signed and the unsigned reading of a register: a 16-bit one takes both
    // -1 and 65535, and Stored() gives 0xFFFF for either.
    const qint64 low = bit ? 0 : dbl ? std::numeric_limits<qint32>::min() : -32768;
    const qint64 high = bit ? 1 : dbl ? std::numeric_limits<quint32>::max() : 65535;
    if (v < low || v > high) {
        error = QString::fromLatin1("%1: %2 takes values from %3 to %4")
                    .arg(who, out.type)
                    .arg(low)
                    .arg(high);
        return false;
    }
    out.value = v;
    // The cast wraps a negative number modulo 2^32: -2 becomes 0xFFFFFFFE, whose low 16 bits,
    // 0xFFFE, are the pattern of a 16-bit register.
    out.bytes = BytesOfValue(static_cast<quint32>(v), bit ? 1 : dbl ? 32 : 16);
    out.count = dbl ? 2 : 1;
    return true;
}
} // namespace

bool ParseWrite(const QString& text, const AddressCheck& check, int defaultStation,
                bool multiStation, HostWrite& out, QString& error, const char* source) {
    out = HostWrite();
    out.text = text.trimmed();
    const QString who = (*source ? QString::fromLatin1("%1 \"%2\"").arg(QLatin1String(source))
                                 : QString::fromLatin1("\"%1\""))
                            .arg(out.text);
    QString target, valueText;
    // The chain stops at the first failure, so `error` holds that step's message and `out` may be
    // left half filled.
    return SplitWrite(text, who, target, valueText, error) &&
           ParseTarget(target, who, check, defaultStation, multiStation, out, error) &&
           ParseWrittenValue(valueText, who, out, error);
}

bool FloatWriteTexts(const QString& text, const QVector<Row>& rows, int defaultStation,
                     QStringList& writes) {
    QString target, valueText, error;
    if (!SplitWrite(text, QString(), target, valueText, error)) return false;
    qint64 whole = 0;
    double number = 0;
    // A whole number is turned away even for a float row: "D20=2" stays a write of the integer 2
    // to one register. The limits are those of float, so the narrowing below can't overflow to
    // infinity.
    if (ParseValue(valueText, whole) ||
        !tools::ToNumber(valueText.trimmed(), -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::max(), number))
        return false;
    int station = defaultStation;
    if (!TakeStation(target, defaultStation, station, error)) return false;
    for (const Row& r : rows) {
        const bool swapped = r.format == ValueFormat::FloatSwap;
        if ((r.format != ValueFormat::Float && !swapped) || r.station != station ||
            target != r.Name())
            continue;
        const float f = float(number);
        quint32 bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        // 1.5 has the bits 0x3FC00000, so low is 0x0000 and high is 0x3FC0. Float puts low in the
        // first register, FloatSwap puts high there.
        const quint32 low = bits & 0xFFFFu, high = bits >> 16;
        const QString at = QString::fromLatin1("@%1").arg(station);
        writes << QString::fromLatin1("%1%2%3=%4")
                      .arg(r.type)
                      .arg(r.typedAddress)
                      .arg(at, tools::Hex(swapped ? high : low, 4));
        writes << QString::fromLatin1("%1%2%3=%4")
                      .arg(r.type)
                      .arg(r.typedAddress + 1)
                      .arg(at, tools::Hex(swapped ? low : high, 4));
        // The first matching row decides; a later row for the same register in the other word
        // order has no say.
        return true;
    }
    return false;
}

} // namespace quorlin::host
