#ifndef QUORLIN_SIM_TURNAROUNDOPTIONS_H
#define QUORLIN_SIM_TURNAROUNDOPTIONS_H

#include "tools/sim/core/TurnaroundSchedule.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace quorlin::sim {

/** --turnaround-ms, --turnaround-jitter and the --turnaround-step times. */
class TurnaroundOptions {
  public:
    TurnaroundOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** `baud`: the line's rate, which gives the default turnaround. False with a one-line
     *  message when a value is wrong, two steps share a time, or both a fixed turnaround and a
     *  jitter are given. */
    bool Read(const QCommandLineParser& parser, int baud, TurnaroundSchedule& schedule,
              QString& message) const;

  private:
    bool ReadJitter(const QCommandLineParser& parser, TurnaroundSchedule& schedule,
                    QString& message) const;
    bool ReadSteps(const QCommandLineParser& parser, TurnaroundSchedule& schedule,
                   QString& message) const;

    QCommandLineOption ms, step, jitter;
};

} // namespace quorlin::sim

#endif
