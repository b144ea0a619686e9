/*
 * Shows a run's rows and status in one of two ways: as a full-screen table on a terminal, or as
 * appended text lines that suit a log. Refresh decides by trying to open the terminal. On screen
 * it stores rows and status, and Draw turns them into ViewRows for the LiveView and paints the
 * lines that come back; Poll feeds keys to the same view and redraws from the stored copies.
 * Without a screen, Refresh prints changed values and a periodic status. Finish closes the screen
 * before it prints the final table.
 */
#include "tools/host/view/Display.h"

#include "tools/common/Numbers.h"
#include "tools/common/TerminalText.h"

#include <QDateTime>

#include <algorithm>

namespace quorlin::host {

using tools::Hex;

namespace {
constexpr qint64 kPlainStatusMs = 1000;

const struct {
    ViewFormat format;
    const char* name;
    const char* alias;
} kFormats[] = {{ViewFormat::Screen, "screen", "screen"},
                {ViewFormat::Unsigned, "unsigned", "dec"},
                {ViewFormat::Signed, "signed", "signed"},
                {ViewFormat::Hex, "hex", "hex"}};
} // namespace

QString Timestamp() {
    return QDateTime::currentDateTime().toString(QString::fromLatin1("HH:mm:ss.zzz"));
}

bool ViewFormatFromName(const QString& name, ViewFormat& format) {
    const QString n = name.trimmed().toLower();
    if (n.isEmpty()) return false;
    for (const auto& f : kFormats) {
        const QString full = QString::fromLatin1(f.name), alias = QString::fromLatin1(f.alias);
        // The first match wins, so "s" gives Screen, which stands before Signed in the table. A
        // single letter is compared with the full names alone, so "d" is refused although "dec" is
        // accepted.
        if (n == full || n == alias || (n.size() == 1 && full.startsWith(n))) {
            format = f.format;
            return true;
        }
    }
    return false;
}

QString ViewFormatName(ViewFormat format) {
    for (const auto& f : kFormats)
        if (f.format == format) return QString::fromLatin1(f.name);
    return QString();
}

// Limits of zero or below are left out. With 12 scans of 100 wanted and 4000 ms of 30000 gone, the
// text begins "scans 12 of 100 | 4 s of 30 s".
QString StatusText(const Status& s) {
    QString progress;
    if (s.scansWanted > 0) progress += QString::fromLatin1(" of %1").arg(s.scansWanted);
    if (s.durationMs > 0)
        progress += QString::fromLatin1(" | %1 s of %2 s")
                        .arg(s.elapsedMs / 1000)
                        .arg(double(s.durationMs) / 1000.0, 0, 'f', 0);
    // Each arg call fills the lowest-numbered marker left, so the calls must keep this order:
    // progress comes last and lands in %9, right after the scan count. The late and timeout texts
    // are joined on outside the chain, so a percent sign in them is not taken for a marker.
    return QString::fromLatin1("scans %1%9 | %2 frames/s | scan %3 | retries %4 | give-ups %5 | "
                               "scanDone %6%7%8")
               .arg(s.scans)
               .arg(s.framesPerSecond, 0, 'f', 1)
               .arg(s.scanTimeMs < 0 ? QString::fromLatin1("-")
                                     : QString::fromLatin1("%1 ms").arg(s.scanTimeMs))
               .arg(s.retries)
               .arg(s.giveUps)
               .arg(s.scanDone)
               .arg(s.lineUp ? QString() : QString::fromLatin1(" | line down"))
               .arg(s.stations.isEmpty() ? QString()
                                         : QString::fromLatin1(" | stations ") + s.stations)
               .arg(progress) +
           (s.late.isEmpty() ? QString() : QString::fromLatin1(" | ") + s.late) +
           (s.timeouts.isEmpty() ? QString() : QString::fromLatin1(" | ") + s.timeouts);
}

QString NeverRead() {
    // A terminal that is not UTF-8 would show the dash's bytes as three strange characters.
    static const QString mark =
        tools::LocaleIsUtf8() ? QString(QChar(0x2013)) : QString(QLatin1Char('-'));
    return mark;
}

QString ValueText(const Row& row, ViewFormat view) {
    // Hex digits that cover the whole value: 8 for 32 bits or a pair of registers, 4 for 16 bits,
    // 1 for a point.
    const int digits = row.width == 32 || row.words == 2 ? 8 : row.width == 16 ? 4 : 1;
    // In the screen's view two dashes, each right-aligned to 10, make 21 characters, the same as
    // the two columns of a read value, so the table does not shift at the first read.
    if (!row.Known())
        return view == ViewFormat::Screen
                   ? QString::fromLatin1("%1 %2").arg(NeverRead(), 10).arg(NeverRead(), 10)
                   : NeverRead();
    // A view of all rows keeps a pair's word order and shows it as one 32-bit value.
    const bool swapped = row.format == ValueFormat::U32Swap || row.format == ValueFormat::S32Swap ||
                         row.format == ValueFormat::FloatSwap;
    const bool pair = row.words == 2;
    switch (view) {
    case ViewFormat::Screen:
        break;
    case ViewFormat::Unsigned:
        // A pair needs a format that carries its word order, so a FloatSwap row is shown as
        // U32Swap here and as S32Swap in the signed view.
        return FormatValue(row.value, row.width,
                           !pair     ? ValueFormat::Unsigned
                           : swapped ? ValueFormat::U32Swap
                                     : ValueFormat::U32);
    case ViewFormat::Signed:
        return FormatValue(row.value, row.width,
                           !pair     ? ValueFormat::Signed
                           : swapped ? ValueFormat::S32Swap
                                     : ValueFormat::S32);
    case ViewFormat::Hex:
        return Hex(row.value, digits);
    }
    return QString::fromLatin1("%1 %2")
        .arg(FormatValue(row.value, row.width, row.format), 10)
        .arg(Hex(row.value, digits), 10);
}

QString AgeText(const Row& row, qint64 nowMs) {
    if (row.lastUpdateMs < 0) return QString::fromLatin1("never");
    return tools::Seconds(nowMs - row.lastUpdateMs);
}

ViewRow ShownRow(const Row& r, ViewFormat view, qint64 nowMs) {
    ViewRow v;
    v.type = r.type;
    v.address = r.typedAddress;
    v.station = r.station;
    v.point = r.width == 1;
    if (v.point && r.Known()) v.bit = r.value ? 1 : 0;
    v.tag = r.tag;
    // LiveView aligns the value itself, so the outer padding goes; the gap between the value and
    // its hex form stays.
    v.value = ValueText(r, view).trimmed();
    v.age = AgeText(r, nowMs);
    v.mark = r.mark;
    return v;
}

Display::Display(FILE* out, bool terminal, const QString& title)
    : out(out), terminal(terminal), title(title), view(title) {
    // Installs the format command from the start, so that typing f works before the caller has set
    // commands of its own.
    SetCommands(ViewCommands());
}

Display::~Display() {
    // The screen is still open here when the run ended without Finish.
    if (screen) screen->Close();
}

void Display::SetCommands(const ViewCommands& commands) {
    ViewCommands c = commands;
    // Replaces whatever the caller put in this slot; write and quit pass through unchanged.
    c.format = [this](const QString& name) { return ChangeFormat(name); };
    view.SetCommands(c);
}

// An empty name steps through the enum in order and wraps after Hex, so Hex must stay the last
// enumerator. A name that is not known leaves the format as it was.
QString Display::ChangeFormat(const QString& name) {
    ViewFormat next = ViewFormat(int(format) + 1);
    if (next > ViewFormat::Hex) next = ViewFormat::Screen;
    if (!name.isEmpty() && !ViewFormatFromName(name, next))
        return QString::fromLatin1("\"%1\" is no format; use screen, unsigned, signed or hex")
            .arg(name);
    format = next;
    // Repaints from the stored rows. LiveView adds the text returned below to its events after
    // this, and it appears with the redraw at the end of Poll.
    Draw();
    return QString::fromLatin1("values shown as %1").arg(ViewFormatName(format));
}

// Opens the terminal on first use and returns true while there is a screen. A failed attempt
// clears `terminal`, so later calls return false without trying again.
bool Display::OpenScreen() {
    if (screen) return true;
    if (!terminal) return false;
    screen = OpenTerminal(out);
    // Without a usable terminal the output goes on as for a log.
    if (!screen) terminal = false;
    return terminal;
}

void Display::Print(const QString& line) {
    // Text written straight to the terminal would spoil the drawn table, so it becomes an event,
    // visible at the next Draw.
    if (screen) {
        view.AddEvent(line);
        return;
    }
    // UTF-8 whatever the locale, so that the never-read dash is a dash.
    std::fputs(line.toUtf8().constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void Display::Event(const QString& text) {
    const QString line = Timestamp() + QLatin1Char(' ') + text;
    if (!terminal) {
        Print(line);
        return;
    }
    // On a terminal whose screen is not open yet, the view keeps the event until the first
    // drawing.
    view.AddEvent(line);
}

void Display::Trace(const QString& text) {
    Print(Timestamp() + QLatin1Char(' ') + text);
}

QString Display::TableLine(const Row& row, qint64 nowMs) const {
    QString line = QString::fromLatin1("%1 %2 %3 %4")
                       .arg(row.Name(), -10)
                       .arg(row.station, 7)
                       .arg(ValueText(row))
                       .arg(AgeText(row, nowMs), 9);
    if (!row.tag.isEmpty()) line += QString::fromLatin1("  ") + row.tag;
    if (!row.mark.isEmpty()) line += QString::fromLatin1("  [%1]").arg(row.mark);
    return line;
}

// Works from the stored rows and status, so a key or a format change can redraw between two
// Refresh calls. Ages are then still those of the last Refresh.
void Display::Draw() {
    if (!screen) return;
    QVector<ViewRow> viewRows;
    viewRows.reserve(shownRows.size());
    for (const Row& r : shownRows)
        viewRows << ShownRow(r, format, shownStatus.elapsedMs);
    view.SetRows(viewRows);
    view.SetStatus(StatusText(shownStatus));
    int columns = 0, lines = 0;
    // Asked at each drawing, so a resized terminal gets lines of its new size.
    screen->Size(columns, lines);
    screen->Draw(view.Lines(columns, lines), view.CursorColumn(columns));
}

void Display::Poll() {
    if (!screen) return;
    bool changed = false;
    for (;;) {
        const TerminalKey key = screen->ReadKey();
        if (key.kind == TerminalKey::None) break;
        // Key must stand before the ||: the other way round, keys after the first change would be
        // read but not acted on. All waiting keys are handled before a single redraw.
        changed = view.Key(key) || changed;
        // A key can run a caller's command; if that leads to Finish, the screen is gone and the
        // next ReadKey would use a null pointer.
        if (!screen) return;
    }
    if (changed) Draw();
}

void Display::Refresh(const QVector<Row>& rows, const Status& status) {
    if (OpenScreen()) {
        shownRows = rows;
        shownStatus = status;
        Draw();
        return;
    }
    // Row i is compared with what was printed at position i. A new row count makes the old entries
    // meaningless, so they are cleared and each known row is printed again.
    if (printed.size() != rows.size()) {
        printed.fill(0, rows.size());
        printedOnce.fill(false, rows.size());
    }
    const QString stamp = Timestamp();
    for (int i = 0; i < rows.size(); ++i) {
        const Row& r = rows.at(i);
        // The flag tells "not printed yet" from a printed 0: a first read of 0 equals the initial
        // entry but still gets its line.
        if (!r.Known() || (printedOnce.at(i) && printed.at(i) == r.value)) continue;
        printed[i] = r.value;
        printedOnce[i] = true;
        Print(QString::fromLatin1("%1 %2 @%3 = %4%5")
                  .arg(stamp, r.Name())
                  .arg(r.station)
                  .arg(ValueText(r).simplified(),
                       r.tag.isEmpty() ? QString() : QString::fromLatin1("  ") + r.tag));
    }
    // Measured in run time, not wall-clock time. The large negative start value of lastStatusMs
    // lets the first call print a status at once.
    if (status.elapsedMs - lastStatusMs >= kPlainStatusMs) {
        lastStatusMs = status.elapsedMs;
        // Under its timestamp, so that a log shows where each status begins.
        for (const QString& line : tools::WrapLine(stamp + QLatin1Char(' ') + StatusText(status),
                                                   tools::kColumns, int(stamp.size()) + 3))
            Print(line);
    }
}

void Display::Finish(const QVector<Row>& rows, const Status& status, const QStringList& summary) {
    // The terminal is given back first: what follows stays in its scrollback.
    if (screen) {
        screen->Close();
        // Print looks at this pointer: without the reset, the final lines would become events of a
        // closed view instead of output.
        screen.reset();
    }
    Print(QString::fromLatin1("final values:"));
    for (const Row& r : rows)
        Print(QString::fromLatin1("  ") + TableLine(r, status.elapsedMs));
    for (const QString& s : summary)
        for (const QString& line : tools::WrapLine(s))
            Print(line);
}

} // namespace quorlin::host
