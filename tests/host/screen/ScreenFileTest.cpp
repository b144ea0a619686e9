// Screen files, checked line by line with the real driver's address check.
#include "tools/host/screen/ScreenFile.h"
#include "host/HostTestSupport.h"

#include <QStringList>

using namespace quorlin::host;
using namespace quorlin::host::test;

// Screen text is given to ParseScreen as strings, and the variables and errors it returns are
// compared with what each line should give. Good lines become variables, while a bad line adds a
// message with file name and line number and does not stop the lines after it. Further cases cover
// the separators, quotes and encodings of spreadsheet exports. ParseRead is then held to the same
// rules for a single variable written in the short form of --read.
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
    // Seven lines give four variables, since the header, the comment and the blank line make none.
    ASSERT_EQ(vars.size(), 4);
    EXPECT_EQ(vars[0].type, QLatin1String("D"));
    EXPECT_EQ(vars[0].address, 100);
    EXPECT_EQ(vars[0].count, 2);
    EXPECT_EQ(vars[0].line, 4);
    EXPECT_EQ(vars[1].type, QLatin1String("X"));
    // The count is 5 although a comment follows it on the same line: the text from the # on is cut
    // off before the field is read.
    EXPECT_EQ(vars[1].count, 5);
    // A DRC register is typed by its number and addressed by the driver's index.
    EXPECT_EQ(vars[2].typedAddress, 255);
    // DRC numbers start at 200, so 255 is index 55.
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
        {"D, 1", "expected \"type, address, count[, station[, format[, tag]]]\""},
        {"D, 1, , ,", "expected \"type, address, count"},
        {"D, 1, 1, 1, x, tag, more", "expected \"type, address, count"},
        {"D, 1, 1, 1, octal", "format \"octal\" is none of"},
        {"D, 1, 1, 1, u32", "give an even count"},
        {"M, 1, 1, 1, hex", "points show 0 or 1"},
        {"DRC, 200, 1, 1, s32", "a DRC register is 32 bits already"},
        {"D, 1, 1, 1, hex, \"open", "a quote is not closed"},
        {"D, 1, 1, 300", "station \"300\""},
        {"D, 1, 1, 2", "add --multi-station"},
    };
    for (const Case& c : cases) {
        const QString text =
            QString::fromLatin1("D, 0, 1\n%1\nM, 8, 8\n").arg(QLatin1String(c.line));
        QStringList errors;
        const QList<ScreenVar> vars =
            ParseScreen(QString::fromLatin1("bad.csv"), text, Check(), 1, false, errors);
        // This must stop the test when it fails, since errors[0] below needs an entry to exist.
        ASSERT_EQ(errors.size(), 1) << c.line;
        EXPECT_TRUE(errors[0].startsWith(QLatin1String("bad.csv:2: "))) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QLatin1String(c.message))) << errors[0].toStdString();
        // The two variables are D0 and the run from M8; the bad line must not leave a half-read
        // one between them.
        EXPECT_EQ(vars.size(), 2) << c.line;
    }
}

namespace {
// Screens come from spreadsheets in UTF-8, byte order mark and all.
QString U(const char* text) {
    // Read as Latin-1, the bytes EF BB BF would become three characters in front of the word type,
    // and the first line would no longer begin as a header does.
    return QString::fromUtf8(text);
}
} // namespace

