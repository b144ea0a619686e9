#include "quorlin/Quorlin.h"

#include "protocol/RegisterTypes.h"

#include <QObject>

#include <climits>
#include <new>

namespace {

using quorlin::RegType;

enum class AddrMessage {
    KindMismatch,
    EmptyText,
    ContainsSpace,
    OutOfWordRange,
    OutOfDoubleRange,
    UnknownType,
    CopyClamped,
};

constexpr qint64 kLargestAddress = 9999;
constexpr qint64 kLowestDouble = 200;
constexpr qint64 kLargestDouble = 255;

// Every text is spelled out in its own tr() call so that lupdate can extract it.
QString MessageText(AddrMessage message, int language) {
    if (language == 0) {
        switch (message) {
        case AddrMessage::KindMismatch:
            return QObject::tr("寄存器和地址类型不匹配!");
        case AddrMessage::EmptyText:
            return QObject::tr("寄存器地址不能为空!");
        case AddrMessage::ContainsSpace:
            return QObject::tr("寄存器地址不能包含空格!");
        case AddrMessage::OutOfWordRange:
            return QObject::tr("地址格式:dddd, 范围:0~9999");
        case AddrMessage::OutOfDoubleRange:
            return QObject::tr("地址格式:dddd, 范围:200~255");
        case AddrMessage::UnknownType:
            return QObject::tr("无此寄存器!");
        case AddrMessage::CopyClamped:
            return QObject::tr("复制已超出地址最大限制, 是否继续复制?");
        }
    } else if (language == 1) {
        switch (message) {
        case AddrMessage::KindMismatch:
            return QObject::tr("The register and address type isn't match!");
        case AddrMessage::EmptyText:
            return QObject::tr("The register address can not be null!");
        case AddrMessage::ContainsSpace:
            return QObject::tr("The register address can not contain spaces!");
        case AddrMessage::OutOfWordRange:
            return QObject::tr("Address Format:dddd, range:0~9999");
        case AddrMessage::OutOfDoubleRange:
            return QObject::tr("Address Format:dddd, range:200~255");
        case AddrMessage::UnknownType:
            return QObject::tr("Didn't have this register!");
        case AddrMessage::CopyClamped:
            return QObject::tr("Copy has exceeded the maximum limit of the address, and whether "
                               "to continue copying?");
        }
    }
    return QString();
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
        if (value >= kLowestDouble && last <= kLargestDouble) return false;
        *fault = AddrMessage::OutOfDoubleRange;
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
    const qint64 limit = type == RegType::DRC ? kLargestDouble : kLargestAddress;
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
