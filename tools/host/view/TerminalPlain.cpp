// The terminal of escape sequences: every system's console understands the few used here.
#include "tools/host/view/Terminal.h"

#include <QString>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace quorlin::host {

// Walks `pending` with `i` at the first byte not yet turned into a key. Both breaks leave `i` on
// the ESC of an unfinished sequence, so the final remove drops only what was handled and a later
// call, with more bytes appended, starts again at that ESC.
QList<TerminalKey> KeysFromBytes(QByteArray& pending) {
    QList<TerminalKey> keys;
    const auto key = [&keys](TerminalKey::Kind kind, QChar ch = QChar()) {
        TerminalKey k;
        k.kind = kind;
        k.ch = ch;
        keys << k;
    };
    int i = 0;
    while (i < pending.size()) {
        const unsigned char c = static_cast<unsigned char>(pending.at(i));
        // Bytes outside a sequence stand for themselves. Other control bytes and those from 0x80
        // up give no key but are still consumed, or the loop would never end.
        if (c != 0x1B) {
            if (c == '\r' || c == '\n')
                key(TerminalKey::Enter);
            else if (c == 0x7F || c == 0x08)
                key(TerminalKey::Backspace);
            else if (c >= 0x20 && c < 0x7F)
                key(TerminalKey::Char, QChar::fromLatin1(char(c)));
            ++i;
            continue;
        }
        if (i + 1 >= pending.size()) break; // maybe the start of a sequence: wait for the rest
        const char intro = pending.at(i + 1);
        // ESC before any other byte is the Escape key itself. Only the ESC is consumed, so ESC x
        // gives Escape and then the letter x.
        if (intro != '[' && intro != 'O') {
            key(TerminalKey::Escape);
            ++i;
            continue;
        }
        // CSI or SS3: parameters, then one final byte from '@' to '~'.
        int end = i + 2;
        // For ESC [ 5 ~ at i = 0, end starts at 2, passes the digit and stops on the tilde at 3;
        // params is then "5", the key PageUp, and i moves on to 4.
        while (end < pending.size() && (pending.at(end) < '@' || pending.at(end) > '~'))
            ++end;
        if (end >= pending.size()) break;
        const QByteArray params = pending.mid(i + 2, end - i - 2);
        // The letter keys ignore their parameters, so ESC [ 1;5A, an arrow with a modifier, still
        // counts as Up. The tilde keys need an exact match.
        switch (pending.at(end)) {
        case 'A':
            key(TerminalKey::Up);
            break;
        case 'B':
            key(TerminalKey::Down);
            break;
        case 'H':
            key(TerminalKey::Home);
            break;
        case 'F':
            key(TerminalKey::End);
            break;
        case '~':
            if (params == "5")
                key(TerminalKey::PageUp);
            else if (params == "6")
                key(TerminalKey::PageDown);
            else if (params == "1" || params == "7")
                key(TerminalKey::Home);
            else if (params == "4" || params == "8")
                key(TerminalKey::End);
            break;
        default:
            break; // a key the view has no use for
        }
        i = end + 1;
    }
    pending.remove(0, i);
    return keys;
}

namespace {

// Bytes from the terminal gather in `pending`, KeysFromBytes turns them into `keys`, and ReadKey
// hands those out one at a time.
class PlainTerminal : public Terminal {
  public:
    explicit PlainTerminal(FILE* out) : out(out) {}
    ~PlainTerminal() override { Close(); }

    bool Open() {
#if defined(_WIN32)
        console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
        DWORD mode = 0;
        // GetConsoleMode fails for a file or a pipe, which is how an `out` that is no console is
        // turned down.
        if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode) ||
            !SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            return false;
#else
        if (!isatty(fileno(out))) return false;
        // Keys come from the controlling terminal when standard input is a pipe or a file. If that
        // cannot be opened either, input stays negative and the view is drawn without keys.
        input = isatty(STDIN_FILENO) ? STDIN_FILENO : ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
        ownInput = input >= 0 && input != STDIN_FILENO;
        if (input >= 0 && tcgetattr(input, &saved) == 0) {
            termios raw = saved;
            // Key by key, without echo; signals (Ctrl+C) stay as they are.
            raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
            // With both at zero a read returns at once, with 0 bytes when nothing is typed;
            // ReadKey's read loop ends on that.
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            // Close puts `saved` back only if the change was made.
            restore = tcsetattr(input, TCSANOW, &raw) == 0;
        }
#endif
        // The alternate screen keeps the shell's lines as they were.
        Write(QByteArray("\x1b[?1049h\x1b[H\x1b[2J"));
        // Set only now, so that Close after a failed Open writes nothing to `out`.
        open = true;
        return true;
    }

