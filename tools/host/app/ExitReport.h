#ifndef QUORLIN_HOST_APP_EXITREPORT_H
#define QUORLIN_HOST_APP_EXITREPORT_H

#include "tools/host/view/RunReport.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace quorlin::host {

/** The way out of a run once its options are read: the --report file written, the reason
 *  printed, the exit status returned. A start that fails reports what was known by then. */
class ExitReport {
  public:
    /** `library`: the driver's path as given. */
    ExitReport(const QString& reportPath, const QString& library);
    /** False with a one-line message when the report file cannot be written. */
    bool Check(QString& error) const { return report.Check(error); }
    /** The line's description, for the report of a start that fails later. */
    void SetLine(const QString& line);
    /** A start that failed for `why`: reported and printed; returns the usage status. */
    int Failed(const QString& why) const;
    /** Prints every line of `errors` but the last, then as Failed(last). */
    int Failed(const QStringList& errors) const;
    /** The end of a run that ended with `status`: its report with the driver's `library`
     *  path, and the reason when the PLC never answered on `line` (with `advice`, what to
     *  check on such a line) or no read of it was accepted. Returns the exit status, the usage
     *  status when the report cannot be written. */
    int Finished(QJsonObject result, const QString& library, int status, const QString& line,
                 const QString& advice) const;

  private:
    RunReport report;
    QJsonObject before; ///< what a failed start reports
};

} // namespace quorlin::host

#endif
