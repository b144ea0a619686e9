#ifndef QUORLIN_SIM_TURNAROUNDOPTIONS_H
#define QUORLIN_SIM_TURNAROUNDOPTIONS_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace quorlin::sim {

/** The PLC's time before each reply. */
struct TurnaroundSettings {
    int ms = 0;
    int stepMs = 0;    ///< the turnaround from stepS on
    double stepS = -1; ///< < 0: the turnaround never changes
};

/** --turnaround-ms and --turnaround-step. */
class TurnaroundOptions {
  public:
    TurnaroundOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** `baud`: the line's rate, which gives the default turnaround. False with a one-line
     *  message when a value is wrong. */
    bool Read(const QCommandLineParser& parser, int baud, TurnaroundSettings& settings,
              QString& message) const;

  private:
    QCommandLineOption ms, step;
};

} // namespace quorlin::sim

#endif
