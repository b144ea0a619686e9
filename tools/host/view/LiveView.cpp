/*
 * Keeps the state of an interactive table and renders it as a list of text lines. Key changes the
 * typed command, the page position or, through Run, the filter, and passes writes, format changes
 * and quit to the caller's callbacks. Lines filters the rows, packs runs of points, divides the
 * height among the parts and cuts each line to the width. It also corrects the page position and
 * sets the page size that Key uses, so paging depends on a drawing having taken place. Nothing
 * here draws: the caller does so when Key returns true.
 */
#include "tools/host/view/LiveView.h"

#include "tools/common/TerminalText.h"

#include <algorithm>

namespace quorlin::host {

namespace {
constexpr int kPointsPerLine = 16;
constexpr int kMaxEvents = 6;
// Longer names are padded to nothing but not cut, so they push the columns after them to the
// right.
constexpr int kNameWidth = 11;
constexpr int kMaxTagWidth = 16;

QString L(const char* text) {
    return QString::fromLatin1(text);
}

const char kHint[] = "type D100=5 to write, /TEXT to filter, f for formats, q to quit, ? help";
} // namespace

QString FitWidth(const QString& text, int columns) {
    return text.size() > columns ? text.left(std::max(0, columns)) : text;
}

namespace {
// The title ends with the screen file's path: a narrow terminal loses the path's start, so
// that the file's name stays.
QString FitTitle(const QString& title, int columns) {
    // The path is taken to start after the last double space; without one, lastIndexOf gives -1,
    // `path` becomes 1 and the title is simply cut at the right.
    const int path = int(title.lastIndexOf(QLatin1String("  "))) + 2;
    if (title.size() <= columns || path < 2) return FitWidth(title, columns);
    const QString dots = QString::fromLatin1("...");
    // For a path starting at 10 and 30 columns, 30 - 10 - 3 keeps the last 17 characters, and 10 +
    // 3 + 17 fills the line exactly.
    const int keep = columns - path - int(dots.size());
    // With fewer than 8 characters of the path left, the text before it is dropped to make room.
    if (keep < 8) return FitWidth(title.right(title.size() - path), columns);
    return title.left(path) + dots + title.right(keep);
}
} // namespace

void LiveView::AddEvent(const QString& line) {
    events << line;
    while (events.size() > kMaxEvents)
        events.removeFirst();
}

// The words of the filter are alternatives, each looked for anywhere in the name with its station
// or in the tag, whatever the case. "d1 @2" keeps D1, D10 and every row of station 2, but also one
// of station 20.
bool LiveView::Matches(const ViewRow& r) const {
    if (filter.isEmpty()) return true;
    const QString name = QString::fromLatin1("%1@%2").arg(r.Name()).arg(r.station);
    for (const QString& word : filter.split(QLatin1Char(' '))) {
        // Two spaces in a row give an empty word, which every text contains: it would let all rows
        // through.
        if (word.isEmpty()) continue;
        if (name.contains(word, Qt::CaseInsensitive) || r.tag.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Turns the filtered rows into table lines. Filtering comes first, so a point that the filter
// removes also breaks the run around it.
QVector<LiveView::Line> LiveView::Packed() const {
    QVector<ViewRow> shown;
    for (const ViewRow& r : rows)
        if (Matches(r)) shown << r;
    QVector<Line> out;
    for (int i = 0; i < shown.size();) {
        const ViewRow& r = shown.at(i);
        // A run: points of one type and station at consecutive addresses, in screen order.
        int end = i + 1;
        // A point with a tag or a write's mark keeps a line of its own.
        while (r.point && r.tag.isEmpty() && r.mark.isEmpty() && end < shown.size() &&
               end - i < kPointsPerLine) {
            const ViewRow& n = shown.at(end);
            // The expected address grows with the run: from M8, the row at end - i = 3 must be
            // M11. A gap, another station or a tagged point ends the run and starts the next line.
            if (!n.point || !n.tag.isEmpty() || !n.mark.isEmpty() || n.type != r.type ||
                n.station != r.station || n.address != r.address + (end - i))
                break;
            ++end;
        }
        if (end - i == 1) {
            out << Line{r.Name(), r.tag, r.value, r.age, r.station, r.mark};
            ++i;
            continue;
        }
        QString bits;
        for (int k = i; k < end; ++k) {
            // A space after each four points: a full run takes 16 digits and 3 spaces, 19
            // characters, and fits the 21 of the value column.
            if (k > i && (k - i) % 4 == 0) bits += QLatin1Char(' ');
            // Never read, a point shows the view's mark for that.
            const ViewRow& p = shown.at(k);
            const QString v = p.value.trimmed();
            if (p.bit >= 0)
                bits += QLatin1Char(p.bit ? '1' : '0');
            else
                bits += v.isEmpty() ? QLatin1Char('?') : v.at(0);
        }
        const QString name = QString::fromLatin1("%1..%2").arg(r.Name(), shown.at(end - 1).Name());
        // The age is that of the run's first point. Tag and mark can stay empty because points
        // that have one are kept out of runs.
        out << Line{name, QString(), bits, r.age, r.station, QString()};
        i = end;
    }
    return out;
}

// Zero when no line has a tag, which makes Columns leave the tag column out.
int LiveView::TagWidth(const QVector<Line>& lines) const {
    int w = 0;
    for (const Line& l : lines)
        w = std::max(w, int(l.tag.size()));
    return std::min(w, kMaxTagWidth);
}

namespace {
// Header and rows both go through here, which keeps them aligned. A negative width aligns left, a
// positive one right. The widths pad without cutting; the tag alone is cut, to tagWidth.
QString Columns(const QString& name, const QString& tag, int tagWidth, const QString& station,
                const QString& value, const QString& age) {
    QString text = QString::fromLatin1("%1 ").arg(name, -kNameWidth);
    if (tagWidth > 0) text += QString::fromLatin1("%1 ").arg(tag.left(tagWidth), -tagWidth);
    return text + QString::fromLatin1("%1  %2 %3").arg(station, 7).arg(value, 21).arg(age, 8);
}
} // namespace

QString LiveView::RowText(const Line& l, int tagWidth) const {
    const QString text =
        Columns(l.name, l.tag, tagWidth, QString::number(l.station), l.value, l.age);
    return l.mark.isEmpty() ? text : text + QString::fromLatin1("  [%1]").arg(l.mark);
}

QString LiveView::Header(int tagWidth) const {
    return Columns(L("VARIABLE"), L("TAG"), tagWidth, L("STATION"), L("VALUE"), L("AGE"));
}

QStringList LiveView::TableLines() const {
    const QVector<Line> lines = Packed();
    const int tagWidth = TagWidth(lines);
    QStringList out;
    for (const Line& l : lines)
        out << RowText(l, tagWidth);
    return out;
}

// Needs a fresh pass at each drawing, since height, filter and events all move the page. With 24
// lines, a one-line status and six events, 4 events are shown, 9 lines are fixed and 15 are left
// for rows.
QStringList LiveView::Lines(int columns, int height) {
    const QVector<Line> table = Packed();
    const int tagWidth = TagWidth(table);
    int shownEvents = std::min(int(events.size()), std::max(1, height / 6));
    bool withTitle = true, withHeader = true, withPager = true;
    // The status keeps every figure, the timeouts at its end too: it takes a second line when
    // the terminal is narrow.
    const QStringList statusLines = tools::WrapLine(status, columns);
    const int statusHeight = int(statusLines.size());
    // Captures by reference, so each call counts what is still switched on. The last 1 is the
    // command line. At height 5 with one event and a one-line status, the sum falls from 6 to 5
    // without the event and to 4 without the title, which leaves one row.
    const auto fixed = [&] {
        return int(withTitle) + int(withHeader) + int(withPager) + statusHeight + shownEvents + 1;
    };
    // A small screen gives up the events first, then the title, the header and the pager.
    if (height - fixed() < 1) shownEvents = 0;
    if (height - fixed() < 1) withTitle = false;
    if (height - fixed() < 1) withHeader = false;
    if (height - fixed() < 1) withPager = false;
    pageRows = std::max(1, height - fixed());
    const int count = int(table.size());
    // Paging down and End may leave `first` past the table; here it returns to the last full page.
    // With 40 lines and 15 a page, 40 becomes 25. A table shorter than a page gives a negative
    // difference, hence the outer max.
    first = std::max(0, std::min(first, count - pageRows));

    QStringList out;
    if (withTitle) out << FitTitle(title, columns);
    if (withHeader) out << Header(tagWidth);
    const int last = std::min(count, first + pageRows);
    for (int i = first; i < last; ++i)
        out << RowText(table.at(i), tagWidth);
    // Short pages keep the lines below them in place.
    for (int i = last - first; i < pageRows; ++i)
        out << QString();
    if (withPager) {
        QString pager;
        if (count == 0)
            pager = filter.isEmpty() ? L("no rows")
                                     : QString::fromLatin1("no row matches \"%1\"").arg(filter);
        else
            pager = QString::fromLatin1("rows %1-%2 of %3").arg(first + 1).arg(last).arg(count);
        if (count > pageRows) pager += L("  PgUp/PgDn, arrows to page");
        if (!filter.isEmpty())
            pager += QString::fromLatin1("  filter \"%1\", / clears").arg(filter);
        out << pager;
    }
    out << statusLines;
    for (int i = int(events.size()) - shownEvents; i < events.size(); ++i)
        out << events.at(i);
    // The command line shows its end when it is longer than the screen is wide.
    const QString prompt = typed.isEmpty() ? L(kHint) : typed;
    // Leaves a column free for the cursor: at 80 columns a 90-character command shows its last 77
    // after the two of the prompt. The hint is cut at its right end instead.
    out << L("> ") + (prompt.size() + 2 >= columns && !typed.isEmpty()
                          ? prompt.right(std::max(0, columns - 3))
                          : prompt);
    // At least one row is laid out even when there is no room for it, so the excess goes from the
    // top and the command line stays.
    while (out.size() > height)
        out.removeFirst();
    for (QString& line : out)
        line = FitWidth(line, columns);
    return out;
}

// The 2 is the prompt's width; a longer command holds the cursor in the last column.
int LiveView::CursorColumn(int columns) const {
    return std::min(std::max(0, columns - 1), 2 + int(typed.size()));
}

// The order of the tests matters: the slash comes first, so "/A=1" is a filter and not a write,
// and the fixed words come before the search for "=".
void LiveView::Run(const QString& line) {
    const QString command = line.trimmed();
    if (command.isEmpty()) return;
    const QString word = command.section(QLatin1Char(' '), 0, 0).toLower();
    if (command.startsWith(QLatin1Char('/'))) {
        filter = command.mid(1).trimmed();
        // The old position counted lines of the old selection, so paging starts again at the top.
        first = 0;
    } else if (word == QLatin1String("q") || word == QLatin1String("quit") ||
               word == QLatin1String("exit")) {
        if (commands.quit) commands.quit();
    } else if (word == QLatin1String("f") || word == QLatin1String("format")) {
        if (commands.format)
            AddEvent(commands.format(command.section(QLatin1Char(' '), 1).trimmed()));
    } else if (word == QLatin1String("?") || word == QLatin1String("help")) {
        AddEvent(L("keys: PgUp/PgDn, arrows, Home/End page the rows; Esc clears the line"));
        AddEvent(L("D100=5, DRC200=70000, M12=1, D5@2=7 or D5=7@2 write; /D1 M filters rows "
                   "named like D1 or M, / clears; f cycles formats, f hex picks one; q quits"));
    } else if (command.contains(QLatin1Char('='))) {
        if (commands.write) {
            const QString outcome = commands.write(command);
            if (!outcome.isEmpty()) AddEvent(outcome);
        }
    } else {
        AddEvent(QString::fromLatin1("\"%1\" is no command; type D100=5, /TEXT, f, q or ?")
                     .arg(command));
    }
}

bool LiveView::Key(const TerminalKey& key) {
    switch (key.kind) {
    case TerminalKey::None:
        return false;
    case TerminalKey::Char:
        // An unprintable character is dropped, as it would upset the width of the command line.
        if (key.ch.isPrint()) typed += key.ch;
        return true;
    case TerminalKey::Backspace:
        typed.chop(1);
        return true;
    case TerminalKey::Escape:
        typed.clear();
        return true;
    case TerminalKey::Enter: {
        const QString command = typed;
        // Cleared before Run, because a format command redraws from inside it and would otherwise
        // show the finished command again.
        typed.clear();
        Run(command);
        return true;
    }
    case TerminalKey::Up:
        first = std::max(0, first - 1);
        return true;
    case TerminalKey::Down:
        ++first; // Lines keeps it in range
        return true;
    case TerminalKey::PageUp:
        first = std::max(0, first - pageRows);
        return true;
    case TerminalKey::PageDown:
        first += pageRows;
        return true;
    case TerminalKey::Home:
        first = 0;
        return true;
    case TerminalKey::End:
        // Packing and filtering can reduce the number of lines but not raise it, so this is at or
        // past the end, and Lines pulls it back to the last page.
        first = int(rows.size());
        return true;
    case TerminalKey::Resize:
        return true;
    }
    return false;
}

} // namespace quorlin::host
