// The driver check: the libraries a driver names, read from the file without loading it, and the
// Qt major version they give away.
#include "tools/host/loader/LinkedLibraries.h"
#include "host/HostTestSupport.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace quorlin::host;
using namespace quorlin::host::test;

// Checks that the library names are read correctly out of ELF and PE files and that malformed
// files are refused with a fitting message. After the build's own driver and a few plain names,
// the files are synthetic: Elf and Pe describe one by a few fields, Build lays it out as a Shape,
// Make writes that to disk and Read picks the reader for its format. The outcome is either a list
// of names or an error that starts with the path.
TEST(LinkedLibraries, NamesTheQtCoreTheDriverWasBuiltAgainst) {
    QStringList names;
    QString error;
    ASSERT_TRUE(LinkedLibraries(L(QUORLIN_LIBRARY_PATH), names, error)) << error.toStdString();
    QString which;
    // The expected major is that of the Qt these tests are compiled with, so driver and tests have
    // to be built against the same one.
    EXPECT_EQ(QtMajorOf(names, &which), QT_VERSION_MAJOR) << names.join(L(" ")).toStdString();
    EXPECT_TRUE(which.contains(L("Core"))) << which.toStdString();
}

TEST(LinkedLibraries, TellsTheQtMajorFromEachPlatformsName) {
    struct Case {
        const char* name;
        int major;
    } cases[] = {
        {"libQt6Core.so.6", 6},    {"libQt5Core.so.5", 5}, {"libQtCore.so.4", 4},
        {"Qt6Core.dll", 6},        {"Qt5Cored.dll", 5},    {"QtCore4.dll", 4},
        {"libQt6Network.so.6", 0}, {"libc.so.6", 0},
    };
    // libstdc++.so.6 stands first in each list, so a 6 at the end of some library's name must not
    // pass for Qt 6. Only the Core library counts: libQt6Network.so.6 gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(QtMajorOf(QStringList{L("libstdc++.so.6"), L(c.name)}), c.major) << c.name;
}

TEST(LinkedLibraries, RefusesWhatIsNoLibrary) {
    QStringList names;
    QString error;
    // This source file: no library at all; a missing file: nothing to read.
    EXPECT_FALSE(LinkedLibraries(L(__FILE__), names, error));
    EXPECT_TRUE(error.contains(L("is not an"))) << error.toStdString();
    EXPECT_FALSE(LinkedLibraries(L("/nonexistent/libQuorlin.so"), names, error));
    EXPECT_TRUE(error.contains(L("cannot read"))) << error.toStdString();
}

