// Topic levels, names of rows, prefixes and the topics of one prefix.
#include "tools/host/mqtt/Topics.h"
#include "host/mqtt/MqttTestSupport.h"

#include <gtest/gtest.h>

using namespace quorlin::host;
using namespace quorlin::host::mqtt;
using namespace quorlin::host::mqtt::test;

// Pins down how MQTT topics are built and taken apart, mostly through tables of cases run in a
// loop. Single levels are checked first, then the names rows get, which must pass that same level
// check, then clashes between the names of several rows. The last tests join prefix, station and
// name into topics and parse command topics back into station and name. The checks explain a
// refusal through an out parameter, and the tables match only a telling part of that text. Each
// test builds its own inputs, so they can run in any order.
TEST(Topics, LevelsWithWildcardsSeparatorsNulOrTooManyBytesAreRefused) {
    struct Case {
        const char* name;
        // A QString rather than a C string, because a NUL in the middle or a lone surrogate has to
        // reach the check intact.
        QString level;
        bool ok;
        const char* why; ///< part of the reason
    } cases[] = {
        {"an address", L("D100"), true, ""},
        {"a safe tag", L("pump_1.speed-set"), true, ""},
        {"spaces and other characters are valid", L("Temp °C"), true, ""},
        {"empty", L(""), false, "empty"},
        {"plus", L("a+b"), false, "'+'"},
        {"a placeholder-like text is quoted as it is", L("%2+"), false, "\"%2+\" holds '+'"},
        {"hash alone", L("#"), false, "'#'"},
        {"slash", L("a/b"), false, "'/'"},
        {"NUL", QString::fromLatin1("a\0b", 3), false, "NUL"},
        {"a lone surrogate", QString(QChar(0xD800)) + L("x"), false, "broken"},
        {"256 bytes", QString(256, QLatin1Char('a')), true, ""},
        {"257 bytes", QString(257, QLatin1Char('a')), false, "257 bytes"},
        {"86 three-byte characters", QString(86, QChar(0x20AC)), false, "258 bytes"},
    };
    // The limit counts UTF-8 bytes, not characters: 256 times 'a' passes and 257 fails, while 86
    // euro signs fail because 86 * 3 = 258.
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(CheckLevel(c.level, why), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(why.contains(L(c.why))) << c.name << ": " << why.toStdString();
            // The cap holds for the 257-byte level too, so a reason cannot simply quote the whole
            // level it refuses.
            EXPECT_LE(why.size(), 80) << c.name;
        }
    }
}

// An empty tag gives type plus address. Otherwise each unsafe character becomes one '_' and runs
// are not merged: in "Temp °C" the space and the degree sign give "Temp__C". The count goes by
// character, not by byte or UTF-16 unit, so a four-byte character still yields a single '_'.
TEST(Topics, RowsAreNamedByTheirTagMadeSafeOrByTheirAddress) {
    struct Case {
        const char* name;
        Row row;
        const char* level;
    } cases[] = {
        {"no tag: the address", MakeRow("D", 100), "D100"},
        {"a point without a tag", MakeRow("M", 12), "M12"},
        {"a DRC register", MakeRow("DRC", 200), "DRC200"},
        {"two-word view: the lower address", MakeRow("D", 10, "", 1, ValueFormat::U32), "D10"},
        {"a safe tag as it is", MakeRow("D", 100, "pump_1.speed-set"), "pump_1.speed-set"},
        {"a space", MakeRow("D", 100, "Pump 1"), "Pump_1"},
        {"wildcards and slashes", MakeRow("D", 100, "a/b+c#d"), "a_b_c_d"},
        {"a counted variable's element", MakeRow("D", 100, "pump[0]"), "pump_0_"},
        {"a two-byte character", MakeRow("D", 100, "Temp °C"), "Temp__C"},
        {"a four-byte character is one '_'", MakeRow("D", 100, "\xF0\x9F\x98\x80x"), "_x"},
    };
    for (const Case& c : cases) {
        const QString level = LevelName(c.row);
        EXPECT_EQ(level, L(c.level)) << c.name;
        QString why;
        // Whatever the tag held, the resulting name must be usable as a topic level without
        // further escaping.
        EXPECT_TRUE(CheckLevel(level, why)) << c.name << ": " << why.toStdString();
    }
}

// Names are compared after they are made safe, per station and with case respected. That is why
// "Pump 1" and "Pump_1" clash on station 1, while "level" on stations 1 and 2 does not.
TEST(Topics, NoTwoRowsOfAStationPublishUnderOneName) {
    struct Case {
        const char* name;
        QVector<Row> rows;
        // One message for each row that repeats an earlier name, so three rows sharing x_y give
        // two. A reserved or overlong name counts as an error even for a single row.
        int errors;
        const char* says; ///< part of the first message
    } cases[] = {
        {"distinct tags and addresses",
         {MakeRow("D", 100, "level"), MakeRow("D", 101), MakeRow("M", 0, "run")},
         0,
         ""},
        {"one tag on two stations",
         {MakeRow("D", 100, "level", 1), MakeRow("D", 100, "level", 2)},
         0,
         ""},
        {"case differs", {MakeRow("D", 100, "Pump"), MakeRow("D", 101, "pump")}, 0, ""},
        {"tags that become one safe name",
         {MakeRow("D", 100, "Pump 1"), MakeRow("D", 101, "Pump_1")},
         1,
         "D100@1 \"Pump 1\" and D101@1 \"Pump_1\" would both publish as 1/Pump_1"},
        {"a tag that is another row's address",
         {MakeRow("D", 100), MakeRow("D", 200, "D100")},
         1,
         "1/D100"},
        {"one register in two views without tags",
         {MakeRow("D", 100), MakeRow("D", 100, "", 1, ValueFormat::Hex)},
         1,
         "D100@1 and D100@1/hex"},
        {"three rows of one name: each after the first",
         {MakeRow("D", 1, "x y"), MakeRow("D", 2, "x_y"), MakeRow("D", 3, "x+y")},
         2,
         "1/x_y"},
        {"the station's status topic", {MakeRow("D", 100, "status")}, 1, "station's own topic"},
        {"a tag too long for a level",
         {MakeRow("D", 100, QByteArray(300, 'a').constData())},
         1,
         "300 bytes"},
    };
    for (const Case& c : cases) {
        QStringList errors;
        EXPECT_EQ(UniqueNames(c.rows, errors), c.errors == 0) << c.name;
        // Fatal on a mismatch, because errors.first() below needs a list that is not empty.
        ASSERT_EQ(errors.size(), c.errors) << c.name << ": " << errors.join(L("\n")).toStdString();
        if (c.errors > 0) {
            EXPECT_TRUE(errors.first().contains(L(c.says)))
                << c.name << ": " << errors.first().toStdString();
        }
    }
}

