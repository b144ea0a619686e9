#ifndef QUORLIN_TOOLS_FILES_H
#define QUORLIN_TOOLS_FILES_H

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quorlin::tools {

/** Opens `name` into `file` with `mode`, where "-" names standard input (for reading) or
 *  standard output (for writing), as a command line's FILE argument does. False when it cannot
 *  be opened; `file.errorString()` says why. */
bool OpenFileOrStandard(QFile& file, const QString& name, QIODevice::OpenMode mode);

/** Writes `bytes` as the whole content of `name`, a program's output file (a report):
 *  - a regular file, or none yet: written to a temporary file beside it, which replaces it only
 *    once complete, so that a failed write leaves what was there; the permissions of a file
 *    replaced are kept;
 *  - a device, FIFO or socket (/dev/null, a terminal): written in place, never replaced; a FIFO
 *    that nobody reads is refused at once rather than waited for;
 *  - a symbolic link: written in place when it leads to a device, FIFO or socket
 *    (/dev/stdout), refused otherwise, so that neither the link nor a file it points to is
 *    replaced;
 *  - a directory: refused.
 *  False with the reason in `why` (no path, no advice) when any step fails: open, write, flush,
 *  close or rename; then nothing is left behind. */
bool WriteWholeFile(const QString& name, const QByteArray& bytes, QString& why);

/** Whether WriteWholeFile(`name`) can be expected to succeed, changing nothing: the same
 *  refusals, and for a regular file a temporary file made and removed beside it. False with the
 *  reason in `why`. */
bool CanWriteWholeFile(const QString& name, QString& why);

} // namespace quorlin::tools

#endif
