// The live view's command line on arbitrary keys: what is typed goes through its own commands
// (filters, pages, formats, quit) and its writes through the host's write parser, as in a run;
// every screen drawn after a key fits the terminal.
#include "FuzzTools.h"

#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ValueFormat.h"
#include "tools/host/view/LiveView.h"

#include <QVector>

using namespace quorlin::host;

namespace {

QVector<ViewRow> Rows() {
    QVector<ViewRow> rows;
    const struct {
        const char* type;
        int address, count, station;
        bool point;
        const char* tag;
    } screen[] = {{"X", 0, 8, 1, true, ""},      {"M", 12, 1, 1, true, "Run"},
                  {"D", 0, 2, 1, false, ""},     {"D", 100, 1, 1, false, "Speed, rpm"},
                  {"DRC", 200, 2, 1, false, ""}, {"D", 0, 2, 2, false, "Level"}};
    for (const auto& s : screen) {
        for (int i = 0; i < s.count; ++i) {
            ViewRow r;
            r.type = QString::fromLatin1(s.type);
            r.address = s.address + i;
            r.station = s.station;
            r.point = s.point;
            r.tag = QString::fromUtf8(s.tag);
            r.value = s.point ? QString::fromLatin1("1") : QString::number(1234 + i);
            r.age = QString::fromLatin1("0.1 s");
            rows << r;
        }
    }
    return rows;
}

TerminalKey KeyOf(uint8_t byte) {
    TerminalKey key;
    switch (byte) {
    case '\n':
        key.kind = TerminalKey::Enter;
        break;
    case 0x7F:
        key.kind = TerminalKey::Backspace;
        break;
    case 0x1B:
        key.kind = TerminalKey::Escape;
        break;
    case 0x01:
        key.kind = TerminalKey::Up;
        break;
    case 0x02:
        key.kind = TerminalKey::Down;
        break;
    case 0x03:
        key.kind = TerminalKey::PageUp;
        break;
    case 0x04:
        key.kind = TerminalKey::PageDown;
        break;
    case 0x05:
        key.kind = TerminalKey::Home;
        break;
    case 0x06:
        key.kind = TerminalKey::End;
        break;
    case 0x07:
        key.kind = TerminalKey::Resize;
        break;
    default:
        key.kind = TerminalKey::Char;
        key.ch = QChar::fromLatin1(char(byte));
    }
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const quorlin::host::AddressCheck check = fuzz::AddressCheck();
    LiveView view(QString::fromLatin1("quorlin-host  /dev/pts/3  station 1  demo.csv"));
    ViewCommands commands;
    commands.write = [&check](const QString& text) {
        HostWrite w;
        QString error;
        if (!ParseWrite(text, check, 1, true, w, error, "")) {
            fuzz::RequireOneLine(error, text);
            return error;
        }
        return QString::fromLatin1("writing %1").arg(w.text);
    };
    commands.format = [](const QString& name) {
        ValueFormat f;
        return name.isEmpty() || ParseFormat(name, f)
                   ? QString::fromLatin1("values shown as %1").arg(name)
                   : QString::fromLatin1("no format");
    };
    commands.quit = [] {};
    view.SetCommands(commands);
    view.SetRows(Rows());
    // The terminal's size from the first two bytes: from one column up to a wide one.
    const int columns = size > 0 ? 1 + data[0] % 160 : 80;
    const int lines = size > 1 ? 1 + data[1] % 60 : 24;
    const auto draw = [&view, columns, lines] {
        const QStringList shown = view.Lines(columns, lines);
        fuzz::Require(shown.size() <= lines, "more lines than the terminal has",
                      QString::number(shown.size()));
        for (const QString& l : shown)
            fuzz::Require(l.size() <= columns, "a line wider than the terminal", l);
        const int cursor = view.CursorColumn(columns);
        fuzz::Require(cursor >= 0 && cursor < columns, "the cursor off the line",
                      QString::number(cursor));
    };
    // Drawn after each key that does more than add to the command line, and at the end.
    for (size_t i = 2; i < size; ++i) {
        const TerminalKey key = KeyOf(data[i]);
        if (view.Key(key) && key.kind != TerminalKey::Char) draw();
    }
    draw();
    return 0;
}
