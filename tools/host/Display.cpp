/*
 * Shows variables and a status in one of two ways, chosen by `terminal`. On a terminal DrawTable
 * paints one block over the last, using `drawnLines` to find its top, and Event only queues lines
 * for the next painting. Elsewhere Refresh prints a line for each changed value and a status line
 * at intervals, remembering by row position what it printed. Finish comes last and puts the
 * summary below the final values.
 */
#include "Display.h"

#include <QDateTime>

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorlin::host {

namespace {
constexpr int kShownEvents = 6;
constexpr qint64 kPlainStatusMs = 1000;

QString Hex(quint32 v, int digits) {
    return QString::fromLatin1("0x") +
           QString::number(v, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}
} // namespace

namespace {
// Lines of the terminal, 0 when unknown.
int TerminalHeight(FILE* out) {
    winsize size{};
    // Fails when `out` is no terminal; DrawTable takes the 0 to mean that every row is drawn.
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}
} // namespace

// Local time. ReadCapturedLine knows a trace line by a stamp of this shape, so the two must change
// together.
QString Timestamp() {
    return QDateTime::currentDateTime().toString(QString::fromLatin1("HH:mm:ss.zzz"));
}

QString StatusText(const Status& s) {
    // Each arg() fills the lowest marker left, so the calls must follow the order of the numbers.
    // Absent parts become empty strings and take their " | " with them.
    return QString::fromLatin1("scans %1 | %2 frames/s | scan %3 | retries %4 | give-ups %5 | "
                               "scanDone %6%7%8")
        .arg(s.scans)
        .arg(s.framesPerSecond, 0, 'f', 1)
        .arg(s.scanTimeMs < 0 ? QString::fromLatin1("-")
                              : QString::fromLatin1("%1 ms").arg(s.scanTimeMs))
        .arg(s.retries)
        .arg(s.giveUps)
        .arg(s.scanDone)
        .arg(s.lineUp ? QString() : QString::fromLatin1(" | line down"))
        .arg(s.stations.isEmpty() ? QString() : QString::fromLatin1(" | stations ") + s.stations);
}

QString ValueText(const Row& row) {
    // Ten columns hold the largest 32-bit value either way, 4294967295 and 0xFFFFFFFF. In a 16-bit
    // row 255 shows as 255 and 0x00FF.
    const int digits = row.width == 32 ? 8 : row.width == 16 ? 4 : 1;
    return QString::fromLatin1("%1 %2").arg(row.value, 10).arg(Hex(row.value, digits), 10);
}

// `nowMs` has to be on the same clock as `lastUpdateMs`; the callers pass the status's elapsedMs.
// A time of 5000 with the last update at 3500 gives "1.5 s".
QString AgeText(const Row& row, qint64 nowMs) {
    if (row.lastUpdateMs < 0) return QString::fromLatin1("never");
    const double age = double(nowMs - row.lastUpdateMs) / 1000.0;
    return QString::fromLatin1("%1 s").arg(age, 0, 'f', 1);
}

Display::Display(FILE* out, bool terminal, const QString& title)
    : out(out), terminal(terminal), title(title) {}

void Display::Print(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void Display::Event(const QString& text) {
    const QString line = Timestamp() + QLatin1Char(' ') + text;
    if (!terminal) {
        Print(line);
        return;
    }
    events << line;
    while (events.size() > kShownEvents)
        events.removeFirst();
}

void Display::Trace(const QString& text) {
    Print(Timestamp() + QLatin1Char(' ') + text);
}

// The widths repeat those of DrawTable's heading, where ValueText fills the DEC and HEX columns
// together.
QString Display::TableLine(const Row& row, qint64 nowMs) const {
    return QString::fromLatin1("%1 %2 %3 %4")
        .arg(row.Name(), -10)
        .arg(row.station, 7)
        .arg(ValueText(row))
        .arg(AgeText(row, nowMs), 9);
}

void Display::DrawTable(const QVector<Row>& rows, const Status& status) {
    QStringList lines;
    lines << title;
    lines << QString::fromLatin1("%1 %2 %3 %4 %5")
                 .arg(QString::fromLatin1("VARIABLE"), -10)
                 .arg(QString::fromLatin1("STATION"), 7)
                 .arg(QString::fromLatin1("DEC"), 10)
                 .arg(QString::fromLatin1("HEX"), 10)
                 .arg(QString::fromLatin1("AGE"), 9);
    // Redrawing in place works only while everything fits on the screen.
    const int height = TerminalHeight(out);
    // The 2 added stands for the status line and the line the cursor rests on after the last
    // newline. With 24 lines, 6 events and 20 rows, `fixed` is 2 + 6 + 2 = 10 and 30 is too many,
    // so 24 - 10 - 1 = 13 rows show, the 1 being the "more variables" line.
    const int fixed = static_cast<int>(lines.size() + events.size()) + 2;
    int shown = static_cast<int>(rows.size());
    if (height > 0 && fixed + shown > height) shown = std::max(0, height - fixed - 1);
    for (int i = 0; i < shown; ++i)
        lines << TableLine(rows.at(i), status.elapsedMs);
    if (shown < rows.size())
        lines << QString::fromLatin1("... %1 more variables; enlarge the terminal to see them")
                     .arg(rows.size() - shown);
    lines << StatusText(status);
    lines << events;
    QString text;
    // Back to the top of what was drawn last time; every line is cleared before it is redrawn.
    if (drawnLines > 0) text += QString::fromLatin1("\x1b[%1A\r").arg(drawnLines);
    for (const QString& l : lines)
        text += QString::fromLatin1("\x1b[2K") + l + QLatin1Char('\n');
    // Clears what a longer drawing before this one left below.
    text += QString::fromLatin1("\x1b[J");
    std::fputs(text.toLocal8Bit().constData(), out);
    std::fflush(out);
    drawnLines = static_cast<int>(lines.size());
}

void Display::Refresh(const QVector<Row>& rows, const Status& status) {
    if (terminal) {
        DrawTable(rows, status);
        return;
    }
    // With another number of rows the old positions mean nothing, so every row counts as unprinted
    // again.
    if (printed.size() != rows.size()) {
        printed.fill(0, rows.size());
        printedOnce.fill(false, rows.size());
    }
    const QString stamp = Timestamp();
    for (int i = 0; i < rows.size(); ++i) {
        const Row& r = rows.at(i);
        // `printedOnce` is needed because a first value of 0 equals the filler in `printed`. A row
        // without an update has no value to show yet.
        if (r.updates == 0 || (printedOnce.at(i) && printed.at(i) == r.value)) continue;
        printed[i] = r.value;
        printedOnce[i] = true;
        Print(QString::fromLatin1("%1 %2 @%3 = %4")
                  .arg(stamp, r.Name())
                  .arg(r.station)
                  .arg(ValueText(r).simplified()));
    }
    // A status printed at 1600 ms holds the next one back until 2600.
    if (status.elapsedMs - lastStatusMs >= kPlainStatusMs) {
        lastStatusMs = status.elapsedMs;
        Print(stamp + QLatin1Char(' ') + StatusText(status));
    }
}

void Display::Finish(const QVector<Row>& rows, const Status& status, const QStringList& summary) {
    if (terminal) {
        DrawTable(rows, status);
    } else {
        Print(QString::fromLatin1("final values:"));
        for (const Row& r : rows)
            Print(QString::fromLatin1("  ") + TableLine(r, status.elapsedMs));
    }
    for (const QString& s : summary)
        Print(s);
}

} // namespace quorlin::host
