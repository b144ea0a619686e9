#ifndef QUORLIN_TESTS_HOSTTESTSUPPORT_H
#define QUORLIN_TESTS_HOSTTESTSUPPORT_H

// What the tests of the host's parts share: the build's driver loaded by path, as the host
// loads it, its address check, and frames written readably.
#include "tools/host/analysis/FrameDecoder.h"
#include "tools/host/loader/DriverLoader.h"
#include "tools/host/screen/ScreenFile.h"

#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

namespace quorlin::host::test {

inline QString L(const char* text) {
    return QString::fromLatin1(text);
}

/** The frame of a readable text: "<STX>" and "<ETX>" stand for STX and ETX. */
inline QByteArray Frame(const char* text) {
    QByteArray f(text);
    f.replace("<STX>", QByteArray(1, quorlin::STX));
    f.replace("<ETX>", QByteArray(1, quorlin::ETX));
    return f;
}

/** The exports of this build's driver, loaded once. */
inline const DriverApi& Api() {
    static DriverLoader loader;
    static bool loaded = false;
    if (!loaded) {
        QString error;
        loaded = loader.Load(L(QUORLIN_LIBRARY_PATH), error);
        if (!loaded) ADD_FAILURE() << error.toStdString();
    }
    return loader.Api();
}

/** The driver's own address check, as the host's screen and write parsers take it. */
inline AddressCheck Check() {
    return EnglishAddressCheck(Api());
}

/** A screen variable as a screen line gives it: the address as typed (DRC by its number). */
inline ScreenVar Var(const char* type, int typed, int count, int station = 1) {
    ScreenVar v;
    v.type = L(type);
    v.addressText = QString::number(typed);
    v.typedAddress = typed;
    v.address = v.type == QLatin1String("DRC") ? typed - 200 : typed;
    v.count = count;
    v.station = station;
    return v;
}

} // namespace quorlin::host::test

QT_BEGIN_NAMESPACE
// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << quorlin::host::ReadableBytes(b).toStdString() << '"';
}
QT_END_NAMESPACE

#endif