namespace {

/** `value` in `width` bytes at `at` of `bytes`, grown as needed. */
void Put(QByteArray& bytes, quint64 at, quint64 value, int width, bool big = false) {
    // Grown with zeros: QByteArray::resize leaves new bytes as they happen to be.
    if (quint64(bytes.size()) < at + quint64(width))
        bytes.append(QByteArray(int(at) + width - bytes.size(), '\0'));
    // Byte i of the value, counted from the lowest, goes to at + i, or to the mirrored place when
    // `big` is set: 0x10B in two bytes is 0B 01 little-endian and 01 0B big-endian. Bytes already
    // there are overwritten, so fields can be set in any order.
    for (int i = 0; i < width; ++i)
        bytes[int(at) + (big ? width - 1 - i : i)] = char((value >> (8 * i)) & 0xFF);
}

/** A file as two pieces: `head` at 0 and `tail` at `tailAt`, the gap a hole that takes no
 *  disk. */
struct Shape {
    QByteArray head;
    quint64 tailAt = 0;
    QByteArray tail;
};

/** An ELF shared library as the linker lays out what the reader needs: its header, a PT_LOAD
 *  and a PT_DYNAMIC program header, then (at `at`, by default right after) the dynamic entries
 *  and the string table, named at `strtabVaddr` when given. */
struct Elf {
    bool wide = true;
    bool big = false;
    QStringList needed;
    quint64 at = 0;
    quint64 strtabVaddr = 0;
    quint64 phoff = 0; ///< 0: right after the header
    int repeat = 1;    ///< DT_NEEDED entries that name the first name
    Shape Build() const {
        // The sizes the ELF format fixes for its two classes: the address word, one program header
        // and the file header.
        const int word = wide ? 8 : 4, phent = wide ? 56 : 32, header = wide ? 64 : 52;
        Shape s;
        s.head = QByteArray("\x7F"
                            "ELF");
        // The identification bytes: class (2 for 64-bit), byte order (2 for big-endian) and format
        // version. They are single bytes, so they need no byte order themselves.
        Put(s.head, 4, wide ? 2 : 1, 1);
        Put(s.head, 5, big ? 2 : 1, 1);
        Put(s.head, 6, 1, 1);
        // Offset of the program headers, then the size of one and their number, at the places each
        // class has them.
        Put(s.head, wide ? 32 : 28, phoff ? phoff : quint64(header), word, big);
        Put(s.head, wide ? 54 : 42, quint64(phent), 2, big);
        Put(s.head, wide ? 56 : 44, 2, 2, big);
        // By default the tail follows the two program headers: at 64 + 2 * 56 = 176 for 64-bit, 52
        // + 2 * 32 = 116 for 32-bit.
        s.tailAt = at ? at : quint64(header + 2 * phent);
        // A string table begins with a zero byte, so the first name is at offset 1.
        QByteArray strings(1, '\0');
        QByteArray dynamic;
        int entries = 0;
        auto entry = [&](quint64 tag, quint64 value) {
            Put(dynamic, quint64(entries) * 2 * word, tag, word, big);
            // The count goes up only here, after the tag was placed, so that tag and value land in
            // the same entry.
            Put(dynamic, quint64(entries++) * 2 * word + word, value, word, big);
        };
        for (const QString& n : needed) {
            // The string is added after this loop, so each repeated entry carries the same offset:
            // many entries can name one string that is stored once.
            for (int i = n == needed.first() ? repeat : 1; i > 0; --i)
                entry(1, quint64(strings.size()));
            strings += n.toLatin1() + '\0';
        }
        const quint64 vaddr = 0x10000;
        // The strings come right after the dynamic table, which still lacks this entry and the
        // closing one, two words each, hence 4 * word. With two names in 64-bit the address is
        // 0x10000 + 32 + 32 = 0x10040.
        entry(5, strtabVaddr ? strtabVaddr : vaddr + quint64(dynamic.size()) + 4 * word);
        // A zero tag ends the dynamic table.
        entry(0, 0);
        s.tail = dynamic + strings;
        // Type, file offset, address and size in the file. The first segment maps the whole tail,
        // which is what lets a reader turn the string table's address into a file offset; the
        // second marks the dynamic table alone.
        const quint64 segments[2][4] = {{1, s.tailAt, vaddr, quint64(s.tail.size())},
                                        {2, s.tailAt, vaddr, quint64(dynamic.size())}};
        for (int i = 0; i < 2; ++i) {
            // The headers are written here even when `phoff` is set, so that the file then points
            // to a place where there are none.
            const quint64 p = quint64(header) + quint64(i * phent);
            Put(s.head, p, segments[i][0], 4, big);
            Put(s.head, p + (wide ? 8 : 4), segments[i][1], word, big);
            Put(s.head, p + (wide ? 16 : 8), segments[i][2], word, big);
            Put(s.head, p + (wide ? 32 : 16), segments[i][3], word, big);
        }
        return s;
    }
};

/** A PE image with `sections` sections (the last holding the imports), or the import table
 *  never ended. */
struct Pe {
    bool wide = true;
    QStringList imports;
    int sections = 1;
    bool overlapping = false;
    bool unended = false;
    Shape Build() const {
        Shape s;
        s.head = QByteArray("MZ");
        // The optional header follows the 4-byte signature and the 20-byte file header. Its size
        // covers 16 data directories of 8 bytes: 112 + 128 = 240 for PE32+, 96 + 128 = 224 for
        // PE32.
        const quint64 pe = 0x40, optional = pe + 24, optionalSize = wide ? 240 : 224;
        Put(s.head, 0x3C, pe, 4);
        Put(s.head, pe, 0x4550, 4); // "PE\0\0"
        Put(s.head, pe + 6, quint64(sections), 2);
        Put(s.head, pe + 20, optionalSize, 2);
        Put(s.head, optional, wide ? 0x20B : 0x10B, 2);
        const quint64 table = optional + optionalSize;
        // The section table has 40 bytes a section, and the imports' bytes start right behind it.
        const quint64 raw = table + 40 * quint64(sections), va = 0x1000000;
        // The import directory is the second entry of 8 bytes, hence the + 8.
        Put(s.head, optional + (wide ? 112 : 96) + 8, va, 4); // the import directory
        QByteArray data, names;
        // Far more than the 4096 libraries a file may name, so the reader has to stop at its
        // limit.
        const int descriptors = unended ? 20000 : int(imports.size());
        const quint64 namesAt = 20 * quint64(descriptors + (unended ? 0 : 1));
        for (int i = 0; i < descriptors; ++i) {
            // The name's address is at byte 12 of a 20-byte descriptor. With the two DLLs, three
            // descriptors take 60 bytes, so the names are at va + 60 and, 12 bytes on, va + 72.
            Put(data, 20 * quint64(i) + 12, va + namesAt + quint64(names.size()), 4);
            if (!unended) names += imports.at(i).toLatin1() + '\0';
        }
        if (unended)
            names = QByteArray("KERNEL32.dll", 13); // every descriptor names it, none ends
        else
            Put(data, 20 * quint64(descriptors) + 19, 0, 1); // the zero descriptor
        data += names;
        for (int i = 0; i < sections; ++i) {
            const quint64 at = table + 40 * quint64(i);
            const bool last = i == sections - 1;
            // The others small and in order below the last, or all at the same address.
            Put(s.head, at + 8, last ? quint64(data.size()) : 0x10, 4);
            // The small sections are 0x10 long and 0x10 apart, so even 65534 of them end at
            // 0x100FE0, below the last one at 0x1000000.
            Put(s.head, at + 12, last || overlapping ? va : 0x1000 + 0x10 * quint64(i), 4);
            Put(s.head, at + 20, last ? raw : 0, 4);
        }
        s.tailAt = raw;
        s.tail = data;
        return s;
    }
};

QString Make(const QTemporaryDir& dir, const char* name, const Shape& s) {
    const QString path = dir.filePath(L(name));
    QFile f(path);
    // The steps depend on their order: resize stretches the file to where the tail begins, which
    // leaves the hole, and only then is the tail written. A failure is recorded but does not stop
    // the test. The file is closed, and so flushed, on return, before a reader opens it.
    if (!f.open(QIODevice::WriteOnly) || f.write(s.head) != s.head.size() ||
        !f.resize(qint64(s.tailAt)) || !f.seek(qint64(s.tailAt)) ||
        f.write(s.tail) != s.tail.size())
        ADD_FAILURE() << "cannot make " << name;
    return path;
}

enum class Format { Elf, Pe };

/** What the host says of the file: through LinkedLibraries for this platform's format, the
 *  other's reader on its own. */
bool Read(const QString& path, Format format, QStringList& names, QString& error) {
#ifdef Q_OS_WIN
    const Format own = Format::Pe;
#else
    const Format own = Format::Elf;
#endif
    if (format == own) return LinkedLibraries(path, names, error);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QString why;
    const bool read =
        format == Format::Elf ? ElfNeeded(file, names, why) : PeImports(file, names, why);
    // Put together as LinkedLibraries words it, so the same checks fit both ways.
    error = path + QLatin1Char(' ') + why;
    return read;
}

QString Repeated(char c, int n) {
    return QString(n, QLatin1Char(c));
}

} // namespace

