#ifndef QUORLIN_TOOLS_FILES_H
#define QUORLIN_TOOLS_FILES_H

#include <QFile>
#include <QString>

namespace quorlin::tools {

/** Opens `name` into `file` with `mode`, where "-" names standard input (for reading) or
 *  standard output (for writing), as a command line's FILE argument does. False when it cannot
 *  be opened; `file.errorString()` says why. */
bool OpenFileOrStandard(QFile& file, const QString& name, QIODevice::OpenMode mode);

} // namespace quorlin::tools

#endif