// A prefix may span several levels, but an empty one is refused wherever it stands: leading,
// trailing or between two slashes. Wildcards are refused even as a whole level, since they belong
// in subscriptions and not in published topics. A leading '$' is refused as well; MQTT sets such
// topics apart for the server.
TEST(Topics, PrefixesAreLevelsWithoutEmptyOnesOrWildcards) {
    struct Case {
        const char* prefix;
        bool ok;
    } cases[] = {
        {"quorlin", true},
        {"quorlin/line1", true},
        {"plant/hall 2/line-3", true},
        {"", false},
        {"/quorlin", false},
        {"quorlin/", false},
        {"plant//line", false},
        {"plant/+/line", false},
        {"plant/#", false},
        {"$SYS/quorlin", false},
        {"a+b", false},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(CheckPrefix(L(c.prefix), why), c.ok) << c.prefix;
        // The reason must stay empty on success, which is why each case starts with a fresh
        // string.
        EXPECT_EQ(why.isEmpty(), c.ok) << c.prefix << ": " << why.toStdString();
    }
    QString why;
    EXPECT_TRUE(DefaultPrefix().startsWith(L("quorlin/")));
    EXPECT_TRUE(CheckPrefix(DefaultPrefix(), why)) << why.toStdString();
}

TEST(Topics, EveryTopicOfAPrefix) {
    const TopicNames t(L("plant/line1"));
    EXPECT_EQ(t.Value(3, L("level")), L("plant/line1/3/level"));
    EXPECT_EQ(t.Set(3, L("level")), L("plant/line1/3/level/set"));
    EXPECT_EQ(t.SetResult(3, L("level")), L("plant/line1/3/level/set/result"));
    // One '+' stands for the station and one for the name, so a single subscription covers the
    // command topics of every station.
    EXPECT_EQ(t.SetFilter(), L("plant/line1/+/+/set"));
    EXPECT_EQ(t.Status(), L("plant/line1/status"));
    // This is the topic a row tagged "status" would publish to, hence the refusal of that tag in
    // the name check.
    EXPECT_EQ(t.StationStatus(0), L("plant/line1/0/status"));
    EXPECT_EQ(t.Metrics(), L("plant/line1/metrics"));
    // '%' is an ordinary character in topics, even where it looks like a placeholder.
    const TopicNames odd(L("a%1/b%2"));
    // Filling in the parts with chained QString::arg calls would fail here: the "%1" inside the
    // prefix would be taken for the next placeholder and replaced by the station.
    EXPECT_EQ(odd.Value(7, L("D%3")), L("a%1/b%2/7/D%3"));
    EXPECT_EQ(odd.StationStatus(7), L("a%1/b%2/7/status"));
    int station = -1;
    QString name;
    ASSERT_TRUE(odd.ParseSet(odd.Set(7, L("D%3")), station, name));
    EXPECT_EQ(station, 7);
    EXPECT_EQ(name, L("D%3"));
}

TEST(Topics, ACommandTopicIsTakenOnlyAsSetSpellsIt) {
    const TopicNames t(L("plant/line1"));
    // Round trip over the whole station range, both ends included.
    for (int station = 0; station <= 255; ++station) {
        int s = -1;
        QString name;
        ASSERT_TRUE(t.ParseSet(t.Set(station, L("D100")), s, name)) << station;
        EXPECT_EQ(s, station);
        EXPECT_EQ(name, L("D100"));
    }
    // "01" and "+1" would read as the number 1, but Set never writes them so. Taking them would
    // let several topics command one variable.
    const char* refused[] = {
        "plant/line1/1/level",            // the value
        "plant/line1/1/level/set/result", // the answer
        "plant/line10/1/level/set",       // a prefix that only starts like ours
        "other/1/level/set",
        "plant/line1/01/level/set",
        "plant/line1/+1/level/set",
        "plant/line1/256/level/set",
        "plant/line1/1000/level/set",
        "plant/line1/x/level/set",
        "plant/line1//level/set",
        "plant/line1/1//set",
        "plant/line1/1/set",
        "plant/line1/1/a/b/set",
        "plant/line1/1/level/SET",
        "plant/line1/status",
    };
    for (const char* topic : refused) {
        // Neither 7 nor "kept" occurs in the refused topics, so finding them afterwards shows that
        // a failed parse leaves its outputs untouched, even when the station part was readable.
        int s = 7;
        QString name = L("kept");
        EXPECT_FALSE(t.ParseSet(L(topic), s, name)) << topic;
        EXPECT_EQ(s, 7) << topic;
        EXPECT_EQ(name, L("kept")) << topic;
    }
}
