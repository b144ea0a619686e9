#include "tools/host/loader/LinkedLibraries.h"

#include <QFile>
#include <QRegularExpression>

#include <cstring>

namespace quorlin::host {

namespace {
/** Reads little- or big-endian integers at offsets of a file image, refusing any past its end. */
class Image {
  public:
    explicit Image(const QByteArray& bytes) : bytes(bytes) {}
    bool bigEndian = false;
    bool Has(quint64 offset, quint64 size) const {
        return offset <= quint64(bytes.size()) && size <= quint64(bytes.size()) - offset;
    }
    quint64 Uint(quint64 offset, int size, bool& ok) const {
        if (!Has(offset, quint64(size))) {
            ok = false;
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < size; ++i) {
            const int at = bigEndian ? i : size - 1 - i;
            v = (v << 8) | static_cast<unsigned char>(bytes.at(int(offset) + at));
        }
        return v;
    }
    QString String(quint64 offset, bool& ok) const {
        if (!Has(offset, 1)) {
            ok = false;
            return QString();
        }
        const int end = bytes.indexOf('\0', int(offset));
        if (end < 0) {
            ok = false;
            return QString();
        }
        return QString::fromLatin1(bytes.mid(int(offset), end - int(offset)));
    }
    const QByteArray& bytes;
};

#ifndef Q_OS_WIN
// The dynamic section as the loader reads it: through the program headers, so that a library
// without section headers is read too.
bool ElfNeeded(const Image& f, QStringList& names) {
    bool ok = true;
    const bool wide = f.bytes.at(4) == 2;
    const int word = wide ? 8 : 4;
    const quint64 phoff = f.Uint(wide ? 32 : 28, word, ok);
    const quint64 phentsize = f.Uint(wide ? 54 : 42, 2, ok);
    const quint64 phnum = f.Uint(wide ? 56 : 44, 2, ok);
    if (!ok) return false;
    struct Segment {
        quint64 type, offset, vaddr, filesz;
    };
    QList<Segment> loads;
    Segment dynamic{0, 0, 0, 0};
    for (quint64 i = 0; i < phnum; ++i) {
        const quint64 at = phoff + i * phentsize;
        Segment s;
        s.type = f.Uint(at, 4, ok);
        s.offset = f.Uint(at + (wide ? 8 : 4), word, ok);
        s.vaddr = f.Uint(at + (wide ? 16 : 8), word, ok);
        s.filesz = f.Uint(at + (wide ? 32 : 16), word, ok);
        if (!ok) return false;
        if (s.type == 1) loads << s;  // PT_LOAD
        if (s.type == 2) dynamic = s; // PT_DYNAMIC
    }
    if (dynamic.type == 0) return true; // linked statically: depends on nothing
    QList<quint64> needed;
    quint64 strtab = 0;
    for (quint64 at = dynamic.offset; at + 2 * word <= dynamic.offset + dynamic.filesz;
         at += 2 * word) {
        const quint64 tag = f.Uint(at, word, ok);
        const quint64 value = f.Uint(at + word, word, ok);
        if (!ok || tag == 0) break;    // DT_NULL
        if (tag == 1) needed << value; // DT_NEEDED
        if (tag == 5) strtab = value;  // DT_STRTAB, an address
    }
    if (!ok) return false;
    quint64 strtabOffset = 0;
    bool mapped = false;
    for (const Segment& s : loads)
        if (strtab >= s.vaddr && strtab < s.vaddr + s.filesz) {
            strtabOffset = s.offset + (strtab - s.vaddr);
            mapped = true;
        }
    if (!mapped) return needed.isEmpty();
    for (quint64 n : needed) {
        names << f.String(strtabOffset + n, ok);
        if (!ok) return false;
    }
    return true;
}
#else
// The import directory of a PE image: the names of the DLLs it loads.
bool PeImports(const Image& f, QStringList& names) {
    bool ok = true;
    const quint64 pe = f.Uint(0x3C, 4, ok);
    if (!ok || !f.Has(pe, 4) || std::memcmp(f.bytes.constData() + pe, "PE\0\0", 4) != 0)
        return false;
    const quint64 sections = f.Uint(pe + 6, 2, ok);
    const quint64 optionalSize = f.Uint(pe + 20, 2, ok);
    const quint64 optional = pe + 24;
    const quint64 magic = f.Uint(optional, 2, ok);
    const quint64 directories = optional + (magic == 0x20B ? 112 : 96);
    const quint64 importRva = f.Uint(directories + 8, 4, ok);
    if (!ok) return false;
    if (importRva == 0) return true;
    const quint64 table = optional + optionalSize;
    auto offsetOf = [&](quint64 rva, quint64& offset) {
        for (quint64 i = 0; i < sections; ++i) {
            const quint64 at = table + i * 40;
            const quint64 size = f.Uint(at + 8, 4, ok);
            const quint64 va = f.Uint(at + 12, 4, ok);
            const quint64 raw = f.Uint(at + 20, 4, ok);
            if (ok && rva >= va && rva < va + size) {
                offset = raw + (rva - va);
                return true;
            }
        }
        return false;
    };
    quint64 at = 0;
    if (!offsetOf(importRva, at)) return false;
    for (;; at += 20) {
        const quint64 nameRva = f.Uint(at + 12, 4, ok);
        if (!ok) return false;
        if (nameRva == 0) return true;
        quint64 nameAt = 0;
        if (!offsetOf(nameRva, nameAt)) return false;
        names << f.String(nameAt, ok);
        if (!ok) return false;
    }
}
#endif
} // namespace

bool LinkedLibraries(const QString& path, QStringList& names, QString& error) {
    names.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QString::fromLatin1("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    Image image(bytes);
#ifndef Q_OS_WIN
    if (bytes.size() < 64 ||
        !bytes.startsWith("\x7F"
                          "ELF") ||
        (bytes.at(4) != 1 && bytes.at(4) != 2)) {
        error = QString::fromLatin1("%1 is not an ELF shared library").arg(path);
        return false;
    }
    image.bigEndian = bytes.at(5) == 2;
    if (!ElfNeeded(image, names)) {
#else
    if (bytes.size() < 64 || !bytes.startsWith("MZ")) {
        error = QString::fromLatin1("%1 is not a DLL").arg(path);
        return false;
    }
    if (!PeImports(image, names)) {
#endif
        error =
            QString::fromLatin1("%1 is damaged: its list of dependencies cannot be read").arg(path);
        names.clear();
        return false;
    }
    return true;
}

int QtMajorOf(const QStringList& names, QString* which) {
    // libQt6Core.so.6, Qt6Core.dll, Qt6Cored.dll; Qt 4: libQtCore.so.4, QtCore4.dll.
    static const QRegularExpression modern(QString::fromLatin1("^(lib)?Qt(\\d+)Core[d]?[.]"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression four(QString::fromLatin1("^(lib)?QtCore(4|d4)?[.]"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QString& n : names) {
        const QRegularExpressionMatch m = modern.match(n);
        int major = m.hasMatch() ? m.captured(2).toInt() : four.match(n).hasMatch() ? 4 : 0;
        if (major == 0) continue;
        if (which) *which = n;
        return major;
    }
    return 0;
}

} // namespace quorlin::host
