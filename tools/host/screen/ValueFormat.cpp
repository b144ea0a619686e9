/*
 * Turns raw register values into text, and view names into formats and back. One name table serves
 * parsing, naming and the help list, so the three agree. FormatWords says how many 16-bit words a
 * view spans; the register count, the fit check and the formatting build on it, with the width
 * deciding whether two words are two registers or one DRC register. FormatValue does not repeat
 * the check: it formats even a pair that FormatFits refuses.
 */
#include "tools/host/screen/ValueFormat.h"

#include "tools/common/Numbers.h"

#include <QStringList>

#include <cstring>

namespace quorlin::host {

using tools::Hex;

namespace {
struct Named {
    ValueFormat format;
    const char* name;
};
// A format without a row here cannot be parsed, and FormatName gives an empty string for it.
constexpr Named kNames[] = {
    {ValueFormat::Unsigned, "unsigned"},
    {ValueFormat::Signed, "signed"},
    {ValueFormat::Hex, "hex"},
    {ValueFormat::U32, "u32"},
    {ValueFormat::U32Swap, "u32-swap"},
    {ValueFormat::S32, "s32"},
    {ValueFormat::S32Swap, "s32-swap"},
    {ValueFormat::Float, "float"},
    {ValueFormat::FloatSwap, "float-swap"},
};

bool Swapped(ValueFormat f) {
    return f == ValueFormat::U32Swap || f == ValueFormat::S32Swap || f == ValueFormat::FloatSwap;
}

} // namespace

// On an unknown name `format` keeps the value the caller had in it.
bool ParseFormat(const QString& text, ValueFormat& format) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty()) {
        format = ValueFormat::Unsigned;
        return true;
    }
    for (const Named& n : kNames)
        if (t == QLatin1String(n.name)) {
            format = n.format;
            return true;
        }
    return false;
}

QString FormatName(ValueFormat format) {
    for (const Named& n : kNames)
        if (n.format == format) return QString::fromLatin1(n.name);
    return QString();
}

QString FormatNames() {
    QStringList names;
    for (const Named& n : kNames)
        names << QString::fromLatin1(n.name);
    return names.join(QLatin1String(", "));
}

int FormatWords(ValueFormat format) {
    switch (format) {
    case ValueFormat::U32:
    case ValueFormat::U32Swap:
    case ValueFormat::S32:
    case ValueFormat::S32Swap:
    case ValueFormat::Float:
    case ValueFormat::FloatSwap:
        return 2;
    default:
        return 1;
    }
}

int FormatRegisters(ValueFormat format, int width) {
    return width == 16 ? FormatWords(format) : 1;
}

bool FormatFits(ValueFormat format, int width, QString& why) {
    if (width == 1 && format != ValueFormat::Unsigned) {
        why = QString::fromLatin1("points show 0 or 1; leave the format empty");
        return false;
    }
    // A DRC register is 32 bits already: it takes the one-register views and float.
    if (width == 32 && FormatWords(format) == 2 && format != ValueFormat::Float) {
        why = QString::fromLatin1("a DRC register is 32 bits already; use unsigned, signed, hex "
                                  "or float");
        return false;
    }
    return true;
}

QString FormatValue(quint32 raw, int width, ValueFormat format) {
    if (width == 1) return QString::number(raw ? 1 : 0);
    // Only a pair of 16-bit registers is swapped, never a DRC register: 0x00010002 becomes
    // 0x00020001, which u32-swap shows as 131073.
    if (FormatWords(format) == 2 && width == 16 && Swapped(format)) raw = (raw << 16) | (raw >> 16);
    const int bits = width == 32 || FormatWords(format) == 2 ? 32 : 16;
    switch (format) {
    case ValueFormat::Unsigned:
    case ValueFormat::U32:
    case ValueFormat::U32Swap:
        return QString::number(raw);
    case ValueFormat::Signed:
    case ValueFormat::S32:
    case ValueFormat::S32Swap:
        // The narrowing to 16 bits puts the sign at bit 15: 0xFFFF shows as -1, but as 65535 when
        // 32 bits wide.
        return bits == 16 ? QString::number(qint16(quint16(raw))) : QString::number(qint32(raw));
    case ValueFormat::Hex:
        return Hex(raw, bits / 4);
    case ValueFormat::Float:
    case ValueFormat::FloatSwap: {
        float f;
        static_assert(sizeof f == sizeof raw, "IEEE single precision");
        // Copies the bits instead of converting the number: 0x3F800000 shows as 1, not 1065353216.
        std::memcpy(&f, &raw, sizeof f);
        return QString::number(double(f), 'g', 7);
    }
    }
    return QString::number(raw);
}

} // namespace quorlin::host
