// One number rule for every value, station and count the host reads: a screen line, --read,
// --write and a write typed in the live view. The lenient forms the old parsers took are
// refused with a message; the forms the docs and samples use are taken.
#include "host/HostTestSupport.h"
#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ScreenFile.h"

#include <QDir>
#include <QFile>

using namespace quorlin::host;
using namespace quorlin::host::test;

namespace {

enum class Source { Write, Typed, Read, Screen };

/** The message of parsing `text` as `source` gives it, empty when it is taken. */
QString Refusal(Source source, const QString& text) {
    QString error;
    if (source == Source::Write || source == Source::Typed) {
        HostWrite w;
        const bool ok =
            ParseWrite(text, Check(), 1, true, w, error, source == Source::Write ? "--write" : "");
        return ok ? QString() : error.isEmpty() ? L("refused without a message") : error;
    }
    if (source == Source::Read) {
        ScreenVar v;
        return ParseRead(text, Check(), 1, true, v, error) ? QString()
               : error.isEmpty()                           ? L("refused without a message")
                                                           : error;
    }
    QStringList errors;
    const QList<ScreenVar> vars = ParseScreen(L("s.csv"), text, Check(), 1, true, errors);
    if (!errors.isEmpty()) return errors.join(L("\n"));
    return vars.size() == 1 ? QString() : L("no variable and no message");
}

} // namespace

TEST(NumberRule, LenientFormsAreRefusedAndTheDocumentedOnesTaken) {
    struct Row {
        Source source;
        const char* text;
        const char* says; // part of the message; null: taken
    } rows[] = {
        // What the old parsers took without a word.
        {Source::Write, "D100=0x0x5", "\"0x0x5\" is not a number; write decimal or 0x hex"},
        {Source::Write, "D100=  -  5", "\"-  5\" is not a number"},
        {Source::Write, "D100@-0=5", "station must be a number from 0 to 255"},
        {Source::Read, "D+5", "an address is decimal digits alone"},
        {Source::Read, "D100:+5", "count must be a number from 1 to 10000"},
        {Source::Typed, "D100=0x0x5", "is not a number"},
        {Source::Typed, "D100=  -  5", "is not a number"},
        {Source::Typed, "D5@-0=7", "station must be a number"},
        {Source::Typed, "D+5=1", "an address is decimal digits alone"},
        {Source::Screen, "D, 100, +5", "count \"+5\" is not a number from 1 to 10000"},
        {Source::Screen, "D, 100, 1, -0", "station \"-0\" is not a number from 0 to 255"},
        {Source::Screen, "D, +100, 1", "an address is decimal digits alone"},
        {Source::Screen, "D, - 100, 1", "can not contain spaces"},
        // Further forms of the same faults.
        {Source::Write, "D100=+5", "is not a number"},
        {Source::Write, "D100=5 6", "is not a number"},
        {Source::Write, "D100=0x", "is not a number"},
        {Source::Write, "D100=--5", "is not a number"},
        {Source::Write, "D100@+2=5", "station must be"},
        {Source::Write, "D100@2 2=5", "station must be"},
        {Source::Read, "D100:2@+1", "station must be"},
        {Source::Read, "D100:-2", "count must be"},
        {Source::Read, "D1 00", "can not contain spaces"},
        {Source::Screen, "D, 100, 1 0", "count \"1 0\""},
        // The forms the manual and the samples use.
        {Source::Write, "D100=1234", nullptr},
        {Source::Write, "D100=-5", nullptr},
        {Source::Write, "D100=0x4D2", nullptr},
        {Source::Write, "DRC200=-0X10", nullptr},
        {Source::Write, " D100 = 5 ", nullptr},
        {Source::Write, "M12=1@2", nullptr},
        {Source::Typed, "D5@2=7", nullptr},
        {Source::Typed, "D5=7@2", nullptr},
        {Source::Read, "D500:2", nullptr},
        {Source::Read, "DRC200@2", nullptr},
        {Source::Read, "D10:2/float", nullptr},
        {Source::Read, "D100:0x10", nullptr},
        {Source::Screen, "D, 0, 2, 2", nullptr},
        {Source::Screen, "D;20;2;;float;\"Flow, l/s\"", nullptr},
        {Source::Screen, "DRC, 200, 1", nullptr},
    };
    for (const Row& row : rows) {
        const QString refusal = Refusal(row.source, L(row.text));
        if (!row.says) {
            EXPECT_TRUE(refusal.isEmpty()) << row.text << ": " << refusal.toStdString();
            continue;
        }
        EXPECT_TRUE(refusal.contains(L(row.says))) << row.text << ": " << refusal.toStdString();
        EXPECT_FALSE(refusal.contains(QLatin1Char('\n'))) << row.text;
    }
}

// Every screen that comes with the host still reads whole.
TEST(NumberRule, TheSampleScreensStillRead) {
    const QDir samples(L(QUORLIN_SAMPLES_DIR));
    const QStringList names = samples.entryList({L("*.csv")}, QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        QFile file(samples.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QStringList errors;
        const QList<ScreenVar> vars =
            ParseScreen(name, QString::fromUtf8(file.readAll()), Check(), 1, true, errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(L("\n")).toStdString();
        EXPECT_FALSE(vars.isEmpty()) << name.toStdString();
    }
}
