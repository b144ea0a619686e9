#ifndef QUORLIN_TOOLS_TERMINALTEXT_H
#define QUORLIN_TOOLS_TERMINALTEXT_H

#include <QString>
#include <QStringList>

namespace quorlin::tools {

/** The width that everything the programs print keeps to. */
constexpr int kColumns = 80;

/** How a line is cut: at the last space that fits, or where a clause ends (", ", "; ", " | ")
 *  outside parentheses when one falls in the second half of the line, so that a list of
 *  figures keeps each figure whole. */
enum class WrapAt { Words, Clauses };

/** `line` as lines of at most `width` columns, cut at a space. The lines after the first start
 *  with `indent` spaces. A word longer than the width stays whole. */
QStringList WrapLine(const QString& line, int width = kColumns, int indent = 2,
                     WrapAt at = WrapAt::Clauses);

/** Prose for a terminal: each paragraph (lines that start with no space, up to an empty or an
 *  indented line) joined and wrapped at `width`; an indented line stays as it is when it fits,
 *  else it is wrapped, what follows indented two more. */
QString WrapText(const QString& text, int width = kColumns);

/** Every line of `text` longer than `width` wrapped as WrapLine does, under its own indent plus
 *  two; lines that fit stay as they are (a table keeps its columns). */
QString FitLines(const QString& text, int width = kColumns);

/** True when the locale's character set is UTF-8, so that a dash or an ellipsis can be
 *  printed; otherwise the programs keep to ASCII. */
bool LocaleIsUtf8();

} // namespace quorlin::tools

#endif
