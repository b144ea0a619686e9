// The curses terminal: ncurses knows the terminal's sequences, its size and its keys, and
// redraws only what changed.
#include "tools/host/view/Terminal.h"

#include <QString>

#include <curses.h>
#include <unistd.h>

namespace quorlin::host {

namespace {

// Owns the curses screen and, unless it is stdin, the stream the keys come from. Size, Draw and
// ReadKey work on stdscr, which newterm sets up, so Open must have succeeded before they are
// called.
class CursesTerminal : public Terminal {
  public:
    ~CursesTerminal() override {
        // The order matters: endwin needs the screen, and the screen reads from the input stream,
        // so the stream goes last. The caller's stdin stays open.
        Close();
        if (screen) delscreen(screen);
        if (input && input != stdin) std::fclose(input);
    }

    bool Open(FILE* out) {
        // Keys come from the terminal even when standard input is a pipe (a screen on "-").
        input = isatty(STDIN_FILENO) ? stdin : std::fopen("/dev/tty", "r");
        // With no controlling terminal the view can still be drawn; reads of /dev/null end at
        // once, so ReadKey finds no key.
        if (!input) input = std::fopen("/dev/null", "r");
        if (!input) return false;
        // newterm returns null on failure, where initscr would end the program, so OpenTerminal
        // can fall back to the plain terminal.
        screen = newterm(nullptr, out, input);
        if (!screen) return false;
        open = true;
        cbreak();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        // Makes getch return ERR at once when nothing is typed, which keeps ReadKey from waiting.
        nodelay(stdscr, TRUE);
        // ESC may begin an arrow key's sequence; curses waits 25 ms for the rest before it reports
        // a plain Escape.
        set_escdelay(25);
        return true;
    }

    void Size(int& columns, int& lines) override {
        int y = 0, x = 0;
        getmaxyx(stdscr, y, x);
        columns = x;
        lines = y;
    }

    void Draw(const QStringList& lines, int cursorColumn) override {
        // Blanks only curses' own copy of the screen; refresh then sends just the differences.
        erase();
        for (int i = 0; i < lines.size(); ++i)
            mvaddstr(i, 0, lines.at(i).toLocal8Bit().constData());
        move(int(lines.size()) - 1, cursorColumn);
        refresh();
    }

    TerminalKey ReadKey() override {
        TerminalKey k;
        const int c = getch();
        switch (c) {
        case ERR:
            return k;
        // curses has already resized stdscr when this code arrives, so the next Size gives the new
        // numbers.
        case KEY_RESIZE:
            k.kind = TerminalKey::Resize;
            break;
        case KEY_UP:
            k.kind = TerminalKey::Up;
            break;
        case KEY_DOWN:
            k.kind = TerminalKey::Down;
            break;
        case KEY_PPAGE:
            k.kind = TerminalKey::PageUp;
            break;
        case KEY_NPAGE:
            k.kind = TerminalKey::PageDown;
            break;
        case KEY_HOME:
            k.kind = TerminalKey::Home;
            break;
        case KEY_END:
            k.kind = TerminalKey::End;
            break;
        case KEY_ENTER:
        case '\r':
        case '\n':
            k.kind = TerminalKey::Enter;
            break;
        case KEY_BACKSPACE:
        case 0x7F:
        case 0x08:
            k.kind = TerminalKey::Backspace;
            break;
        case 0x1B:
            k.kind = TerminalKey::Escape;
            break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                k.kind = TerminalKey::Char;
                k.ch = QChar::fromLatin1(char(c));
            }
            break;
        }
        return k;
    }

    void Close() override {
        if (!open) return;
        open = false;
        endwin();
    }

  private:
    SCREEN* screen = nullptr;
    FILE* input = nullptr;
    bool open = false;
};

} // namespace

std::unique_ptr<Terminal> OpenCursesTerminal(FILE* out) {
    std::unique_ptr<CursesTerminal> t(new CursesTerminal);
    if (!t->Open(out)) return nullptr;
    return std::unique_ptr<Terminal>(t.release());
}

} // namespace quorlin::host
