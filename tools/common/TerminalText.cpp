/*
 * Fits text to a given width by cutting lines at spaces, one QChar counting as one column.
 * WrapLine does the work and asks CutAt for each cut. WrapText and FitLines split their text at
 * newlines and hand it the pieces, WrapText joining the lines of a paragraph first.
 */
#include "tools/common/TerminalText.h"

#include <algorithm>

#ifndef _WIN32
#include <langinfo.h>
#endif

namespace quorlin::tools {

namespace {
int LeadingSpaces(const QString& line) {
    int n = 0;
    while (n < line.size() && line.at(n) == QLatin1Char(' '))
        ++n;
    return n;
}

/** Where the first line of `text` ends when it may take `width` columns: the index of the
 *  space it is cut at, or -1 when no space fits. */
int CutAt(const QString& text, int width, WrapAt at) {
    int lastSpace = -1, lastClause = -1, depth = 0;
    // Index `width` is tried as well, since a space there leaves exactly `width` characters before
    // it: "hello world" at width 5 is cut at 5.
    for (int i = 0; i < text.size() && i <= width; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('(')) ++depth;
        // Held at 0, so that a stray ')' does not hide the clauses after it.
        if (c == QLatin1Char(')')) depth = std::max(0, depth - 1);
        if (c != QLatin1Char(' ') || i == 0) continue;
        lastSpace = i;
        const QChar before = text.at(i - 1);
        const bool clause = before == QLatin1Char(',') || before == QLatin1Char(';') ||
                            (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('|'));
        if (clause && depth == 0) lastClause = i;
    }
    // A clause ending in the first half would leave the line short, so the last space wins then.
    if (at == WrapAt::Clauses && lastClause > width / 2) return lastClause;
    return lastSpace;
}
} // namespace

QStringList WrapLine(const QString& line, int width, int indent, WrapAt at) {
    QStringList out;
    QString rest = line;
    const QString pad(std::max(0, indent), QLatin1Char(' '));
    // Each pass takes at least one character from the text after the indent, so the loop ends even
    // when `indent` is as wide as the line.
    while (rest.size() > width) {
        // The line's own indent is no place to cut.
        const int lead = LeadingSpaces(rest);
        int cut = CutAt(rest.mid(lead), width - lead, at);
        if (cut < 0) {
            // A word wider than the line: it stays whole, cut after it.
            cut = int(rest.indexOf(QLatin1Char(' '), lead));
            if (cut < 0) break;
        } else {
            cut += lead;
        }
        QString head = rest.left(cut);
        while (head.endsWith(QLatin1Char(' ')))
            head.chop(1);
        // A " | " at the cut is dropped from whichever side it falls on; the line break stands in
        // for it.
        if (head.endsWith(QLatin1String(" |"))) head.chop(2);
        out << head;
        QString tail = rest.mid(cut).trimmed();
        if (tail.startsWith(QLatin1String("| "))) tail.remove(0, 2);
        rest = pad + tail;
        // Only spaces were left, and another line would hold nothing but the indent.
        if (tail.isEmpty()) return out;
    }
    out << rest;
    return out;
}

QString WrapText(const QString& text, int width) {
    QStringList out;
    QString paragraph;
    const auto flush = [&] {
        if (!paragraph.isEmpty()) out << WrapLine(paragraph, width, 0, WrapAt::Words);
        paragraph.clear();
    };
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(' '))) {
            flush();
            out << WrapLine(line, width, LeadingSpaces(line) + 2, WrapAt::Words);
            continue;
        }
        paragraph += (paragraph.isEmpty() ? QString() : QString(QLatin1Char(' '))) + line;
    }
    // The last paragraph may have no empty line after it to end it.
    flush();
    return out.join(QLatin1Char('\n'));
}

QString FitLines(const QString& text, int width) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out << WrapLine(line, width, LeadingSpaces(line) + 2, WrapAt::Words);
    return out.join(QLatin1Char('\n'));
}

bool LocaleIsUtf8() {
#ifdef _WIN32
    return false;
#else
    // The answer is for the locale the process has set; before any setlocale call that is "C".
    const QString set = QString::fromLatin1(nl_langinfo(CODESET)).toUpper();
    return set == QLatin1String("UTF-8") || set == QLatin1String("UTF8");
#endif
}

} // namespace quorlin::tools
