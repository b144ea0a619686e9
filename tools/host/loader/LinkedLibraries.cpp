#include "tools/host/loader/LinkedLibraries.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorlin::host {

namespace {
const char* const kDamaged = "is damaged: its list of dependencies cannot be read";

QString TooMany() {
    return QString::fromLatin1("is damaged: it names more than %1 libraries or %2 bytes of names")
        .arg(kMaxLinkedLibraries)
        .arg(kMaxLinkedNameBytes);
}

/** `a + b` when it does not overflow. */
bool Sum(quint64 a, quint64 b, quint64& sum) {
    sum = a + b;
    return sum >= a;
}

/** Reads little- or big-endian integers and strings at offsets of a file through one window of
 *  it, refusing any past its end: the file is never read whole, and tables read in order cost
 *  one read a window. */
class FileImage {
  public:
    explicit FileImage(QIODevice& file) : file(file), size(quint64(file.size())) {}
    bool bigEndian = false;

    /** `length` bytes (at most a window) at `offset`, valid until the next call; null when the
     *  file does not hold them. */
    const char* At(quint64 offset, int length) {
        if (!Has(offset, quint64(length))) return nullptr;
        if (offset < windowAt || offset - windowAt + quint64(length) > quint64(window.size())) {
            const quint64 take = std::min<quint64>(kWindow, size - offset);
            if (!file.seek(qint64(offset))) return nullptr;
            window = file.read(qint64(take));
            windowAt = offset;
            if (window.size() < length) return nullptr; // shorter than it said: changed or failing
        }
        return window.constData() + (offset - windowAt);
    }
    quint64 Uint(quint64 offset, int width, bool& ok) {
        const char* p = ok ? At(offset, width) : nullptr;
        if (!p) {
            ok = false;
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | static_cast<unsigned char>(p[bigEndian ? i : width - 1 - i]);
        return v;
    }
    /** The NUL-terminated name at `offset`, added to `names` within the limits. */
    bool AddName(quint64 offset, QStringList& names, QString& why) {
        why = QString::fromLatin1(kDamaged);
        if (!Has(offset, 1)) return false;
        const int length = int(std::min<quint64>(kMaxLibraryNameBytes + 1, size - offset));
        const char* p = At(offset, length);
        const char* end = p ? static_cast<const char*>(std::memchr(p, '\0', size_t(length))) : p;
        if (!end) {
            if (p && length > kMaxLibraryNameBytes)
                why = QString::fromLatin1("is damaged: it names a library longer than %1 bytes")
                          .arg(kMaxLibraryNameBytes);
            return false;
        }
        nameBytes += end - p;
        if (names.size() >= kMaxLinkedLibraries || nameBytes > kMaxLinkedNameBytes) {
            why = TooMany();
            return false;
        }
        names << QString::fromLatin1(p, int(end - p));
        return true;
    }
    bool Has(quint64 offset, quint64 length) const {
        return offset <= size && length <= size - offset;
    }

  private:
    static constexpr quint64 kWindow = 16 * 1024;
    QIODevice& file;
    const quint64 size;
    QByteArray window;
    quint64 windowAt = 0;
    qint64 nameBytes = 0;
};

struct Segment {
    quint64 type, offset, vaddr, filesz;
};

bool ElfSegments(FileImage& f, bool wide, std::vector<Segment>& loads, Segment& dynamic) {
    bool ok = true;
    const int word = wide ? 8 : 4;
    const quint64 phoff = f.Uint(wide ? 32 : 28, word, ok);
    const quint64 phentsize = f.Uint(wide ? 54 : 42, 2, ok);
    const quint64 phnum = f.Uint(wide ? 56 : 44, 2, ok);
    // At most 65535 entries of at most 65535 bytes from within the file: no sum overflows, and
    // an entry past the end fails its read.
    ok = ok && f.Has(phoff, 0);
    for (quint64 i = 0; ok && i < phnum; ++i) {
        const quint64 at = phoff + i * phentsize;
        Segment s;
        s.type = f.Uint(at, 4, ok);
        s.offset = f.Uint(at + (wide ? 8 : 4), word, ok);
        s.vaddr = f.Uint(at + (wide ? 16 : 8), word, ok);
        s.filesz = f.Uint(at + (wide ? 32 : 16), word, ok);
        if (s.type == 1) loads.push_back(s); // PT_LOAD
        if (s.type == 2) dynamic = s;        // PT_DYNAMIC
    }
    return ok;
}

// The dynamic section as the loader reads it: through the program headers, so that a library
// without section headers is read too.
bool ElfNeededOf(FileImage& f, bool wide, QStringList& names, QString& why) {
    why = QString::fromLatin1(kDamaged);
    std::vector<Segment> loads;
    Segment dynamic{0, 0, 0, 0};
    if (!ElfSegments(f, wide, loads, dynamic)) return false;
    if (dynamic.type == 0) return true; // linked statically: depends on nothing
    const int word = wide ? 8 : 4;
    std::vector<quint64> needed;
    quint64 strtab = 0;
    // Entries past the end fail their read, so the walk is bounded by the file, not by filesz.
    const quint64 entry = 2 * quint64(word);
    bool ok = f.Has(dynamic.offset, 0);
    for (quint64 i = 0; ok && i < dynamic.filesz / entry; ++i) {
        const quint64 at = dynamic.offset + i * entry;
        const quint64 tag = f.Uint(at, word, ok);
        const quint64 value = f.Uint(at + word, word, ok);
        if (!ok || tag == 0) break; // DT_NULL
        if (tag == 1) {             // DT_NEEDED
            if (needed.size() >= size_t(kMaxLinkedLibraries)) {
                why = TooMany();
                return false;
            }
            needed.push_back(value);
        }
        if (tag == 5) strtab = value; // DT_STRTAB, an address
    }
    if (!ok) return false;
    quint64 strtabOffset = 0;
    bool mapped = false;
    for (const Segment& s : loads)
        if (strtab >= s.vaddr && strtab - s.vaddr < s.filesz)
            mapped = Sum(s.offset, strtab - s.vaddr, strtabOffset);
    if (!mapped) return needed.empty();
    quint64 at = 0;
    for (quint64 n : needed)
        if (!Sum(strtabOffset, n, at) || !f.AddName(at, names, why)) return false;
    return true;
}

struct Section {
    quint64 va, size, raw;
};

/** The section that holds `rva`, by binary search: sections of a valid image never overlap. */
bool OffsetOf(const std::vector<Section>& sections, quint64 rva, quint64& offset) {
    auto after = std::upper_bound(sections.begin(), sections.end(), rva,
                                  [](quint64 v, const Section& s) { return v < s.va; });
    if (after == sections.begin()) return false;
    const Section& s = *(after - 1);
    if (rva - s.va >= s.size) return false;
    offset = s.raw + (rva - s.va);
    return true;
}

bool PeSections(FileImage& f, quint64 table, quint64 count, std::vector<Section>& sections) {
    bool ok = true;
    // At most 65535 entries of 40 bytes; one past the end fails its read.
    for (quint64 i = 0; ok && i < count; ++i) {
        const quint64 at = table + i * 40;
        Section s;
        s.size = f.Uint(at + 8, 4, ok);
        s.va = f.Uint(at + 12, 4, ok);
        s.raw = f.Uint(at + 20, 4, ok);
        if (s.size > 0) sections.push_back(s);
    }
    std::stable_sort(sections.begin(), sections.end(),
                     [](const Section& a, const Section& b) { return a.va < b.va; });
    for (size_t i = 1; ok && i < sections.size(); ++i)
        ok = sections[i].va - sections[i - 1].va >= sections[i - 1].size;
    return ok;
}
} // namespace

bool ElfNeeded(QIODevice& file, QStringList& names, QString& why) {
    names.clear();
    FileImage f(file);
    const char* head = f.At(0, 64);
    if (!head ||
        std::memcmp(head,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        (head[4] != 1 && head[4] != 2)) {
        why = QString::fromLatin1("is not an ELF shared library");
        return false;
    }
    const bool wide = head[4] == 2;
    f.bigEndian = head[5] == 2;
    if (ElfNeededOf(f, wide, names, why)) return true;
    names.clear();
    return false;
}

// The import directory of a PE image: the names of the DLLs it loads.
bool PeImports(QIODevice& file, QStringList& names, QString& why) {
    names.clear();
    FileImage f(file);
    const char* head = f.At(0, 64);
    if (!head || head[0] != 'M' || head[1] != 'Z') {
        why = QString::fromLatin1("is not a DLL");
        return false;
    }
    why = QString::fromLatin1(kDamaged);
    bool ok = true;
    const quint64 pe = f.Uint(0x3C, 4, ok);
    const char* signature = ok ? f.At(pe, 4) : nullptr;
    if (!signature || std::memcmp(signature, "PE\0\0", 4) != 0) return false;
    const quint64 count = f.Uint(pe + 6, 2, ok);
    const quint64 optionalSize = f.Uint(pe + 20, 2, ok);
    const quint64 optional = pe + 24;
    const quint64 magic = f.Uint(optional, 2, ok);
    const quint64 directories = optional + (magic == 0x20B ? 112 : 96);
    const quint64 importRva = f.Uint(directories + 8, 4, ok);
    if (!ok) return false;
    if (importRva == 0) return true;
    std::vector<Section> sections;
    quint64 at = 0;
    if (!PeSections(f, optional + optionalSize, count, sections) ||
        !OffsetOf(sections, importRva, at))
        return false;
    // Each descriptor adds a name or ends the table, so the names' limit bounds the walk.
    for (;; at += 20) {
        const quint64 nameRva = f.Uint(at + 12, 4, ok);
        quint64 nameAt = 0;
        if (ok && nameRva == 0) return true;
        if (!ok || !OffsetOf(sections, nameRva, nameAt) || !f.AddName(nameAt, names, why)) break;
    }
    names.clear();
    return false;
}

bool LinkedLibraries(const QString& path, QStringList& names, QString& error) {
    names.clear();
    // A device or FIFO is never opened: /dev/zero reads without end, a FIFO's open blocks.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        error = QString::fromLatin1("%1 is %2, not a library file")
                    .arg(path, QString::fromLatin1(info.isDir() ? "a directory"
                                                                : "a device, FIFO or socket"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = QString::fromLatin1("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QString why;
#ifndef Q_OS_WIN
    const bool read = ElfNeeded(file, names, why);
#else
    const bool read = PeImports(file, names, why);
#endif
    if (!read) error = path + QLatin1Char(' ') + why;
    return read;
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