// Every case describes register D100 in one line, so type and address are checked alike for all
// and the table holds only what differs.
TEST(ScreenFile, ReadsWhatSpreadsheetsExport) {
    struct Case {
        const char* name;
        const char* text;
        int count, station;
        ValueFormat format;
        const char* tag;
    } cases[] = {
        {"commas", "D,100,2", 2, 1, ValueFormat::Unsigned, ""},
        {"semicolons", "D;100;2;3;s32;Tank level", 2, 3, ValueFormat::S32, "Tank level"},
        {"tabs", "D\t100\t2\t\thex\tPump", 2, 1, ValueFormat::Hex, "Pump"},
        {"trailing empty columns", "D;100;2;;;;", 2, 1, ValueFormat::Unsigned, ""},
        {"quoted fields", "\"D\",\"100\",\"2\",,\"float\",\"Flow, l/s\"", 2, 1, ValueFormat::Float,
         "Flow, l/s"},
        {"a quote in a quoted tag", "D,100,1,,,\"the \"\"main\"\" pump\"", 1, 1,
         ValueFormat::Unsigned, "the \"main\" pump"},
        {"a # inside quotes is no comment", "D,100,1,,,\"Pump #2\" # note", 1, 1,
         ValueFormat::Unsigned, "Pump #2"},
        {"header, byte order mark and CRLF",
         "\xEF\xBB\xBFtype;address;count;station;format;tag\r\nD;100;2;;u32-swap;Total\r\n", 2, 1,
         ValueFormat::U32Swap, "Total"},
        {"format in any case", "D, 100, 1, , SIGNED", 1, 1, ValueFormat::Signed, ""},
    };
    for (const Case& c : cases) {
        QStringList errors;
        // Commas, semicolons and tabs are all accepted without the caller saying which is used.
        // Inside quotes a comma or # is plain text, and a doubled quote stands for one, so "Flow,
        // l/s" stays a single tag.
        const QList<ScreenVar> vars = ParseScreen(L("s.csv"), U(c.text), Check(), 1, true, errors);
        ASSERT_TRUE(errors.isEmpty())
            << c.name << ": " << errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(vars.size(), 1) << c.name;
        EXPECT_EQ(vars[0].type, L("D")) << c.name;
        EXPECT_EQ(vars[0].typedAddress, 100) << c.name;
        EXPECT_EQ(vars[0].count, c.count) << c.name;
        // An empty or absent station column gives the default station passed in, which is 1; only
        // the semicolon case names another.
        EXPECT_EQ(vars[0].station, c.station) << c.name;
        // With no format given, the variable is Unsigned; names are matched in any case, as SIGNED
        // shows.
        EXPECT_EQ(vars[0].format, c.format) << c.name;
        // In the CRLF case the tag is the last field, so a carriage return left on the line would
        // show up here.
        EXPECT_EQ(vars[0].tag, U(c.tag)) << c.name;
    }
}

// What is left out of a text gets a default: m12 has count 1, station 1 and the format Unsigned.
// DRC201/float is good with a count of 1 because one DRC register already holds 32 bits, while
// D100/u32 needs an even count.
TEST(ScreenFile, ReadTakesOneVariableAsAScreenLineWould) {
    struct Case {
        const char* text;
        const char* type;
        // The typed number and the driver's address differ only for DRC: DRC200 is typed 200 and
        // has address 0.
        int typed, address, count, station;
        ValueFormat format;
        const char* error; // part of the message, or null when it is good
    } cases[] = {
        {"D500:2", "D", 500, 500, 2, 1, ValueFormat::Unsigned, nullptr},
        {"m12", "M", 12, 12, 1, 1, ValueFormat::Unsigned, nullptr},
        {"DRC200@2", "DRC", 200, 0, 1, 2, ValueFormat::Unsigned, nullptr},
        {"D10:2/float", "D", 10, 10, 2, 1, ValueFormat::Float, nullptr},
        {"X0:16@3", "X", 0, 0, 16, 3, ValueFormat::Unsigned, nullptr},
        {"DRC201/float", "DRC", 201, 1, 1, 1, ValueFormat::Float, nullptr},
        {"DRC200/float-swap", "", 0, 0, 0, 0, ValueFormat::Unsigned, "32 bits already"},
        {"D9999:2", "", 0, 0, 0, 0, ValueFormat::Unsigned, "range:0~9999"},
        {"D100:0", "", 0, 0, 0, 0, ValueFormat::Unsigned, "count must be a number"},
        {"D100@300", "", 0, 0, 0, 0, ValueFormat::Unsigned, "station must be a number"},
        {"D100/octal", "", 0, 0, 0, 0, ValueFormat::Unsigned, "format \"octal\" is none of"},
        {"D100/u32", "", 0, 0, 0, 0, ValueFormat::Unsigned, "give an even count"},
        {"100", "", 0, 0, 0, 0, ValueFormat::Unsigned, "expected TYPEADDR[:COUNT]"},
        {"Q1", "", 0, 0, 0, 0, ValueFormat::Unsigned, "Didn't have this register!"},
    };
    for (const Case& c : cases) {
        ScreenVar v;
        QString error;
        const bool ok = ParseRead(U(c.text), Check(), 1, true, v, error);
        // A case with an error ends here, as the variable of a refused text is not checked; its
        // other columns are only filler.
        if (c.error) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_TRUE(error.contains(L(c.error))) << c.text << ": " << error.toStdString();
            // The message repeats the text just as it was typed, so that one bad --read can be
            // found among several.
            EXPECT_TRUE(error.startsWith(L("--read \"%1\"").arg(L(c.text)))) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(ok) << c.text << ": " << error.toStdString();
        EXPECT_EQ(v.type, L(c.type)) << c.text;
        EXPECT_EQ(v.typedAddress, c.typed) << c.text;
        EXPECT_EQ(v.address, c.address) << c.text;
        EXPECT_EQ(v.count, c.count) << c.text;
        EXPECT_EQ(v.station, c.station) << c.text;
        EXPECT_EQ(v.format, c.format) << c.text;
    }
}
