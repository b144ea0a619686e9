#include "tools/host/view/RunReport.h"

#include <QJsonDocument>
#include <QSaveFile>

namespace quorlin::host {

namespace {
QString CannotWrite(const QString& path, const QString& why) {
    return QString::fromLatin1("cannot write report %1: %2; choose a writable path").arg(path, why);
}
} // namespace

bool RunReport::Check(QString& error) const {
    if (path.isEmpty()) return true;
    // The same kind of write as at the end, given up before it replaces anything.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly)) {
        error = CannotWrite(path, probe.errorString());
        return false;
    }
    probe.cancelWriting();
    return true;
}

bool RunReport::Write(QJsonObject report, int exitStatus, const QString& failure,
                      QString& error) const {
    if (path.isEmpty()) return true;
    report.insert(QString::fromLatin1("exitStatus"), exitStatus);
    if (!failure.isEmpty()) report.insert(QString::fromLatin1("error"), failure);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(report).toJson()) < 0 ||
        !out.commit()) {
        error = CannotWrite(path, out.errorString());
        return false;
    }
    return true;
}

} // namespace quorlin::host
