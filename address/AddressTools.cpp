#include "quorlin/Quorlin.h"

#include "compat/QtCompat.h"
#include "protocol/RegisterTypes.h"

#include <climits>
#include <new>

namespace {

using quorlin::RegType;

enum class AddrMessage {
    KindMismatch,
    EmptyText,
    ContainsSpace,
    OutOfWordRange,
    OutOfDrcRange,
    UnknownType,
    CopyClamped,
    Count,
};

constexpr qint64 kLargestAddress = 9999;
constexpr qint64 kLowestDrc = 200;
constexpr qint64 kLargestDrc = 255;

// One row per AddrMessage, in its order: the Chinese text, then the English one. Marked for
// lupdate in the context that QObject::tr uses, so that a host's translations still apply.
const char* const kMessageTexts[][2] = {
    {QT_TRANSLATE_NOOP("QObject", "寄存器和地址类型不匹配!"),
     QT_TRANSLATE_NOOP("QObject", "The register and address type isn't match!")},
    {QT_TRANSLATE_NOOP("QObject", "寄存器地址不能为空!"),
     QT_TRANSLATE_NOOP("QObject", "The register address can not be null!")},
    {QT_TRANSLATE_NOOP("QObject", "寄存器地址不能包含空格!"),
     QT_TRANSLATE_NOOP("QObject", "The register address can not contain spaces!")},
    {QT_TRANSLATE_NOOP("QObject", "地址格式:dddd, 范围:0~9999"),
     QT_TRANSLATE_NOOP("QObject", "Address Format:dddd, range:0~9999")},
    {QT_TRANSLATE_NOOP("QObject", "地址格式:dddd, 范围:200~255"),
     QT_TRANSLATE_NOOP("QObject", "Address Format:dddd, range:200~255")},
    {QT_TRANSLATE_NOOP("QObject", "无此寄存器!"),
     QT_TRANSLATE_NOOP("QObject", "Didn't have this register!")},
    {QT_TRANSLATE_NOOP("QObject", "复制已超出地址最大限制, 是否继续复制?"),
     QT_TRANSLATE_NOOP("QObject", "Copy has exceeded the maximum limit of the address, and "
                                  "whether to continue copying?")},
};

static_assert(sizeof(kMessageTexts) / sizeof(kMessageTexts[0]) == int(AddrMessage::Count),
              "one row of texts per message");

QString MessageText(AddrMessage message, int language) {
    if (language != 0 && language != 1) return QString();
    return quorlin::TrUtf8(kMessageTexts[int(message)][language]);
}

// True with the first failed check in fault; the checks after it are not run, so a failure
// before the conversion leaves address alone.
bool FindAddrFault(const QString& regType, const QString& addressText, int* address, int extent,
                   int addrKind, AddrMessage* fault) {
    const RegType type = quorlin::RegTypeFromText(regType);
    const bool bitType = type != RegType::None && quorlin::IsBitType(type);
    if (addrKind != (bitType ? 0 : 1)) {
        *fault = AddrMessage::KindMismatch;
        return true;
    }
    if (addressText.isEmpty()) {
        *fault = AddrMessage::EmptyText;
        return true;
    }
    if (addressText.contains(QLatin1Char(' '))) {
        *fault = AddrMessage::ContainsSpace;
        return true;
    }
    const int value = AddrStringToInt(regType, addressText);
    if (address) *address = value;

    // 64-bit, so that a large extent cannot wrap a run back into range.
    const qint64 last = qint64(value) + extent;
    if (type == RegType::None) {
        *fault = AddrMessage::UnknownType;
        return true;
    }
    if (type == RegType::DRC) {
        if (value >= kLowestDrc && last <= kLargestDrc) return false;
        *fault = AddrMessage::OutOfDrcRange;
        return true;
    }
    if (value >= 0 && last <= kLargestAddress) return false;
    *fault = AddrMessage::OutOfWordRange;
    return true;
}

} // namespace

extern "C" {

QString CheckAddrCorrect(const QString& regType, const QString& addressText, int* address,
                         int extent, int language, int addrKind) {
    AddrMessage fault;
    if (!FindAddrFault(regType, addressText, address, extent, addrKind, &fault)) return QString();
    return MessageText(fault, language);
}

int AddrStringToInt(const QString& /*regType*/, const QString& addressText) {
    bool ok = false;
    const int value = addressText.toInt(&ok, 10);
    return ok ? value : -1;
}

QString AddrMutilCopy(const QString& regType, int start, int copies, int step,
                      QList<QString>& texts, QVector<int>& addresses, int language) {
    texts.clear();
    addresses.clear();
    const RegType type = quorlin::RegTypeFromText(regType);
    if (type == RegType::None) return QString();
    const qint64 limit = type == RegType::DRC ? kLargestDrc : kLargestAddress;
    if (copies <= 0) return QString();

    bool clamped = false;
    try {
        addresses.reserve(copies);
        texts.reserve(copies);
        // Runs of one value (clamped copies, a step of 0) share one text instead of a copy each.
        QString text;
        qint64 textValue = 0;
        for (qint64 i = 1; i <= copies; ++i) {
            qint64 a = qint64(start) + i * step;
            if (a > limit) {
                a = limit;
                clamped = true;
            }
            // No lower bound applies, but a copy must still fit the host's int.
            if (a < INT_MIN) a = INT_MIN;
            if (text.isNull() || a != textValue) {
                text = QString::number(a);
                textValue = a;
            }
            texts.append(text);
            addresses.append(int(a));
        }
    } catch (const std::bad_alloc&) {
        // Nothing may be thrown to the host; a request too large for memory yields no copies.
        texts.clear();
        addresses.clear();
        return QString();
    }
    return clamped ? MessageText(AddrMessage::CopyClamped, language) : QString();
}

} // extern "C"
