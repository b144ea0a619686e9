// The live view's terminal: drawn whole, read key by key. Behind this one interface sit a
// curses screen (where the build has ncurses) and a plain one of escape sequences that builds
// everywhere; nothing else in the host touches the terminal.
#ifndef QUORLIN_HOST_VIEW_TERMINAL_H
#define QUORLIN_HOST_VIEW_TERMINAL_H

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace quorlin::host {

/** One key press, or a change of the terminal's size. */
struct TerminalKey {
    enum Kind {
        None,
        Char,
        Enter,
        Backspace,
        Escape,
        Up,
        Down,
        PageUp,
        PageDown,
        Home,
        End,
        Resize
    };
    Kind kind = None;
    QChar ch; ///< for Char
};

class Terminal {
  public:
    virtual ~Terminal() = default;
    /** Columns and lines as they are now. */
    virtual void Size(int& columns, int& lines) = 0;
    /** Shows `lines` from the top, each no longer than the width, clears the rest and puts the
     *  cursor on the last line at `cursorColumn`. */
    virtual void Draw(const QStringList& lines, int cursorColumn) = 0;
    /** The next key typed, without waiting; None when there is none. */
    virtual TerminalKey ReadKey() = 0;
    /** Gives the terminal back as it was; nothing is drawn after this. */
    virtual void Close() = 0;
};

/** A terminal for `out`, keys from the controlling terminal; null when `out` is no terminal. */
std::unique_ptr<Terminal> OpenTerminal(FILE* out);

/** The escape-sequence terminal, whatever the build has. */
std::unique_ptr<Terminal> OpenPlainTerminal(FILE* out);

#ifdef QUORLIN_HAVE_NCURSES
/** The curses terminal; null when curses cannot set up the terminal. */
std::unique_ptr<Terminal> OpenCursesTerminal(FILE* out);
#endif

/** Splits the bytes a terminal sent into keys (letters, Enter, arrows and page keys as xterm and
 *  the Linux console send them); an escape sequence cut off at the end stays in `pending`. */
QList<TerminalKey> KeysFromBytes(QByteArray& pending);

} // namespace quorlin::host

#endif
