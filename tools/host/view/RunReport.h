#ifndef QUORLIN_HOST_VIEW_RUNREPORT_H
#define QUORLIN_HOST_VIEW_RUNREPORT_H

#include <QJsonObject>
#include <QString>

namespace quorlin::host {

/** The --report file: tried before the run starts, so that a path that cannot be written is
 *  found at once, and written on every way the run ends, a failed start included. */
class RunReport {
  public:
    /** No path: nothing is checked or written. */
    explicit RunReport(const QString& path) : path(path) {}
    /** False with a one-line message when the file cannot be written. */
    bool Check(QString& error) const;
    /** Writes `report` with "exitStatus" and, when not empty, "error" added, as
     *  tools::WriteWholeFile writes: a regular file replaced only once the new one is complete,
     *  a device or FIFO written in place, a symbolic link followed only to one of those. False
     *  with a one-line message when it cannot, a failed write, flush or close included. */
    bool Write(QJsonObject report, int exitStatus, const QString& failure, QString& error) const;

  private:
    QString path;
};

} // namespace quorlin::host

#endif
