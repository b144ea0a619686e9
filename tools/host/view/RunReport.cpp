/*
 * Checks that a run's JSON report can be written and later writes it with the exit status added;
 * both steps succeed without doing anything when the path is empty, and both put their failures
 * into one form of message.
 */
#include "tools/host/view/RunReport.h"

#include "tools/common/Files.h"

#include <QJsonDocument>

namespace quorlin::host {

namespace {
QString CannotWrite(const QString& path, const QString& why) {
    return QString::fromLatin1("cannot write report %1: %2; choose a writable path").arg(path, why);
}
} // namespace

bool RunReport::Check(QString& error) const {
    if (path.isEmpty()) return true;
    QString why;
    if (tools::CanWriteWholeFile(path, why)) return true;
    error = CannotWrite(path, why);
    return false;
}

bool RunReport::Write(QJsonObject report, int exitStatus, const QString& failure,
                      QString& error) const {
    if (path.isEmpty()) return true;
    // insert replaces a value already under this key; the report came by value, so the caller's
    // object stays unchanged.
    report.insert(QString::fromLatin1("exitStatus"), exitStatus);
    if (!failure.isEmpty()) report.insert(QString::fromLatin1("error"), failure);
    QString why;
    if (tools::WriteWholeFile(path, QJsonDocument(report).toJson(), why)) return true;
    error = CannotWrite(path, why);
    return false;
}

} // namespace quorlin::host
