/*
 * Parses the two demotion options and runs a small state machine for each station that decides
 * whether its frames are sent. The poll loop asks ShouldSend before a frame and hands the outcome
 * to Record afterwards; between them they move a station from OnScan to OffScan, to Trial, and
 * from there to one of the first two. The caller passes the time in, in milliseconds, and the
 * calls must share one clock. The station map is the common state, which IdleMs and the text and
 * report methods read without changing it. With demotion off, nothing is added to the map.
 */
#include "tools/host/poll/Demotion.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"

#include <quorlin/Quorlin.h>

#include <QJsonObject>

#include <algorithm>

namespace quorlin::host {

using tools::Seconds;

namespace {
constexpr int kMaxIdleMs = 100; // the display and a stop request are served in between
} // namespace

DemotionOptions::DemotionOptions()
    : after(tools::MakeOption("demote-after",
                              "Take a station off scan after N give-ups in a row: its frames are "
                              "not sent (default 0: never).",
                              "N", "0")),
      forS(tools::MakeOption("demote-for",
                             "Seconds a station stays off scan before one frame tries it again "
                             "(default 30).",
                             "S", "30")) {}

void DemotionOptions::AddTo(QCommandLineParser& parser) const {
    tools::AddOptions(parser, {&after, &forS});
}

// Everything is checked before settings is touched, so a false return leaves it as it was.
bool DemotionOptions::Read(const QCommandLineParser& parser, DemotionSettings& settings,
                           QString& message) const {
    int n = 0;
    if (!tools::IntOption(parser, after, 0, 1000000, n, message)) return false;
    double s = 0;
    // The separate test refuses 0, which would make the trial due at the very moment a station
    // goes off scan.
    if (!tools::ToNumber(parser.value(forS), 0, 1e7, s) || s <= 0) {
        message = QString::fromLatin1("--demote-for \"%1\" is not a positive number of seconds")
                      .arg(parser.value(forS));
        return false;
    }
    // isSet tells a typed --demote-for from its default of 30, which is no error without
    // --demote-after.
    if (parser.isSet(forS) && n == 0) {
        message = QString::fromLatin1("--demote-for needs --demote-after N, the give-ups in a "
                                      "row that take a station off scan");
        return false;
    }
    settings.after = n;
    settings.forS = s;
    return true;
}

QString StateText(Demotion::State state) {
    switch (state) {
    case Demotion::OnScan:
        return QString::fromLatin1("on scan");
    case Demotion::OffScan:
        return QString::fromLatin1("off scan");
    case Demotion::Trial:
        return QString::fromLatin1("trial");
    }
    // The switch has no default, so a compiler can warn when a new state has no text; this return
    // serves values outside the enum.
    return QString();
}

// Callers test Enabled and the station number first: a station looked up here gains a record, and
// from then on it counts in IdleMs and shows in the status.
Demotion::Station& Demotion::Get(int station) {
    auto it = stations.find(station);
    if (it == stations.end()) {
        Station s;
        s.number = station;
        it = stations.insert(station, s);
    }
    return it.value();
}

const Demotion::Station* Demotion::Find(int station) const {
    const auto it = stations.constFind(station);
    return it == stations.constEnd() ? nullptr : &it.value();
}

void Demotion::Watch(int station) {
    if (Enabled() && station >= 0) Get(station);
}

// Starts an off period or prolongs one. From Trial just the due time moves, so the whole absence
// stays one period and one demotion. With forMs 30000, a station taken off at 10000 is due at
// 40000; a trial failing at 40500 makes that 70500, while offSinceMs stays 10000.
void Demotion::TakeOff(Station& s, qint64 nowMs) {
    if (s.state == OnScan) {
        s.offSinceMs = nowMs;
        ++s.demotions;
    }
    s.state = OffScan;
    s.backAtMs = nowMs + forMs;
}

// Adds the period still open, a trial included, because Record adds a period to offScanMs only
// when the station comes back.
qint64 Demotion::OffMs(const Station& s, qint64 nowMs) const {
    return s.offScanMs + (s.state == OnScan ? 0 : nowMs - s.offSinceMs);
}

// Changes state and counters, so it must be asked once per frame. Once the station is in Trial,
// further frames pass too, until Record settles it.
bool Demotion::ShouldSend(int station, qint64 nowMs) {
    if (!Enabled() || station < 0) return true;
    Station& s = Get(station);
    if (s.state != OffScan) return true;
    if (nowMs < s.backAtMs) {
        ++s.framesNotSent;
        return false;
    }
    s.state = Trial;
    ++s.trials;
    return true;
}

QString Demotion::Record(int station, int code, bool crossed, qint64 nowMs) {
    if (!Enabled() || station < 0) return QString();
    Station& s = Get(station);
    const bool accepted = code == QUORLIN_ACCEPTED;
    // A retry is neither a success nor a give-up: on scan it leaves the run of give-ups as it is.
    const bool givenUp = code != QUORLIN_RETRYING && code != QUORLIN_ACCEPTED;
    switch (s.state) {
    // The increment stands after the other tests, so a give-up on a line that is down does not
    // count. With after at 3, the results give-up, give-up, accepted, give-up leave the count at
    // 1.
    case OnScan:
        if (accepted) {
            s.giveUpsInARow = 0;
        } else if (givenUp && crossed && ++s.giveUpsInARow >= after) {
            TakeOff(s, nowMs);
            return QString::fromLatin1("station %1 off scan for %2 after %3 give-up%4 in a row")
                .arg(station)
                .arg(Seconds(forMs))
                .arg(s.giveUpsInARow)
                .arg(QLatin1String(s.giveUpsInARow == 1 ? "" : "s"));
        }
        return QString();
    case Trial:
        if (!crossed) return QString(); // the line was down: the next frame is the trial
        if (accepted) {
            // Closes the off period. With the numbers given at TakeOff, a trial accepted at 71000
            // adds 61000.
            s.offScanMs += nowMs - s.offSinceMs;
            s.state = OnScan;
            s.giveUpsInARow = 0;
            return QString::fromLatin1("station %1 back on scan after %2 off")
                .arg(station)
                .arg(Seconds(nowMs - s.offSinceMs));
        }
        // One attempt decides; the driver's retries of this frame are not sent.
        TakeOff(s, nowMs);
        return QString::fromLatin1("station %1 still does not answer; off scan for %2 more")
            .arg(station)
            .arg(Seconds(forMs));
    // The driver's give-up of a frame that was not sent lands here and must not count against the
    // station.
    case OffScan:
        return QString();
    }
    return QString();
}

// One station on scan or on trial forbids resting, since its next frame could go out now. With
// trials due at 40000 and 45000 the answer is 100 at 39000, 50 at 39950, and 0 from 40000 on.
int Demotion::IdleMs(qint64 nowMs) const {
    if (!Enabled() || stations.isEmpty()) return 0;
    qint64 firstTrial = -1;
    for (const Station& s : stations) {
        if (s.state != OffScan) return 0;
        if (firstTrial < 0 || s.backAtMs < firstTrial) firstTrial = s.backAtMs;
    }
    return int(std::clamp<qint64>(firstTrial - nowMs, 0, kMaxIdleMs));
}

// A due time already past shows as 0: a station stays off scan until a frame for it comes up, even
// when its time is over.
QString Demotion::StatusText(qint64 nowMs) const {
    if (!Enabled()) return QString();
    QStringList parts;
    for (const Station& s : stations) {
        if (s.state == OffScan)
            parts << QString::fromLatin1("%1 off %2")
                         .arg(s.number)
                         .arg(Seconds(std::max<qint64>(0, s.backAtMs - nowMs)));
        else
            parts << QString::fromLatin1("%1 %2").arg(s.number).arg(
                QLatin1String(s.state == OnScan ? "on" : "trial"));
    }
    return parts.join(QLatin1String(", "));
}

QStringList Demotion::SummaryLines(qint64 nowMs) const {
    QStringList lines;
    if (!Enabled()) return lines;
    lines << QString::fromLatin1("stations (--demote-after %1, --demote-for %2):")
                 .arg(after)
                 .arg(Seconds(forMs));
    for (const Station& s : stations) {
        QString line = QString::fromLatin1("  %1: %2").arg(s.number).arg(StateText(s.state));
        if (s.state == OffScan)
            line += QString::fromLatin1(", trial in %1")
                        .arg(Seconds(std::max<qint64>(0, s.backAtMs - nowMs)));
        if (s.demotions > 0)
            line += QString::fromLatin1("; taken off %1, %2, %3 not sent, off scan %4 in all")
                        .arg(tools::Counted(s.demotions, "time"), tools::Counted(s.trials, "trial"),
                             tools::Counted(s.framesNotSent, "frame"), Seconds(OffMs(s, nowMs)));
        lines << line;
    }
    return lines;
}

// Needs no test of Enabled, since the map is empty when demotion is off. The words of StateText
// become values in the report, so changing them changes its format.
QJsonArray Demotion::Report(qint64 nowMs) const {
    QJsonArray list;
    for (const Station& s : stations) {
        QJsonObject o;
        o.insert(QString::fromLatin1("station"), s.number);
        o.insert(QString::fromLatin1("state"), StateText(s.state));
        o.insert(QString::fromLatin1("giveUpsInARow"), s.giveUpsInARow);
        o.insert(QString::fromLatin1("demotions"), s.demotions);
        o.insert(QString::fromLatin1("trials"), s.trials);
        o.insert(QString::fromLatin1("framesNotSent"), s.framesNotSent);
        o.insert(QString::fromLatin1("offScanMs"), double(OffMs(s, nowMs)));
        list.append(o);
    }
    return list;
}

} // namespace quorlin::host
