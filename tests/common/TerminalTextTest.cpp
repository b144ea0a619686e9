// Wrapping what the programs print at the terminal's width.
#include "tools/common/TerminalText.h"

#include <gtest/gtest.h>

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

using quorlin::tools::FitLines;
using quorlin::tools::WrapLine;
using quorlin::tools::WrapText;

TEST(WrapLine, CutsAtClausesOrWordsAndKeepsEveryWord) {
    // Lines after the first are indented by two, and the indent counts towards the width: "  three
    // four" fills its 12 columns exactly. A comma or bar is preferred to a plain space, but only
    // if the cut leaves a long enough line. A word is never split, even when it is wider than the
    // line.
    const struct {
        const char* what;
        const char* line;
        int width;
        QStringList expected;
    } rows[] = {
        {"a line that fits stays", "summary: 2 scans", 80, {L("summary: 2 scans")}},
        {"at the last comma in the second half",
         "summary: 0.0 s: 2 scans, 7 frames, 7 replies accepted",
         40,
         {L("summary: 0.0 s: 2 scans, 7 frames,"), L("  7 replies accepted")}},
        {"not at a comma inside parentheses",
         "timeout: station 1 10 ms (p50 3.1, p95 4.1), station 2 9 ms",
         50,
         {L("timeout: station 1 10 ms (p50 3.1, p95 4.1),"), L("  station 2 9 ms")}},
        {"at a bar, which goes",
         "scans 7 | 3.4 frames/s | retries 0 | give-ups 0",
         30,
         {L("scans 7 | 3.4 frames/s"), L("  retries 0 | give-ups 0")}},
        {"at a word when no clause ends late enough",
         "one two three four five six",
         12,
         {L("one two"), L("  three four"), L("  five six")}},
        {"a word wider than the line stays whole",
         "see /a/very/long/path/to/it now",
         10,
         {L("see"), L("  /a/very/long/path/to/it"), L("  now")}},
    };
    // Joining and simplified() undo the cuts and the indent. Bars are removed from both sides of
    // the comparison because a cut at a bar drops it.
    for (const auto& r : rows) {
        const QStringList lines = WrapLine(L(r.line), r.width);
        EXPECT_EQ(lines, r.expected) << r.what;
        // Nothing lost: the words are the line's, in order.
        EXPECT_EQ(lines.join(L(" ")).simplified().remove(L(" |")),
                  L(r.line).simplified().remove(L(" |")))
            << r.what;
    }
}

TEST(WrapText, JoinsParagraphsAndKeepsIndentedLines) {
    // A single newline inside a paragraph becomes a space, while a blank line or an indented line
    // ends the paragraph.
    const QString text = L("Polls PLCs through the driver as an HMI runtime\n"
                           "does, and shows the values.\n"
                           "\n"
                           "Examples:\n"
                           "  quorlin-host --port /dev/ttyUSB0 --read D100:4\n"
                           "Exit status: 0 when every station answered.");
    // The first line takes 39 of 40 columns, so "runtime" moves down. Paragraphs continue without
    // an indent; the indented example continues two columns deeper than its own start, at four.
    EXPECT_EQ(WrapText(text, 40), L("Polls PLCs through the driver as an HMI\n"
                                    "runtime does, and shows the values.\n"
                                    "\n"
                                    "Examples:\n"
                                    "  quorlin-host --port /dev/ttyUSB0\n"
                                    "    --read D100:4\n"
                                    "Exit status: 0 when every station\n"
                                    "answered."));
}

TEST(FitLines, WrapsOnlyTheLinesThatAreTooLong) {
    // Unlike WrapText, this keeps each newline and joins nothing. The first line reaches column 23
    // with "this", and "help." would pass 24, so it goes below at the line's own indent plus two.
    // The double spaces between option and text stay.
    EXPECT_EQ(FitLines(L("  -h, --help  Show this help.\n  --trace  Print every frame sent"), 24),
              L("  -h, --help  Show this\n    help.\n  --trace  Print every\n    frame sent"));
}
} // namespace
