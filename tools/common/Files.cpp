#include "tools/common/Files.h"

#include <cstdio>

namespace quorlin::tools {

bool OpenFileOrStandard(QFile& file, const QString& name, QIODevice::OpenMode mode) {
    if (name == QLatin1String("-"))
        return file.open(mode & QIODevice::WriteOnly ? stdout : stdin, mode);
    file.setFileName(name);
    return file.open(mode);
}

} // namespace quorlin::tools
