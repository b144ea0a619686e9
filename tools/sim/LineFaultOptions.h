#ifndef QUORLIN_SIM_LINEFAULTOPTIONS_H
#define QUORLIN_SIM_LINEFAULTOPTIONS_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace quorlin::sim {

/** Faults of the line rather than of the PLC: a two-wire adapter that returns every byte the
 *  host sends, and a peer that streams without pause. */
struct LineFaults {
    bool echo = false;
    enum class Flood { None, Random, Frames } flood = Flood::None;
};

/** --echo and --flood. */
class LineFaultOptions {
  public:
    LineFaultOptions();
    void AddTo(QCommandLineParser& parser) const;
    /** False with a one-line message when a value is wrong. */
    bool Read(const QCommandLineParser& parser, LineFaults& faults, QString& message) const;

  private:
    QCommandLineOption echo, flood;
};

/** "echo", "flood random": the settings line's words for the faults set. */
QStringList LineFaultTexts(const LineFaults& faults);

} // namespace quorlin::sim

#endif
