#include "tools/common/Files.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quorlin::tools {

bool OpenFileOrStandard(QFile& file, const QString& name, QIODevice::OpenMode mode) {
    if (name == QLatin1String("-"))
        return file.open(mode & QIODevice::WriteOnly ? stdout : stdin, mode);
    file.setFileName(name);
    return file.open(mode);
}

namespace {
enum class Target { Missing, Regular, Special, SpecialThroughLink, Refused };

Target Classify(const QString& name, QString& why) {
    const QFileInfo info(name);
    // isFile() and isDir() answer for what a link leads to; exists() is false for a dangling one.
    if (info.isSymLink()) {
        if (info.exists() && !info.isFile() && !info.isDir()) return Target::SpecialThroughLink;
        why = QString::fromLatin1("it is a symbolic link, followed only to a device or FIFO");
        return Target::Refused;
    }
    if (!info.exists()) return Target::Missing;
    if (info.isDir()) {
        why = QString::fromLatin1("it is a directory");
        return Target::Refused;
    }
    return info.isFile() ? Target::Regular : Target::Special;
}

/** Everything of `bytes` written to `out` (opened unbuffered) and `out` closed without an error.
 *  A short write is followed by another, which says why the first stopped. */
bool WriteAndClose(QFile& out, const QByteArray& bytes, QString& why) {
    bool ok = true;
    for (qint64 done = 0; ok && done < bytes.size();) {
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        ok = n > 0;
        done += n;
    }
    if (!ok) why = out.errorString();
    out.close();
    if (ok && out.error() != QFileDevice::NoError) {
        ok = false;
        why = out.errorString();
    }
    return ok;
}

#ifdef Q_OS_UNIX
// Opened without O_TRUNC and checked after opening, so that a regular file put in the node's
// place meanwhile is neither cut nor written; without blocking, so that a FIFO nobody reads is
// an error now rather than a hang that no signal ends.
bool OpenSpecial(QFile& out, const QString& name, bool throughLink, QString& why) {
    const int fd =
        ::open(QFile::encodeName(name).constData(),
               O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        why = errno == ENXIO ? QString::fromLatin1("no program is reading it")
                             : qt_error_string(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        ::close(fd);
        why = QString::fromLatin1("it changed while being opened");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        why = out.errorString();
        return false;
    }
    return true;
}
#else
bool OpenSpecial(QFile& out, const QString& name, bool, QString& why) {
    out.setFileName(name);
    if (out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return true;
    why = out.errorString();
    return false;
}
#endif

/** A new file beside `name`, hidden, made by this call alone (never one that already exists). */
bool OpenTemporaryBeside(const QString& name, QFile& temp, QString& why) {
    const QFileInfo info(name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString suffix =
            QString::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 16);
        temp.setFileName(info.absolutePath() + QLatin1String("/.") + info.fileName() +
                         QLatin1Char('.') + suffix);
        if (temp.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (!QFileInfo(temp.fileName()).exists()) break;
    }
    why = temp.errorString();
    return false;
}

// A rename never follows a link at the new name: whatever is there is replaced, not written.
bool RenameOver(const QString& from, const QString& to, QString& why) {
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING))
        return true;
    why = qt_error_string(int(GetLastError()));
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    why = qt_error_string(errno);
#endif
    return false;
}

bool ReplaceRegular(const QString& name, bool exists, const QByteArray& bytes, QString& why) {
    QFile temp;
    if (!OpenTemporaryBeside(name, temp, why)) return false;
    bool ok = WriteAndClose(temp, bytes, why);
    if (ok && exists) temp.setPermissions(QFileInfo(name).permissions());
    if (ok) ok = RenameOver(temp.fileName(), name, why);
    if (!ok) QFile::remove(temp.fileName());
    return ok;
}
} // namespace

bool WriteWholeFile(const QString& name, const QByteArray& bytes, QString& why) {
    const Target target = Classify(name, why);
    switch (target) {
    case Target::Refused:
        return false;
    case Target::Special:
    case Target::SpecialThroughLink: {
        QFile out;
        return OpenSpecial(out, name, target == Target::SpecialThroughLink, why) &&
               WriteAndClose(out, bytes, why);
    }
    case Target::Missing:
    case Target::Regular:
        break;
    }
    return ReplaceRegular(name, target == Target::Regular, bytes, why);
}

bool CanWriteWholeFile(const QString& name, QString& why) {
    switch (Classify(name, why)) {
    case Target::Refused:
        return false;
    case Target::Special:
    case Target::SpecialThroughLink:
        // Not opened: a FIFO's reader would take the probe for the report and see it end.
        if (QFileInfo(name).isWritable()) return true;
        why = QString::fromLatin1("permission denied");
        return false;
    case Target::Missing:
    case Target::Regular:
        break;
    }
    QFile probe;
    if (!OpenTemporaryBeside(name, probe, why)) return false;
    probe.close();
    probe.remove();
    return true;
}

} // namespace quorlin::tools
