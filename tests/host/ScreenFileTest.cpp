// Screen files, checked line by line with the real driver's address check.
#include "ScreenFile.h"
#include "HostTestSupport.h"

#include <QStringList>

using namespace quorlin::host;
using namespace quorlin::host::test;

// Screen text goes through ParseScreen with the real driver's address check, which returns the
// variables of good lines and adds a message for each bad one. The first test reads a sound file
// with several stations allowed; the second puts one bad line at a time between two good ones.
TEST(ScreenFile, ReadsTypesAddressesCountsAndStations) {
    const QString text = QString::fromLatin1("type,address,count,station\n"
                                             "# a comment line\n"
                                             "\n"
                                             "D, 100, 2\n"
                                             "x,3,5   # lower case is taken as typed upper\n"
                                             "DRC, 255, 1, 2\n"
                                             "TR,0,1,1\n");
    QStringList errors;
    const QList<ScreenVar> vars =
        ParseScreen(QString::fromLatin1("s.csv"), text, Check(), 1, true, errors);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(vars.size(), 4);
    EXPECT_EQ(vars[0].type, QLatin1String("D"));
    EXPECT_EQ(vars[0].address, 100);
    EXPECT_EQ(vars[0].count, 2);
    // The header, the comment and the blank line are counted too, so messages point at the line an
    // editor shows.
    EXPECT_EQ(vars[0].line, 4);
    EXPECT_EQ(vars[1].type, QLatin1String("X"));
    EXPECT_EQ(vars[1].count, 5);
    // A DRC register is typed by its number and addressed by the driver's index.
    EXPECT_EQ(vars[2].typedAddress, 255);
    // 255 - 200 = 55, as DRC numbers start at 200.
    EXPECT_EQ(vars[2].address, 55);
    EXPECT_EQ(vars[2].station, 2);
    EXPECT_EQ(vars[3].station, 1);
}

TEST(ScreenFile, NamesEveryBadLineAndKeepsTheGoodOnes) {
    struct Case {
        const char* line;
        const char* message; // part of the message for that line
    } cases[] = {
        {"D, 10000, 1", "Address Format:dddd, range:0~9999"},
        {"D, 9999, 2", "Address Format:dddd, range:0~9999"}, // the run passes the end
        {"DRC, 199, 1", "Address Format:dddd, range:200~255"},
        {"DRC, 255, 2", "Address Format:dddd, range:200~255"},
        {"Q, 1, 1", "Didn't have this register!"},
        {"D, 1 0, 1", "can not contain spaces"},
        {"D, , 1", "can not be null"},
        {"D, 1, 0", "count \"0\""},
        {"D, 1, x", "count \"x\""},
        {"D, 1", "expected \"type, address, count[, station]\""},
        {"D, 1, 1, 300", "station \"300\""},
        {"D, 1, 1, 2", "add --multi-station"},
    };
    for (const Case& c : cases) {
        // The bad line is always the second, hence the "bad.csv:2: " expected below. D0 before it
        // and M8..15 after it must survive, which shows that parsing goes on after an error.
        const QString text =
            QString::fromLatin1("D, 0, 1\n%1\nM, 8, 8\n").arg(QLatin1String(c.line));
        QStringList errors;
        // With false, a station other than the given 1 is refused, which the last row relies on;
        // the first test passes true and gets its station 2.
        const QList<ScreenVar> vars =
            ParseScreen(QString::fromLatin1("bad.csv"), text, Check(), 1, false, errors);
        // Exactly one message: a bad line must not set off a second one, and errors[0] is read
        // next.
        ASSERT_EQ(errors.size(), 1) << c.line;
        EXPECT_TRUE(errors[0].startsWith(QLatin1String("bad.csv:2: "))) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QLatin1String(c.message))) << errors[0].toStdString();
        EXPECT_EQ(vars.size(), 2) << c.line;
    }
}
