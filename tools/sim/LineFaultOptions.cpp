/*
 * Reads the faults of the line itself, echo and flood, and words them for display. The options
 * must be registered through AddTo before the command line is parsed, and Read then fills a
 * LineFaults from the result. LineFaultTexts goes the other way, from the settings to short words.
 */
#include "tools/sim/LineFaultOptions.h"

#include "tools/common/CommandLine.h"

namespace quorlin::sim {

LineFaultOptions::LineFaultOptions()
    : echo(tools::MakeOption("echo", "Send every byte the host sends back to it at once, before "
                                     "any reply, as a two-wire RS-485 adapter does.")),
      flood(tools::MakeOption(
          "flood",
          "Stream to the host without pause, as fast as the line takes it: random bytes with "
          "no STX or ETX (random), or whole reply frames (frames). Requests are still answered.",
          "KIND")) {}

void LineFaultOptions::AddTo(QCommandLineParser& parser) const {
    tools::AddOptions(parser, {&echo, &flood});
}

bool LineFaultOptions::Read(const QCommandLineParser& p, LineFaults& faults,
                            QString& message) const {
    faults.echo = p.isSet(echo);
    // Reset first, so a LineFaults used before keeps no old flood when the option is absent or its
    // value is refused.
    faults.flood = LineFaults::Flood::None;
    if (!p.isSet(flood)) return true;
    const QString kind = p.value(flood);
    // The match is exact, so "Random" is refused.
    if (kind == QLatin1String("random")) {
        faults.flood = LineFaults::Flood::Random;
    } else if (kind == QLatin1String("frames")) {
        faults.flood = LineFaults::Flood::Frames;
    } else {
        message = QString::fromLatin1("--flood: \"%1\" is no kind of flood; give random or frames")
                      .arg(kind);
        return false;
    }
    return true;
}

// Gives an empty list when no fault is set; echo with a flood of frames gives "echo", "flood
// frames". The flood is a single value, so at most one flood text appears.
QStringList LineFaultTexts(const LineFaults& faults) {
    QStringList texts;
    if (faults.echo) texts << QString::fromLatin1("echo");
    if (faults.flood == LineFaults::Flood::Random) texts << QString::fromLatin1("flood random");
    if (faults.flood == LineFaults::Flood::Frames) texts << QString::fromLatin1("flood frames");
    return texts;
}

} // namespace quorlin::sim
