// The display when its output is a log rather than a terminal: what a plant engineer reads in a
// journal or a file must fit 80 columns and still carry every figure.
#include "tools/host/view/Display.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdio>

using namespace quorlin::host;

namespace {

QString L(const char* text) {
    return QString::fromLatin1(text);
}

QStringList Logged(const Status& status) {
    FILE* sink = std::tmpfile();
    {
        Display display(sink, false, L("screen.csv"));
        display.Refresh(QVector<Row>(), status);
    }
    std::rewind(sink);
    QByteArray text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;)
        text.append(buffer, int(n));
    std::fclose(sink);
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

TEST(DisplayLog, AStatusLineWithEveryPartFitsAndKeepsEachFigureWhole) {
    Status s;
    s.elapsedMs = 2000;
    s.scans = 4;
    s.framesPerSecond = 4.8;
    s.scanTimeMs = 225;
    s.retries = 6;
    s.durationMs = 5000;
    s.lineUp = false;
    s.stations = L("1 up, 2 off scan (next try in 3 s)");
    s.late = L("PLC answers late: up to 415 ms; quiet window now 419 ms; consider --timeout-ms");
    s.timeouts = L("timeout fixed 1 100 ms (turnaround 4.4/615.6 ms)");
    const QStringList lines = Logged(s);
    ASSERT_GE(lines.size(), 3);
    QString joined;
    for (const QString& line : lines) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
        joined += line.trimmed() + QLatin1Char(' ');
    }
    // Only the first line has the timestamp; the rest sit under the status it begins.
    EXPECT_TRUE(lines.first().contains(L(" scans 4 | 2 s of 5 s"))) << lines.first().toStdString();
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines.at(i).startsWith(QString(15, QLatin1Char(' '))))
            << lines.at(i).toStdString();
    for (const char* part :
         {"4.8 frames/s", "scan 225 ms", "retries 6", "give-ups 0", "line down",
          "(next try in 3 s)", "consider --timeout-ms", "(turnaround 4.4/615.6 ms)"})
        EXPECT_TRUE(joined.contains(L(part))) << part << " in " << joined.toStdString();
}

} // namespace
