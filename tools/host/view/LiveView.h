#ifndef QUORLIN_HOST_VIEW_LIVEVIEW_H
#define QUORLIN_HOST_VIEW_LIVEVIEW_H

#include "tools/host/view/Terminal.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace quorlin::host {

/** One variable as the live view shows it; the value comes formatted. */
struct ViewRow {
    QString type;
    int address = 0; ///< as typed (DRC: 200..255)
    int station = 1;
    bool point = false; ///< a bit point: runs of them share a line
    /** A point's state, 0 or 1, -1 while never read: its digit in a run, whatever the view
     *  shows for it on a line of its own (a hex view shows 0x1). Never read, the first
     *  character of `value` stands for it. */
    int bit = -1;
    QString tag;   ///< the screen's name for it, may be empty
    QString value; ///< as shown
    QString age;
    QString mark; ///< a write not yet confirmed by a read, shown beside it; may be empty
    QString Name() const { return type + QString::number(address); }
};

/** What typed commands ask of the program. Each returns the line to show as the outcome. */
struct ViewCommands {
    std::function<QString(const QString&)> write;  ///< "D100=5", "M12=1@3", "D5@2=7"
    std::function<QString(const QString&)> format; ///< a value format's name, empty: the next
    std::function<void()> quit;
};

/** The live table at the size of its terminal: a title, the rows of one page, a pager line, the
 *  status line, the latest events and a command line. Rows can be filtered by a typed pattern
 *  and paged with keys; runs of points of one type and station share a line, 16 to a line.
 *  Knows nothing of the terminal itself: it turns keys into commands and state into lines. */
class LiveView {
  public:
    explicit LiveView(const QString& title) : title(title) {}
    void SetCommands(const ViewCommands& c) { commands = c; }
    void SetRows(const QVector<ViewRow>& r) { rows = r; }
    void SetStatus(const QString& s) { status = s; }
    void AddEvent(const QString& line);

    /** Acts on one key: edits the command line, runs it on Enter, pages. True when the screen
     *  should be drawn again. */
    bool Key(const TerminalKey& key);
    /** Runs one command line as if typed: a write, "/PATTERN", "f [FORMAT]", "q", "help". */
    void Run(const QString& command);

    /** Every line of a screen of `columns` x `lines`, none longer than `columns`. */
    QStringList Lines(int columns, int lines);
    /** Where the cursor belongs after Lines: the end of the typed command. */
    int CursorColumn(int columns) const;

    /** The lines of the table, after filter and packing, as they would be paged. */
    QStringList TableLines() const;
    QString Filter() const { return filter; }

  private:
    struct Line {
        QString name, tag, value, age;
        int station;
        QString mark;
    };
    QVector<Line> Packed() const;
    bool Matches(const ViewRow& r) const;
    QString RowText(const Line& l, int tagWidth) const;
    QString Header(int tagWidth) const;
    int TagWidth(const QVector<Line>& lines) const;

    QString title;
    QVector<ViewRow> rows;
    QString status;
    QStringList events;
    QString typed;
    QString filter;
    int first = 0;    ///< first table line shown
    int pageRows = 1; ///< table lines of the last drawing, the step of a page key
    ViewCommands commands;
};

/** `text` cut to `columns` characters. */
QString FitWidth(const QString& text, int columns);

} // namespace quorlin::host

#endif