TEST(LinkedLibraries, ReadsEveryLayoutOfAValidLibraryAndRefusesHostileOnesAtOnce) {
    const QStringList qt{L("libQt6Core.so.6"), L("libc.so.6")};
    const QStringList dlls{L("Qt6Core.dll"), L("KERNEL32.dll")};
    auto elf = [&](bool wide, bool big) {
        Elf e;
        e.wide = wide;
        e.big = big;
        e.needed = qt;
        return e.Build();
    };
    auto pe = [&](bool wide, int sections = 1, bool overlapping = false) {
        Pe p;
        p.wide = wide;
        p.imports = dlls;
        p.sections = sections;
        p.overlapping = overlapping;
        return p.Build();
    };
    // Takes its Elf by value, so a change for one case leaves `base` as it was for the others.
    auto with = [](Elf e, std::function<void(Elf&)> change) {
        change(e);
        return e.Build();
    };
    const Elf base = [&] {
        Elf e;
        e.needed = qt;
        return e;
    }();
    // One DT_NEEDED string named by every entry: a long one, or a short one many times.
    auto shared = [&](int entries, int length) {
        // With 60,000 entries and a length of 1 << 20 the file stays near 2 MB, while a copy of
        // the name for each entry would take about 63 GB. That is why such files have to be
        // refused early.
        return with(base, [&](Elf& e) {
            e.needed = QStringList{Repeated('x', length)};
            e.repeat = entries;
        });
    };
    struct Case {
        const char* name;
        Format format;
        Shape shape;
        QStringList names; ///< when read
        // A null pointer also says that the file is expected to be read.
        const char* error; ///< else a piece of the message
    } cases[] = {
        {"64-bit little-endian", Format::Elf, elf(true, false), qt, nullptr},
        {"64-bit big-endian", Format::Elf, elf(true, true), qt, nullptr},
        {"32-bit little-endian", Format::Elf, elf(false, false), qt, nullptr},
        {"32-bit big-endian", Format::Elf, elf(false, true), qt, nullptr},
        {"tables past 2 GiB, read with 64-bit offsets (a sparse file)", Format::Elf,
         with(base, [](Elf& e) { e.at = quint64(3) << 30; }), qt, nullptr},
        {"program headers past the end",
         Format::Elf,
         with(base, [](Elf& e) { e.phoff = quint64(5) << 30; }),
         {},
         "is damaged"},
        {"a string table outside every segment",
         Format::Elf,
         with(base, [](Elf& e) { e.strtabVaddr = 0x10000 + 0x7FFFFFFFull; }),
         {},
         "is damaged"},
        {"a name of 4096 bytes is a name", Format::Elf,
         with(base, [](Elf& e) { e.needed = QStringList{Repeated('n', 4096)}; }),
         QStringList{Repeated('n', 4096)}, nullptr},
        {"a name of 4097 bytes is refused",
         Format::Elf,
         with(base, [](Elf& e) { e.needed = QStringList{Repeated('n', 4097)}; }),
         {},
         "names a library longer than 4096 bytes"},
        {"a 1 MB name is refused",
         Format::Elf,
         shared(2, 1 << 20),
         {},
         "names a library longer than 4096 bytes"},
        {"a 1 MB name shared by 60,000 entries is refused",
         Format::Elf,
         shared(60000, 1 << 20),
         {},
         "is damaged: it names"},
        {"60,000 entries of one short name are refused",
         Format::Elf,
         shared(60000, 8),
         {},
         "names more than 4096 libraries"},
        {"PE32+", Format::Pe, pe(true), dlls, nullptr},
        {"PE32", Format::Pe, pe(false), dlls, nullptr},
        {"65535 sections are read once, not once a name", Format::Pe, pe(true, 65535), dlls,
         nullptr},
        {"overlapping sections are refused", Format::Pe, pe(true, 65535, true), {}, "is damaged"},
        {"an import table that never ends is refused",
         Format::Pe,
         [] {
             Pe p;
             p.unended = true;
             return p.Build();
         }(),
         {},
         "names more than 4096 libraries"},
        {"a DLL is no ELF library", Format::Elf, pe(true), {}, "is not an ELF shared library"},
        {"an ELF library is no DLL", Format::Pe, elf(true, false), {}, "is not a DLL"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses the same file name, so the file must be gone or overwritten before the
        // next.
        const QString path = Make(dir, "library", c.shape);
        QStringList names;
        QString error;
        const bool read = Read(path, c.format, names, error);
        EXPECT_EQ(read, c.error == nullptr) << error.toStdString();
        if (c.error) {
            EXPECT_TRUE(error.startsWith(path + L(" "))) << error.toStdString();
            EXPECT_TRUE(error.contains(L(c.error))) << error.toStdString();
            // The list was empty before the call, so a refused file must not leave behind the
            // names found before the fault.
            EXPECT_TRUE(names.isEmpty());
        } else {
            EXPECT_EQ(names, c.names);
        }
        QFile::remove(path);
    }
}

#ifdef Q_OS_UNIX
TEST(LinkedLibraries, RefusesADeviceAFifoOrAFolderWithoutReadingOrWaiting) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(L("fifo"));
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test;
    // /dev/zero in turn would never come to an end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        const char* error;
    } cases[] = {
        {L("/dev/zero"), "is a device, FIFO or socket, not a library file"},
        {fifo, "is a device, FIFO or socket, not a library file"},
        {dir.path(), "is a directory, not a library file"},
    };
    for (const Case& c : cases) {
        QStringList names;
        QString error;
        EXPECT_FALSE(LinkedLibraries(c.path, names, error)) << c.path.toStdString();
        // The whole message is compared, not a piece of it, so a refusal for another reason does
        // not pass.
        EXPECT_EQ(error, c.path + L(" ") + L(c.error));
    }
}
#endif
