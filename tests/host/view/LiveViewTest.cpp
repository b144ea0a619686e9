// The live view at the size of its terminal: lines cut to the width, pages, filters, packed
// points and typed commands, without a terminal.
#include "tools/host/view/LiveView.h"
#include "tools/host/view/Terminal.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

using namespace quorlin::host;

namespace {

QString L(const char* text) {
    return QString::fromLatin1(text);
}

// `point` follows from the type alone: the six types tested below are points, while D, R, F, TR,
// CR and DRC rows are not and so are expected to keep a line each. The defaults give station 1 and
// value 0, so a bare Row("M", 5) is a point that is off.
ViewRow Row(const char* type, int address, int station = 1, const char* value = "0") {
    ViewRow r;
    r.type = L(type);
    r.address = address;
    r.station = station;
    const QString t = r.type;
    r.point =
        t == L("X") || t == L("Y") || t == L("M") || t == L("S") || t == L("T") || t == L("C");
    r.value = L(value);
    // `bit` is set only for a point whose text is exactly 0 or 1; other rows, such as D0 with "17
    // 0x0011", keep the default of ViewRow.
    if (r.point && (r.value == L("0") || r.value == L("1"))) r.bit = r.value.toInt();
    r.age = L("0.2 s");
    return r;
}

// The demo screen: two stations, every type, 30 variables.
QVector<ViewRow> DemoRows() {
    // The counts expected further down rest on these rows. The 30 rows become 19 table lines:
    // X0..X7, Y0..Y1 and, at station 2, X0..X3 take one packed line each, and the other 16 rows
    // keep their own.
    QVector<ViewRow> rows;
    for (int i = 0; i < 8; ++i)
        rows << Row("X", i, 1, i == 2 ? "1" : "0");
    rows << Row("Y", 0) << Row("Y", 1, 1, "1") << Row("M", 12) << Row("S", 3) << Row("T", 0)
         << Row("C", 0) << Row("D", 0, 1, "17 0x0011") << Row("D", 1) << Row("D", 100)
         << Row("R", 10) << Row("F", 5) << Row("TR", 0) << Row("CR", 0) << Row("DRC", 200)
         << Row("DRC", 201);
    for (int i = 0; i < 4; ++i)
        rows << Row("X", i, 2);
    // Station 2 repeats addresses of station 1, so a row is identified by type, address and
    // station together.
    rows << Row("D", 0, 2) << Row("D", 1, 2) << Row("DRC", 200, 2);
    return rows;
}

TerminalKey Key(TerminalKey::Kind kind, char ch = 0) {
    TerminalKey k;
    k.kind = kind;
    k.ch = QChar::fromLatin1(ch);
    return k;
}

// The text goes through Key() one character at a time and ends with Enter. Nothing clears the
// command line first, so text left there by earlier keys would become the start of this command.
void Type(LiveView& view, const char* text) {
    for (const char* c = text; *c; ++c)
        view.Key(Key(TerminalKey::Char, *c));
    view.Key(Key(TerminalKey::Enter));
}

// The title and the status are both longer than 80 columns, about 110 and 99 characters, so a view
// that did not cut them would fail the width check.
LiveView DemoView() {
    LiveView view(L("quorlin-host  /dev/pts/7 115200 8N1  station 1  "
                    "/home/someone/a/long/path/to/the/screens/of/the/plant/demo.csv"));
    view.SetRows(DemoRows());
    view.SetStatus(L("scans 120 | 310.2 frames/s | scan 48 ms | retries 2 | give-ups 0 | "
                     "scanDone 1 | stations 1 on, 2 on"));
    // QString::arg replaces both places of %1, so i = 3 gives "07:00:03.000 write D100=3: done
    // (status 1)". The time stays well formed only while i is a single digit.
    for (int i = 0; i < 8; ++i)
        view.AddEvent(L("07:00:0%1.000 write D100=%1: done (status 1)").arg(i));
    return view;
}

QString Joined(const QStringList& lines) {
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TEST(LiveView, FillsTheScreenAndNoLineIsWiderThanIt) {
    const struct {
        int columns, lines;
    } sizes[] = {{80, 24}, {40, 10}, {132, 50}, {20, 3}, {80, 2}, {10, 1}};
    for (const auto& size : sizes) {
        LiveView view = DemoView();
        const QStringList lines = view.Lines(size.columns, size.lines);
        // The count must match exactly, not merely fit: a tall screen has to be filled up, and a
        // screen of one line still has to give that line.
        EXPECT_EQ(lines.size(), size.lines) << size.columns << "x" << size.lines;
        for (const QString& line : lines)
            EXPECT_LE(line.size(), size.columns) << line.toStdString();
        // The command line is always the last.
        EXPECT_TRUE(lines.last().startsWith(L("> ")) || size.columns < 2)
            << Joined(lines).toStdString();
    }
}

TEST(LiveView, PacksRunsOfPointsSixteenToALine) {
    struct Case {
        const char* name;
        QVector<ViewRow> rows;
        std::vector<const char*> lines; // the start of each table line
    };
    // Points whose address divides by 3 are on. In the first line these are X0, X3, X6, X9, X12
    // and X15, which gives the digits checked at the end of the test.
    QVector<ViewRow> x40;
    for (int i = 0; i < 40; ++i)
        x40 << Row("X", i, 1, i % 3 ? "0" : "1");
    // The tag on M2 splits M0..M3: M0 and M1 stay a run, M2 stands alone, and M3 is left with no
    // neighbour to join.
    ViewRow tagged = Row("M", 2);
    tagged.tag = L("pump");
    const Case cases[] = {
        {"a run of 40 takes three lines", x40, {"X0..X15", "X16..X31", "X32..X39"}},
        {"a gap, another type or station ends a run",
         {Row("X", 0), Row("X", 1), Row("X", 3), Row("Y", 4), Row("Y", 5), Row("Y", 6, 2),
          Row("Y", 7, 2)},
         {"X0..X1", "X3 ", "Y4..Y5", "Y6..Y7"}},
        {"registers and lone points keep their lines",
         {Row("D", 0), Row("D", 1), Row("M", 5), Row("T", 0), Row("C", 0)},
         {"D0 ", "D1 ", "M5 ", "T0 ", "C0 "}},
        {"a point with a tag keeps its line",
         {Row("M", 0), Row("M", 1), tagged, Row("M", 3)},
         {"M0..M1", "M2 ", "M3 "}},
    };
    for (const Case& c : cases) {
        LiveView view(L("t"));
        view.SetRows(c.rows);
        const QStringList lines = view.TableLines();
        // A wrong count stops the test here, because the loop below indexes `lines` by the
        // expected entries.
        ASSERT_EQ(lines.size(), int(c.lines.size())) << c.name << "\n"
                                                     << Joined(lines).toStdString();
        // The trailing space in entries such as "X3 " matters: it shows that the name ends there,
        // where a plain "X3" would also match "X3..X4".
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_TRUE(lines.at(int(i)).startsWith(L(c.lines[i])))
                << c.name << ": " << lines.at(int(i)).toStdString();
    }
    LiveView view(L("t"));
    view.SetRows(x40);
    // Every point its digit, low address first, in groups of four.
    EXPECT_TRUE(view.TableLines().first().contains(L("1001 0010 0100 1001")))
        << view.TableLines().first().toStdString();
}

TEST(LiveView, PagingReachesEveryRowAndStopsAtTheEnds) {
    LiveView view = DemoView();
    QStringList seen;
    // TableLines() gives the whole table whatever the screen size, while Lines(80, 12) gives only
    // what fits, so the pages can be checked against the first.
    const QStringList all = view.TableLines();
    QStringList lines = view.Lines(80, 12);
    for (int page = 0; page < 10; ++page) {
        // Lines that are not table rows are skipped, since only text equal to a table line counts.
        // The size check after the loop needs the 19 lines to differ from one another, as a
        // repeated text is added once.
        for (const QString& l : lines)
            if (all.contains(l) && !seen.contains(l)) seen << l;
        view.Key(Key(TerminalKey::PageDown));
        lines = view.Lines(80, 12);
    }
    EXPECT_EQ(seen.size(), all.size()) << Joined(seen).toStdString();
    // Key presses beyond the last page must leave the view there, so the screen still shows "of
    // 19" and the last row.
    EXPECT_TRUE(Joined(lines).contains(L("of %1").arg(all.size()))) << Joined(lines).toStdString();
    EXPECT_TRUE(Joined(lines).contains(all.last()));
    view.Key(Key(TerminalKey::Home));
    EXPECT_TRUE(Joined(view.Lines(80, 12)).contains(L("rows 1-")));
    // Up at the top has nowhere to go, and the first row must stay on the page.
    view.Key(Key(TerminalKey::Up));
    EXPECT_TRUE(Joined(view.Lines(80, 12)).contains(all.first()));
}

TEST(LiveView, FilterShowsTheRowsNamedLikeItsWords) {
    // Words are alternatives, matched from the start of the name: "/D100 DRC2" finds D100, DRC200
    // and DRC201 at station 1 and DRC200 at station 2. Case does not matter, so "/d1" finds D100
    // and both D1 rows. "/@2" keeps the four lines of station 2, and a bare "/" shows all 19
    // again.
    struct Case {
        const char* filter;
        int rows;
        const char* shows;
    } cases[] = {
        {"/D100 DRC2", 4, "DRC200"}, {"/d1", 3, "D100"},
        {"/@2", 4, "X0..X3"},        {"/nothing", 0, "no row matches \"nothing\""},
        {"/", 19, "rows 1-"},
    };
    for (const Case& c : cases) {
        LiveView view = DemoView();
        Type(view, c.filter);
        const QString screen = Joined(view.Lines(80, 24));
        EXPECT_EQ(view.TableLines().size(), c.rows) << c.filter << "\n" << screen.toStdString();
        EXPECT_TRUE(screen.contains(L(c.shows))) << c.filter << "\n" << screen.toStdString();
    }
}

TEST(LiveView, TypedCommandsReachTheirHandlers) {
    QStringList writes, formats;
    int quits = 0;
    ViewCommands commands;
    // The returned text is meant for the screen: the refusal of X3=1 is looked for there below,
    // while an accepted write returns an empty string.
    commands.write = [&](const QString& t) {
        writes << t;
        return t.startsWith(L("X")) ? L("X points cannot be written") : QString();
    };
    commands.format = [&](const QString& f) {
        formats << f;
        return L("values shown as hex");
    };
    commands.quit = [&] { ++quits; };
    LiveView view = DemoView();
    view.SetCommands(commands);
    // The spaces around DRC200=70000 must be gone when the handler gets it. A lone "f" passes an
    // empty format, "format hex" passes "hex", and "what" must reach no handler.
    for (const char* line :
         {"D100=5", " DRC200=70000 ", "M12=1@3", "X3=1", "f", "format hex", "what", "q"})
        Type(view, line);
    EXPECT_EQ(writes, (QStringList{L("D100=5"), L("DRC200=70000"), L("M12=1@3"), L("X3=1")}));
    EXPECT_EQ(formats, (QStringList{QString(), L("hex")}));
    EXPECT_EQ(quits, 1);
    const QString screen = Joined(view.Lines(80, 40));
    EXPECT_TRUE(screen.contains(L("X points cannot be written"))) << screen.toStdString();
    EXPECT_TRUE(screen.contains(L("\"what\" is no command"))) << screen.toStdString();

    // Backspace and Esc edit the line before it is run.
    for (const char* c = "D1x"; *c; ++c)
        view.Key(Key(TerminalKey::Char, *c));
    view.Key(Key(TerminalKey::Backspace));
    EXPECT_TRUE(view.Lines(80, 24).last().startsWith(L("> D1")))
        << view.Lines(80, 24).last().toStdString();
    // Column 4, counted from 0, is two places for the prompt "> " and two for "D1".
    EXPECT_EQ(view.CursorColumn(80), 4);
    view.Key(Key(TerminalKey::Escape));
    view.Key(Key(TerminalKey::Enter));
    // Esc dropped the typed text, so Enter had nothing to run and the count is still the four
    // writes from above.
    EXPECT_EQ(writes.size(), 4);
}

TEST(TerminalKeys, EscapeSequencesBecomeKeys) {
    // An unfinished sequence stays in the buffer: "a\x1b[5" gives the letter and keeps the rest,
    // since the closing ~ may still come. An escape followed by q begins no sequence, so it counts
    // as the Esc key and then a letter. Complete but unknown sequences are taken out without
    // giving a key.
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<TerminalKey::Kind> keys;
        QByteArray left;
    } cases[] = {
        {"letters and Enter",
         "D1\r",
         {TerminalKey::Char, TerminalKey::Char, TerminalKey::Enter},
         ""},
        {"arrows", "\x1b[A\x1b[B\x1bOA", {TerminalKey::Up, TerminalKey::Down, TerminalKey::Up}, ""},
        {"page keys", "\x1b[5~\x1b[6~", {TerminalKey::PageUp, TerminalKey::PageDown}, ""},
        {"home and end both ways",
         "\x1b[H\x1b[F\x1b[1~\x1b[4~",
         {TerminalKey::Home, TerminalKey::End, TerminalKey::Home, TerminalKey::End},
         ""},
        {"backspace", "\x7f\x08", {TerminalKey::Backspace, TerminalKey::Backspace}, ""},
        {"escape then a letter", "\x1bq", {TerminalKey::Escape, TerminalKey::Char}, ""},
        {"a sequence cut short waits", "a\x1b[5", {TerminalKey::Char}, "\x1b[5"},
        {"unknown keys are dropped", "\x1b[15~\x1b[C", {}, ""},
    };
    for (const Case& c : cases) {
        // This is a copy because KeysFromBytes changes its argument: what it leaves there is
        // compared with `left` afterwards.
        QByteArray pending = c.bytes;
        const QList<TerminalKey> keys = KeysFromBytes(pending);
        ASSERT_EQ(keys.size(), int(c.keys.size())) << c.name;
        for (size_t i = 0; i < c.keys.size(); ++i)
            EXPECT_EQ(keys.at(int(i)).kind, c.keys[i]) << c.name << " key " << i;
        EXPECT_EQ(pending, c.left) << c.name;
    }
}
