/*
 * Reads the turnaround options into a schedule. Read first builds the schedule from the fixed
 * time, then ReadJitter and ReadSteps add to it, and each returns true untouched when its option
 * is absent. A wrong value stops the reading with a one-line message.
 */
#include "tools/sim/TurnaroundOptions.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"

#include <QStringList>

#include <cmath>

namespace quorlin::sim {

using tools::MakeOption;

namespace {
// Upper limit in ms for the fixed time, both ends of the jitter and each step's turnaround. The
// message in ReadSteps spells it out as 60000, so the two have to change together.
constexpr int kMaxMs = 60000;
}

TurnaroundOptions::TurnaroundOptions()
    : ms(MakeOption("turnaround-ms",
                    "The PLC's time to think before each reply (default 3 when a baud rate is in "
                    "effect, else 0).",
                    "MS")),
      step(MakeOption("turnaround-step",
                      "The turnaround becomes MS, SECONDS into the run: a PLC that slows down or "
                      "speeds up. Repeatable, each step at a time of its own; from a step on the "
                      "turnaround is fixed, --turnaround-jitter or not.",
                      "MS@SECONDS")),
      jitter(MakeOption("turnaround-jitter",
                        "Each reply's turnaround at random from MIN to MAX ms (repeated by "
                        "--seed), instead of --turnaround-ms, until the first --turnaround-step. "
                        "Replies stay in order: one never overtakes the one before it.",
                        "MIN:MAX")) {}

void TurnaroundOptions::AddTo(QCommandLineParser& parser) const {
    tools::AddOptions(parser, {&ms, &step, &jitter});
}

bool TurnaroundOptions::Read(const QCommandLineParser& p, int baud, TurnaroundSchedule& schedule,
                             QString& message) const {
    // Holds the default unless --turnaround-ms replaces it: 9600 baud gives 3 ms, a baud of 0
    // gives 0.
    int fixedMs = baud > 0 ? 3 : 0;
    if (p.isSet(ms) &&
        !tools::IntOption(p, ms, 0, kMaxMs, fixedMs, message, tools::OptionWording::Advising))
        return false;
    // The assignment replaces the whole schedule, so it has to come before the jitter and the
    // steps are added.
    schedule = TurnaroundSchedule(fixedMs);
    return ReadJitter(p, schedule, message) && ReadSteps(p, schedule, message);
}

bool TurnaroundOptions::ReadJitter(const QCommandLineParser& p, TurnaroundSchedule& schedule,
                                   QString& message) const {
    if (!p.isSet(jitter)) return true;
    if (p.isSet(ms)) {
        message = QString::fromLatin1("--turnaround-jitter replaces --turnaround-ms; give one of "
                                      "them");
        return false;
    }
    const QString text = p.value(jitter);
    const QStringList parts = text.split(QLatin1Char(':'));
    int minMs = 0, maxMs = 0;
    // The count is tested first, because a text without a colon is a single part that is both
    // first and last: "5" would otherwise pass as 5:5. "2:20" gives 2 and 20, "20:2" is refused,
    // and equal ends are allowed.
    if (parts.size() != 2 || !tools::ToInt(parts.first(), 0, kMaxMs, minMs) ||
        !tools::ToInt(parts.last(), 0, kMaxMs, maxMs) || minMs > maxMs) {
        message =
            QString::fromLatin1("--turnaround-jitter: \"%1\" is not MIN:MAX in ms; give e.g. 2:20")
                .arg(text);
        return false;
    }
    schedule.SetJitter(minMs, maxMs);
    return true;
}

bool TurnaroundOptions::ReadSteps(const QCommandLineParser& p, TurnaroundSchedule& schedule,
                                  QString& message) const {
    for (const QString& text : p.values(step)) {
        const QStringList parts = text.split(QLatin1Char('@'));
        TurnaroundStep s;
        double seconds = 0;
        if (parts.size() != 2 || !tools::ToInt(parts.first(), 0, kMaxMs, s.ms) ||
            !tools::ToNumber(parts.last(), 0, 1e6, seconds)) {
            message = QString::fromLatin1("--turnaround-step: \"%1\" is not MS@SECONDS, a whole "
                                          "number of ms from 0 to 60000 and a time in seconds; "
                                          "give e.g. 150@5")
                          .arg(text);
            return false;
        }
        // Times are kept in whole ms, so 0.5 becomes 500. Steps at 5 and 5.0001 seconds both round
        // to 5000 and count as the same time. The limit of 1e6 seconds keeps the value within the
        // int that Responder passes to its timers.
        s.atMs = std::llround(seconds * 1000);
        if (!schedule.AddStep(s)) {
            message =
                QString::fromLatin1("--turnaround-step: two steps at %1 s; give each its own time")
                    .arg(double(s.atMs) / 1000);
            return false;
        }
    }
    return true;
}

} // namespace quorlin::sim
