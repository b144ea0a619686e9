#ifndef QUORLIN_HOST_LOADER_LINKEDLIBRARIES_H
#define QUORLIN_HOST_LOADER_LINKEDLIBRARIES_H

#include <QString>
#include <QStringList>

namespace quorlin::host {

/** The libraries that the shared library at `path` names as its dependencies, read from the
 *  file without loading it (ELF: its DT_NEEDED entries; Windows: its import table). False with
 *  a one-line reason when the file is not a library this platform loads. */
bool LinkedLibraries(const QString& path, QStringList& names, QString& error);

/** The Qt major version that a list of dependencies names through its QtCore (libQt5Core.so.5,
 *  Qt6Core.dll, libQtCore.so.4, QtCore4.dll); 0 when none names QtCore. */
int QtMajorOf(const QStringList& names, QString* which = nullptr);

} // namespace quorlin::host

#endif
