#ifndef QUORLIN_HOST_LOADER_LINKEDLIBRARIES_H
#define QUORLIN_HOST_LOADER_LINKEDLIBRARIES_H

#include <QIODevice>
#include <QString>
#include <QStringList>

namespace quorlin::host {

/** The libraries that the shared library at `path` names as its dependencies, read from the
 *  file without loading it (ELF: its DT_NEEDED entries; Windows: its import table). False with
 *  a one-line reason when the file is not a library this platform loads: a device, FIFO or
 *  directory is refused before it is opened. */
bool LinkedLibraries(const QString& path, QStringList& names, QString& error);

/** The longest library name read, the most names and their most bytes in all: far above any
 *  real library, so that a damaged file costs little. */
constexpr int kMaxLibraryNameBytes = 4096;
constexpr int kMaxLinkedLibraries = 4096;
constexpr int kMaxLinkedNameBytes = 1 << 20;

/** The two readers on their own, on any platform: `file` is open for reading and seekable;
 *  only the headers and tables needed are read, every offset checked against its size. True
 *  with the names in `names`; false with `why`, the rest of a sentence that begins with the
 *  file's name ("is not an ELF shared library", "is damaged: ..."). */
bool ElfNeeded(QIODevice& file, QStringList& names, QString& why);
bool PeImports(QIODevice& file, QStringList& names, QString& why);

/** The Qt major version that a list of dependencies names through its QtCore (libQt5Core.so.5,
 *  Qt6Core.dll, libQtCore.so.4, QtCore4.dll); 0 when none names QtCore. */
int QtMajorOf(const QStringList& names, QString* which = nullptr);

} // namespace quorlin::host

#endif