    // Falls back to 80 by 24 when the system gives no size or reports zero. ReadKey here does not
    // produce Resize, so a new size is noticed only by asking again.
    void Size(int& columns, int& lines) override {
        columns = 80;
        lines = 24;
#if defined(_WIN32)
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(console, &info)) {
            // The window's edges are inclusive: 0 to 79 is 80 columns. The visible window counts,
            // not the scroll-back buffer.
            columns = info.srWindow.Right - info.srWindow.Left + 1;
            lines = info.srWindow.Bottom - info.srWindow.Top + 1;
        }
#else
        winsize size{};
        if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
            columns = size.ws_col;
            lines = size.ws_row;
        }
#endif
    }

    void Draw(const QStringList& lines, int cursorColumn) override {
        // Home, each line followed by erase-to-end, then erase below: nothing stale stays, and
        // no newline after the last line, so that the screen never scrolls.
        QByteArray text("\x1b[H");
        for (int i = 0; i < lines.size(); ++i) {
            text += lines.at(i).toLocal8Bit() + "\x1b[K";
            if (i + 1 < lines.size()) text += "\r\n";
        }
        text += "\x1b[J";
        // Terminal positions count from 1: 24 lines and cursorColumn 5 give row 24, column 6. The
        // row is the last line's own, since size() is already its number from 1.
        text +=
            QString::fromLatin1("\x1b[%1;%2H").arg(lines.size()).arg(cursorColumn + 1).toLatin1();
        Write(text);
    }

    TerminalKey ReadKey() override {
        // The terminal is read only once the keys of the last read are used up, which keeps them
        // in the order typed.
        if (keys.isEmpty()) {
#if defined(_WIN32)
            while (_kbhit()) {
                const int c = _getch();
                if (c == 0 || c == 0xE0) {
                    // Extended keys come as two codes; the second names the key.
                    static const struct {
                        int code;
                        TerminalKey::Kind kind;
                    } kExtended[] = {{72, TerminalKey::Up},     {80, TerminalKey::Down},
                                     {73, TerminalKey::PageUp}, {81, TerminalKey::PageDown},
                                     {71, TerminalKey::Home},   { 79, TerminalKey::End }};
                    const int code = _getch();
                    for (const auto& e : kExtended)
                        if (e.code == code) {
                            TerminalKey k;
                            k.kind = e.kind;
                            keys << k;
                        }
                    continue;
                }
                pending.append(char(c));
            }
#else
            char buffer[64];
            ssize_t n;
            while (input >= 0 && (n = ::read(input, buffer, sizeof buffer)) > 0)
                pending.append(buffer, int(n));
#endif
            // A lone ESC that nothing followed by the next look is the Escape key.
            if (pending == "\x1b") {
                // The first look at a lone ESC only counts it and returns None, as the rest of an
                // arrow key's sequence may still be on its way. If the next look finds it still
                // alone, it becomes Escape; if more bytes came, the count starts over. How long
                // this takes depends on how often the caller asks.
                if (++loneEscape > 1) {
                    pending.clear();
                    loneEscape = 0;
                    TerminalKey k;
                    k.kind = TerminalKey::Escape;
                    keys << k;
                }
            } else {
                loneEscape = 0;
            }
            keys << KeysFromBytes(pending);
        }
        return keys.isEmpty() ? TerminalKey() : keys.takeFirst();
    }

    void Close() override {
        // The destructor calls Close as well; this check makes the second call do nothing, so the
        // descriptor is not closed twice.
        if (!open) return;
        open = false;
        Write(QByteArray("\x1b[?1049l"));
#if !defined(_WIN32)
        // The settings go back before the descriptor they are set through is closed.
        if (restore) tcsetattr(input, TCSANOW, &saved);
        if (ownInput) ::close(input);
#endif
    }

  private:
    void Write(const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
        // Escape sequences often end without a newline, so a buffered stream would hold them back.
        std::fflush(out);
    }

    FILE* out;
    bool open = false;
    QByteArray pending;
    QList<TerminalKey> keys;
    int loneEscape = 0;
#if defined(_WIN32)
    HANDLE console = INVALID_HANDLE_VALUE;
#else
    int input = -1;
    bool ownInput = false;
    bool restore = false;
    termios saved{};
#endif
};

} // namespace

std::unique_ptr<Terminal> OpenPlainTerminal(FILE* out) {
    std::unique_ptr<PlainTerminal> t(new PlainTerminal(out));
    if (!t->Open()) return nullptr;
    return std::unique_ptr<Terminal>(t.release());
}

// Tries curses first; where it cannot set itself up, for instance for an unknown TERM, the plain
// terminal gets its turn.
std::unique_ptr<Terminal> OpenTerminal(FILE* out) {
#ifdef QUORLIN_HAVE_NCURSES
    if (std::unique_ptr<Terminal> curses = OpenCursesTerminal(out)) return curses;
#endif
    return OpenPlainTerminal(out);
}

} // namespace quorlin::host
