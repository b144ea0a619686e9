#include "tools/sim/TurnaroundOptions.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"

namespace quorlin::sim {

using tools::MakeOption;

TurnaroundOptions::TurnaroundOptions()
    : ms(MakeOption("turnaround-ms",
                    "The PLC's time to think before each reply (default 3 when a baud rate is in "
                    "effect, else 0).",
                    "MS")),
      step(MakeOption("turnaround-step",
                      "The turnaround becomes MS, SECONDS into the run: a PLC that slows down or "
                      "speeds up.",
                      "MS@SECONDS")) {}

void TurnaroundOptions::AddTo(QCommandLineParser& parser) const {
    tools::AddOptions(parser, {&ms, &step});
}

bool TurnaroundOptions::Read(const QCommandLineParser& p, int baud, TurnaroundSettings& s,
                             QString& message) const {
    s.ms = baud > 0 ? 3 : 0;
    if (p.isSet(ms) &&
        !tools::IntOption(p, ms, 0, 60000, s.ms, message, tools::OptionWording::Advising))
        return false;
    if (!p.isSet(step)) return true;
    const QString text = p.value(step);
    const QStringList parts = text.split(QLatin1Char('@'));
    if (parts.size() != 2 || !tools::ToInt(parts.first(), 0, 60000, s.stepMs) ||
        !tools::ToNumber(parts.last(), 0, 1e6, s.stepS)) {
        message = QString::fromLatin1("--turnaround-step: \"%1\" is not MS@SECONDS, a whole "
                                      "number of ms from 0 to 60000 and a time in seconds; give "
                                      "e.g. 150@5")
                      .arg(text);
        return false;
    }
    return true;
}

} // namespace quorlin::sim
