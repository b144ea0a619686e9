// Every view of the live table on every kind of register: what a row of the screen table shows
// once the view has packed it, from a known value.
#include "tools/host/view/Display.h"
#include "tools/host/view/LiveView.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <vector>

using namespace quorlin::host;

namespace {

QString L(const char* text) {
    return QString::fromLatin1(text);
}

/** A row of the screen table that a reply covered at 100 ms with `value`. */
Row Read(const char* type, int address, int width, quint32 value,
         ValueFormat format = ValueFormat::Unsigned) {
    Row r;
    r.type = L(type);
    r.typedAddress = address;
    r.width = width;
    r.format = format;
    // The number of words follows from format and width together, so a 16-bit D register shown as
    // S32 covers two words.
    r.words = FormatRegisters(format, width);
    r.value = value;
    // One bit for each word, all set: one word gives 1, two words give 3. This marks the value as
    // completely read; the last test clears it for a single point.
    r.seenWords = (1u << r.words) - 1;
    r.lastUpdateMs = 100;
    r.updates = 1;
    return r;
}

/** Eight points from `first` on, `on` the one that is set. */
QVector<Row> Points(const char* type, int first, int on) {
    // Points("T", 8, 14) gives T8 to T15 with only T14 on, the seventh digit, so the line reads
    // 0000 0010.
    QVector<Row> rows;
    for (int i = 0; i < 8; ++i)
        rows << Read(type, first + i, 1, first + i == on ? 1 : 0);
    return rows;
}

// A Case refers to its Kind by `name`, so the texts in the two tables must be identical.
struct Kind {
    const char* name;
    QVector<Row> rows;
    const char* line; ///< the table line's variable column
};

// The values are chosen so that the views differ. 0xFFFE is 65534 unsigned and -2 as a signed
// 16-bit number. 0x11700001 with its halves exchanged is 0x00011170, which is 70000, while the hex
// view shows it in the order it was read.
std::vector<Kind> Kinds() {
    // The tag keeps the point on its own line, where it is shown like a register, with a decimal
    // and a hex form, and not as a digit of a run.
    Row tagged = Read("Y", 3, 1, 1);
    tagged.tag = L("lamp");
    return {
        {"bit words", Points("X", 0, 3), "X0..X7"},
        {"timer points", Points("T", 8, 14), "T8..T15"},
        {"a point on a line of its own", {tagged}, "Y3"},
        {"a word", {Read("D", 100, 16, 0xFFFE)}, "D100"},
        {"a DRC register", {Read("DRC", 200, 32, 0xFFFFFFFE)}, "DRC200"},
        {"two words as s32", {Read("D", 110, 16, 0xFFFFFFFE, ValueFormat::S32)}, "D110"},
        {"two words, high first", {Read("R", 4, 16, 0x11700001, ValueFormat::U32Swap)}, "R4"},
    };
}

// One expected text for one kind in one view. Points packed in a run look the same in all four
// views; the other kinds change with the view.
struct Case {
    const char* kind;
    ViewFormat view;
    const char* shown;
};

// The value column of each kind in each view.
const Case kCases[] = {
    {"bit words", ViewFormat::Screen, "0001 0000"},
    {"bit words", ViewFormat::Unsigned, "0001 0000"},
    {"bit words", ViewFormat::Signed, "0001 0000"},
    {"bit words", ViewFormat::Hex, "0001 0000"},
    {"timer points", ViewFormat::Screen, "0000 0010"},
    {"timer points", ViewFormat::Unsigned, "0000 0010"},
    {"timer points", ViewFormat::Signed, "0000 0010"},
    {"timer points", ViewFormat::Hex, "0000 0010"},
    {"a point on a line of its own", ViewFormat::Screen, "1        0x1"},
    {"a point on a line of its own", ViewFormat::Unsigned, "1"},
    {"a point on a line of its own", ViewFormat::Signed, "1"},
    {"a point on a line of its own", ViewFormat::Hex, "0x1"},
    {"a word", ViewFormat::Screen, "65534     0xFFFE"},
    {"a word", ViewFormat::Unsigned, "65534"},
    {"a word", ViewFormat::Signed, "-2"},
    {"a word", ViewFormat::Hex, "0xFFFE"},
    {"a DRC register", ViewFormat::Screen, "4294967294 0xFFFFFFFE"},
    {"a DRC register", ViewFormat::Unsigned, "4294967294"},
    {"a DRC register", ViewFormat::Signed, "-2"},
    {"a DRC register", ViewFormat::Hex, "0xFFFFFFFE"},
    {"two words as s32", ViewFormat::Screen, "-2 0xFFFFFFFE"},
    {"two words as s32", ViewFormat::Unsigned, "4294967294"},
    {"two words as s32", ViewFormat::Signed, "-2"},
    {"two words as s32", ViewFormat::Hex, "0xFFFFFFFE"},
    {"two words, high first", ViewFormat::Screen, "70000 0x11700001"},
    {"two words, high first", ViewFormat::Unsigned, "70000"},
    {"two words, high first", ViewFormat::Signed, "70000"},
    {"two words, high first", ViewFormat::Hex, "0x11700001"},
};

TEST(ValueViews, EveryViewShowsEveryKindOfRegisterAsItWasRead) {
    for (const Case& c : kCases) {
        const std::string what =
            std::string(c.kind) + " in the " + ViewFormatName(c.view).toStdString() + " view";
        const Kind* kind = nullptr;
        // The vector must outlive `kind`, which points into it; a loop directly over Kinds() would
        // leave that pointer dangling.
        const std::vector<Kind> kinds = Kinds();
        for (const Kind& k : kinds)
            if (std::string(k.name) == c.kind) kind = &k;
        // A name that matches no Kind stops the test here, before the pointer is used.
        ASSERT_NE(kind, nullptr) << what;
        QVector<ViewRow> rows;
        // The time passed is 300 ms and Read() set the last update to 100 ms, so the age is the
        // 0.2 s expected at the end of the line.
        for (const Row& r : kind->rows)
            rows << ShownRow(r, c.view, 300);
        LiveView view(L("t"));
        view.SetRows(rows);
        const QStringList lines = view.TableLines();
        // Eight neighbouring points must pack into one line, and a single register gives one line
        // as well, so one is right for all kinds.
        ASSERT_EQ(lines.size(), 1) << what << "\n" << lines.join(L("\n")).toStdString();
        const QString line = lines.first();
        // The added space marks the end of the name: "D100" must not match a longer name that
        // begins the same way.
        EXPECT_TRUE(line.startsWith(L(kind->line) + L(" "))) << what << ": " << line.toStdString();
        // The value column is right-aligned: the text is all of it, the age follows.
        EXPECT_TRUE(line.contains(QString::fromLatin1(" %1 ").arg(L(c.shown), 21)))
            << what << ": " << line.toStdString();
        EXPECT_TRUE(line.endsWith(L(" 0.2 s"))) << what << ": " << line.toStdString();
    }
}

TEST(ValueViews, APointNeverReadKeepsItsMarkInARun) {
    QVector<Row> rows = Points("M", 0, 1);
    // M2 is made a point that no reply has covered: no word seen and no time of update. Its stored
    // value is still 0, so the mark must come from these two fields and not from the value.
    rows[2].seenWords = 0;
    rows[2].lastUpdateMs = -1;
    for (ViewFormat view : {ViewFormat::Screen, ViewFormat::Hex}) {
        QVector<ViewRow> shown;
        for (const Row& r : rows)
            shown << ShownRow(r, view, 300);
        LiveView live(L("t"));
        live.SetRows(shown);
        const QString line = live.TableLines().first();
        // M0 is 0, M1 is 1, M2 shows the mark and M3 is 0, followed by the group M4 to M7. The
        // mark takes the place of one digit and does not end the run.
        EXPECT_TRUE(line.contains(L("01") + NeverRead() + L("0 0000")))
            << ViewFormatName(view).toStdString() << ": " << line.toStdString();
    }
}

} // namespace
