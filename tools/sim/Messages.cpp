/*
 * Puts the simulator's settings and its final counts into words for standard output. SettingsLine
 * collects parts in a list and returns them joined by "; " without printing, while SaySummary
 * prints four lines itself. Say adds the common prefix and the line end, so texts passed to it
 * carry neither.
 */
#include "tools/sim/Messages.h"

#include "tools/sim/FaultOptions.h"

#include <QStringList>

#include <cstdio>

namespace quorlin::sim {

namespace {

// Stations 1, 2 and 5 give "1,2,5"; an empty list gives an empty string.
QString StationList(const std::vector<int>& stations) {
    QStringList parts;
    for (int s : stations)
        parts << QString::number(s);
    return parts.join(QLatin1Char(','));
}

} // namespace

void Say(const QString& line) {
    std::fputs(qPrintable(QString::fromLatin1("quorlin-sim: ") + line + QLatin1Char('\n')), stdout);
    // Standard output is buffered when it goes to a pipe or file, so without the flush a program
    // reading it would get the lines late.
    std::fflush(stdout);
}

// Parts that do not apply are left out. One station 1 at 9600 baud with a fixed turnaround of 5 ms
// and seed 7 gives "stations 1; 9600 baud, turnaround 5 ms; seed 7".
QString SettingsLine(const SimSettings& s) {
    QStringList info;
    info << QString::fromLatin1("stations %1").arg(StationList(s.stations));
    if (!s.dead.empty()) info << QString::fromLatin1("dead %1").arg(StationList(s.dead));
    const TurnaroundSchedule& t = s.turnaround;
    const QString turnaround = t.Jittered()
                                   ? QString::fromLatin1("turnaround %1 to %2 ms at random")
                                         .arg(t.JitterMinMs())
                                         .arg(t.JitterMaxMs())
                                   : QString::fromLatin1("turnaround %1 ms").arg(t.FixedMs());
    // The turnaround shares a part with the rate. Without a rate a random turnaround is still
    // shown, but a fixed one is not.
    if (s.line.baud > 0)
        info << QString::fromLatin1("%1 baud, %2").arg(s.line.baud).arg(turnaround);
    else if (t.Jittered())
        info << turnaround;
    // Steps keep their times in milliseconds and are shown in seconds: atMs 2500 reads "after 2.5
    // s".
    for (const TurnaroundStep& step : t.Steps())
        info << QString::fromLatin1("turnaround %1 ms after %2 s")
                    .arg(step.ms)
                    .arg(double(step.atMs) / 1000);
    QStringList faults;
    // `k` indexes the rates and the option names alike, so both must keep the same order. Kinds
    // with a rate of 0 are skipped.
    for (int k = 0; k < kFaultKinds; ++k) {
        if (s.rates[size_t(k)] > 0)
            faults << QString::fromLatin1("%1 %2")
                          .arg(QString::fromLatin1(FaultOptionName(k)))
                          .arg(s.rates[size_t(k)]);
    }
    const RequestFaults& r = s.requestFaults;
    if (r.drop > 0) faults << QString::fromLatin1("drop-request %1").arg(r.drop);
    if (r.corrupt > 0) faults << QString::fromLatin1("corrupt-request %1").arg(r.corrupt);
    if (r.late > 0)
        faults << QString::fromLatin1("late %1 by %2 to %3 ms")
                      .arg(r.late)
                      .arg(r.lateMinMs)
                      .arg(r.lateMaxMs);
    faults << LineFaultTexts(s.lineFaults);
    if (!faults.isEmpty())
        info << QString::fromLatin1("faults %1").arg(faults.join(QString::fromLatin1(", ")));
    info << QString::fromLatin1("seed %1").arg(s.seed);
    if (s.animate) info << QString::fromLatin1("animated");
    return info.join(QString::fromLatin1("; "));
}

void SaySummary(const SimStats& s, double seconds, qint64 discarded) {
    Say(QString::fromLatin1("%1 requests, %2 replies in %3 s")
            .arg(s.requests)
            .arg(s.replies)
            .arg(seconds, 0, 'f', 1));
    Say(QString::fromLatin1("no reply: %1 bad checksum, %2 other station, %3 dead station, %4 "
                            "unparsable")
            .arg(s.badChecksum)
            .arg(s.otherStation)
            .arg(s.deadStation)
            .arg(s.unparsable));
    QStringList faults;
    // Unlike in SettingsLine, kinds with a count of 0 are listed too, so the line has the same
    // fields after every run. The count comes before the name here.
    for (int k = 0; k < kFaultKinds; ++k) {
        faults << QString::fromLatin1("%1 %2")
                      .arg(s.faults[size_t(k)])
                      .arg(QString::fromLatin1(FaultName(k)));
    }
    // `discarded` is handed in by the caller because it is not among the counters in `s`.
    Say(QString::fromLatin1("faults: %1; %2 bytes outside frames")
            .arg(faults.join(QString::fromLatin1(", ")))
            .arg(discarded));
    Say(QString::fromLatin1("request faults: %1 lost, %2 damaged; %3 replies late, the latest by "
                            "%4 ms")
            .arg(s.requestsLost)
            .arg(s.requestsDamaged)
            .arg(s.late)
            .arg(s.latestMs));
}

} // namespace quorlin::sim
