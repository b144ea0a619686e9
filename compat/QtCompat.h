// The few spellings that differ between the Qt majors the library builds against (4.8, 5, 6).
// Everything else keeps to the API they share.
#ifndef QUORLIN_COMPAT_QTCOMPAT_H
#define QUORLIN_COMPAT_QTCOMPAT_H

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#if QT_VERSION < 0x050A00
// Sizes and indexes of Qt containers; Qt before 5.10 spells them int.
typedef int qsizetype;
#endif

namespace quorlin {

// QObject::tr(text) with the text read as UTF-8 in every major: Qt 4 would decode it with the
// host's codec for tr, Latin-1 unless the host set another. The lookup in the host's
// translators is the one QObject::tr makes (context "QObject").
inline QString TrUtf8(const char* text) {
#if QT_VERSION < 0x050000
    return QCoreApplication::translate("QObject", text, 0, QCoreApplication::UnicodeUTF8);
#else
    return QCoreApplication::translate("QObject", text);
#endif
}

} // namespace quorlin

#endif // QUORLIN_COMPAT_QTCOMPAT_H
