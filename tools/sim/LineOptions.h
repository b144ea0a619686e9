#ifndef QUORLIN_SIM_LINEOPTIONS_H
#define QUORLIN_SIM_LINEOPTIONS_H

#include "tools/sim/Lines.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace quorlin::sim {

/** --pty, --port, --tcp with --bind and --idle-limit, --baud, and the serial framing of
 *  --port. */
class LineOptions {
  public:
    LineOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** False with a one-line message when no line or more than one is given, or a value is
     *  wrong. */
    bool Read(const QCommandLineParser& parser, LineSettings& settings, QString& message) const;

  private:
    bool ReadTcp(const QCommandLineParser& parser, LineSettings& settings, QString& message) const;

    QCommandLineOption pty, port, tcp, bind, idleLimit, baud, dataBits, parity, stopBits;
};

} // namespace quorlin::sim

#endif
