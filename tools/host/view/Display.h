#ifndef QUORLIN_HOST_VIEW_DISPLAY_H
#define QUORLIN_HOST_VIEW_DISPLAY_H

#include "tools/host/poll/RunConsumer.h"
#include "tools/host/screen/ScreenTable.h"
#include "tools/host/screen/ValueFormat.h"
#include "tools/host/view/LiveView.h"
#include "tools/host/view/Terminal.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <memory>

namespace quorlin::host {

/** What a never-read value shows: a dash, never a number the PLC did not give. */
QString NeverRead();

QString StatusText(const Status& s);

/** How the live view shows values: as the screen has them, or all in one way. */
enum class ViewFormat { Screen, Unsigned, Signed, Hex };
/** The format named "screen", "unsigned" ("dec"), "signed" or "hex", or the first letter of
 *  one; false for any other name. */
bool ViewFormatFromName(const QString& name, ViewFormat& format);
QString ViewFormatName(ViewFormat format);

/** "1234 0x04D2" style value columns, fixed width: the value in the row's format, then the
 *  register's bits in hex; in another view than the screen's, the value in that view alone
 *  (a pair of registers as one 32-bit value). Dashes while it was never read. */
QString ValueText(const Row& row, ViewFormat view = ViewFormat::Screen);
QString AgeText(const Row& row, qint64 nowMs);
/** `row` as the live view shows it in `view`, its age at `nowMs` of the run. */
ViewRow ShownRow(const Row& row, ViewFormat view, qint64 nowMs);

/** The host's output. On a terminal the live view fills the screen (rows paged and filtered,
 *  the status line, the latest events, a command line for typed commands); otherwise values are
 *  printed as lines when they change, with a status line now and then, so that a log or a test
 *  can follow. */
class Display : public RunConsumer {
  public:
    Display(FILE* out, bool terminal, const QString& title);
    ~Display() override;
    bool Terminal() const { return terminal; }
    /** What typed writes and a typed quit do; the view handles its own format changes. */
    void SetCommands(const ViewCommands& commands);
    /** Reads the keys typed since the last call and redraws at once when they change what is
     *  shown. Cheap when nothing was typed: call it on every turn of the poll loop. */
    void Poll();
    /** A message with a timestamp: a write's outcome, the line going or coming back. */
    void Event(const QString& text) override;
    /** A trace line; traces always scroll (no table on screen then). */
    void Trace(const QString& text) override;
    void Refresh(const QVector<Row>& rows, const Status& status);
    /** The final table (plain mode) and the summary lines. */
    void Finish(const QVector<Row>& rows, const Status& status, const QStringList& summary);

    // As a consumer of the poll loop.
    void Started(const QString& banner) override { Print(banner); }
    void Turn(qint64) override { Poll(); }
    void Refresh(const ScreenTable& table, const Status& status) override {
        Refresh(table.Rows(), status);
    }
    void Finished(const ScreenTable& table, const Status& status,
                  const QStringList& summary) override {
        Finish(table.Rows(), status, summary);
    }

    /** A line as it is, at once (before the table is first drawn). */
    void Print(const QString& line);

  private:
    bool OpenScreen();
    void Draw();
    QString TableLine(const Row& row, qint64 nowMs) const;
    QString ChangeFormat(const QString& name);

    FILE* out;
    bool terminal;
    QString title;
    std::unique_ptr<::quorlin::host::Terminal> screen;
    LiveView view;
    ViewFormat format = ViewFormat::Screen;
    QVector<Row> shownRows;
    Status shownStatus;
    QVector<quint32> printed;
    QVector<bool> printedOnce;
    qint64 lastStatusMs = -1000000;
};

/** Wall-clock time for trace and event lines, "12:34:56.789". */
QString Timestamp();

} // namespace quorlin::host

#endif
