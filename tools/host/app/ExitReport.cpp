/*
 * Ends a run by writing the JSON report before printing the reason, so that a report that cannot
 * be written still gets its own message. Facts known early gather in one JSON object that the
 * failure path writes; a finished run passes in its own result instead.
 */
#include "tools/host/app/ExitReport.h"

#include "tools/host/poll/RunStatistics.h"

#include "tools/common/CommandLine.h"

namespace quorlin::host {

using tools::Fail;

ExitReport::ExitReport(const QString& reportPath, const QString& library) : report(reportPath) {
    before.insert(QString::fromLatin1("library"), library);
}

void ExitReport::SetLine(const QString& line) {
    before.insert(QString::fromLatin1("line"), line);
}

int ExitReport::Failed(const QString& why) const {
    QString error;
    if (!report.Write(before, kExitUsage, why, error)) Fail(error);
    return Fail(why, kExitUsage);
}

// `errors` must hold at least one line, because last() is taken without a check.
int ExitReport::Failed(const QStringList& errors) const {
    for (int i = 0; i + 1 < errors.size(); ++i)
        Fail(errors.at(i));
    return Failed(errors.last());
}

int ExitReport::Finished(QJsonObject result, const QString& library, int status,
                         const QString& line, const QString& advice) const {
    // Stays empty for every status but kExitNoAnswer, which also keeps the final print from
    // running.
    QString silence;
    // A PLC that acknowledged writes did answer: it is its read replies that were refused.
    if (status == kExitNoAnswer && result.value(QString::fromLatin1("plcAnswered")).toBool())
        silence = QString::fromLatin1("no read reply was accepted on %1, so no value was read; "
                                      "--trace shows the replies")
                      .arg(line);
    else if (status == kExitNoAnswer)
        silence = QString::fromLatin1("the PLC never answered on %1; %2").arg(line, advice);
    result.insert(QString::fromLatin1("library"), library);
    QString error;
    // A failed write replaces `status`, and the reason below is then printed with the new one.
    if (!report.Write(result, status, silence, error)) status = Fail(error);
    if (!silence.isEmpty()) Fail(silence, status);
    return status;
}

} // namespace quorlin::host
