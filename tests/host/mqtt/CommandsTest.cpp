// Command payloads as senders write them, and the value each row's write takes from them.
#include "tools/host/mqtt/Commands.h"
#include "host/mqtt/MqttTestSupport.h"

#include <gtest/gtest.h>

using namespace quorlin::host;
using namespace quorlin::host::mqtt;
using namespace quorlin::host::mqtt::test;

// Checks the two steps a command payload passes through on its way to a write. ParseCommand turns
// the bytes into a Command holding a value text, an id and an error. CommandValueFor then judges
// that value against a row's type, width and view, and returns the text to write or an empty
// string with a reason. The tables drive each step on its own, and the last two tests join them: a
// parse error must reach the row's refusal unchanged, and plain and JSON spellings of a value must
// end in the same result.
TEST(Commands, PayloadsAreReadAsPlainValuesOrJsonObjects) {
    struct Case {
        const char* name;
        // A QByteArray, so that a row can carry a NUL: QByteArray("5\0", 2) keeps both bytes,
        // where a plain C string would end after the 5.
        QByteArray payload;
        // Numbers given as text keep their spelling, so 0x1F stays 0x1F and is converted later by
        // CommandValueFor. On and off in whatever case become true and false, and a JSON 5.0
        // becomes 5. Empty when the payload is refused.
        const char* value;
        // Independent of the value: {"id": "op-8", "v": {}} is refused and still yields op-8, so
        // that an answer can name the command it belongs to. An id over the length bound is left
        // out.
        const char* id;
        const char* error; ///< part of the reason, empty for none
    } cases[] = {
        {"decimal", "5", "5", "", ""},
        {"negative", "-3", "-3", "", ""},
        {"hex", "0x1F", "0x1F", "", ""},
        {"decimal fraction", "1.5", "1.5", "", ""},
        {"spaces and a newline around", "  42\r\n", "42", "", ""},
        {"true", "true", "true", "", ""},
        {"on is true", "ON", "true", "", ""},
        {"off is false", "off", "false", "", ""},
        {"JSON number", R"({"v": 5})", "5", "", ""},
        {"JSON whole number with a fraction part", R"({"v": 5.0})", "5", "", ""},
        {"JSON fraction", R"({"v": -2.25})", "-2.25", "", ""},
        {"JSON bool", R"({"v": false})", "false", "", ""},
        {"JSON text", R"({"v": " 0x10 "})", "0x10", "", ""},
        {"JSON text id", R"({"v": 1, "id": "op-7"})", "1", "op-7", ""},
        {"JSON number id", R"({"id": 12, "v": 1})", "1", "12", ""},
        {"other keys ignored", R"({"v": 3, "ts": 1, "q": "good"})", "3", "", ""},
        {"id of 128 characters", "{\"v\":1,\"id\":\"" + QByteArray(128, 'i') + "\"}", "1",
         QByteArray(128, 'i').constData(), ""},
        {"empty", "", "", "", "empty"},
        {"only spaces", "  \n", "", "", "empty"},
        {"a word", "open", "", "", "\"open\" is not a number"},
        {"NUL after a number", QByteArray("5\0", 2), "", "", "not a number"},
        {"two values", "1 2", "", "", "not a number"},
        {"invalid UTF-8", "\xC3\x28", "", "", "not UTF-8"},
        {"overlong UTF-8 slash", "\xC0\xAF", "", "", "not UTF-8"},
        {"UTF-8 surrogate", "\xED\xA0\x80", "", "", "not UTF-8"},
        {"truncated UTF-8", "5\xE2\x82", "", "", "not UTF-8"},
        {"too long", QByteArray(1025, '1'), "", "", "1025 bytes, at most 1024"},
        {"broken JSON", R"({"v": )", "", "", "bad JSON"},
        {"JSON array", "[1]", "", "", "must be an object"},
        {"JSON text alone", R"("5")", "", "", "must be an object"},
        {"no v", R"({"value": 5})", "", "", "no \"v\""},
        {"v null", R"({"v": null})", "", "", "\"v\" must be"},
        {"v an array", R"({"v": [1]})", "", "", "\"v\" must be"},
        {"v a word", R"({"v": "open", "id": "a"})", "", "a", "\"open\" is not a number"},
        {"id too long, kept out", "{\"v\":1,\"id\":\"" + QByteArray(129, 'i') + "\"}", "", "",
         "at most 128"},
        {"id an object", R"({"v": 1, "id": {}})", "", "", "\"id\" must be"},
        {"the id survives a bad value", R"({"id": "op-8", "v": {}})", "", "op-8", "\"v\" must"},
    };
    for (const Case& c : cases) {
        // No bound is passed, so the default of 1024 bytes applies; the row of 1025 digits is one
        // byte over it.
        const Command cmd = ParseCommand(c.payload);
        // Compared for refused rows too: a bad payload must leave the value empty, not half read.
        EXPECT_EQ(cmd.value, L(c.value)) << c.name;
        EXPECT_EQ(cmd.id, L(c.id)) << c.name;
        // An empty text in the table means the payload must be accepted, so the first character
        // decides which check runs.
        if (*c.error) {
            EXPECT_TRUE(cmd.error.contains(L(c.error)))
                << c.name << ": " << cmd.error.toStdString();
            // Keeps a reason short enough for 9 more characters to fit within 80, which leaves at
            // most 71 for the reason itself.
            EXPECT_LE(cmd.error.size() + 9, 80) << c.name << ": " << cmd.error.toStdString();
        } else {
            EXPECT_TRUE(cmd.error.isEmpty()) << c.name << ": " << cmd.error.toStdString();
        }
    }
}

TEST(Commands, TheSizeBoundIsTheOneGiven) {
    // The bound is inclusive: 16 bytes pass a bound of 16, and 17 do not.
    EXPECT_TRUE(ParseCommand(QByteArray(16, '1'), 16).error.isEmpty());
    EXPECT_FALSE(ParseCommand(QByteArray(17, '1'), 16).error.isEmpty());
    // The bound counts the whole payload, not the value inside it: {"v":1} is 7 bytes, one over 6,
    // although its value is a single digit.
    EXPECT_FALSE(ParseCommand("{\"v\":1}", 6).error.isEmpty());
}

TEST(Commands, EachRowTakesTheValuesItsWidthAndViewHold) {
    struct Case {
        const char* name;
        // The type sets the width and the format sets the view, and the two together set the
        // range: D takes 0 to 65535 unsigned, R takes -32768 to 32767 signed, and DRC has 32 bits
        // for either.
        Row row;
        const char* value;
        // Decimal text whatever the spelling sent: 0x1F gives 31, 1e3 gives 1000 and true gives 1
        // on a point. A DRC in the float view gets the bits of the single precision number as an
        // unsigned value, so -1 is 0xBF800000, written 3212836864.
        const char* write; ///< what the write path is given, empty when refused
        const char* why;   ///< part of the reason when refused
    } cases[] = {
        {"point 1", MakeRow("M", 12), "1", "1", ""},
        {"point true", MakeRow("Y", 3), "true", "1", ""},
        {"point false", MakeRow("S", 0), "false", "0", ""},
        {"point 1.0", MakeRow("M", 12), "1.0", "1", ""},
        {"point 2", MakeRow("M", 12), "2", "", "M12 is a point"},
        {"point -1", MakeRow("M", 12), "-1", "", "M12 is a point"},
        {"an input", MakeRow("X", 0), "1", "", "X0 is read only"},
        {"a timer's point", MakeRow("T", 5), "0", "", "T5 is read only"},
        {"unsigned", MakeRow("D", 100), "65535", "65535", ""},
        {"unsigned from hex", MakeRow("D", 100), "0x1F", "31", ""},
        {"unsigned from 1e3", MakeRow("D", 100), "1e3", "1000", ""},
        {"unsigned over", MakeRow("D", 100), "65536", "", "from 0 to 65535"},
        {"unsigned negative", MakeRow("D", 100), "-1", "", "from 0 to 65535"},
        {"unsigned fraction", MakeRow("D", 100), "1.5", "", "whole numbers"},
        {"a register is no point", MakeRow("D", 100), "true", "", "takes a number"},
        {"signed low", MakeRow("R", 0, "", 1, ValueFormat::Signed), "-32768", "-32768", ""},
        {"signed over", MakeRow("R", 0, "", 1, ValueFormat::Signed), "32768", "",
         "from -32768 to 32767"},
        {"hex view", MakeRow("F", 2, "", 1, ValueFormat::Hex), "0xFFFF", "65535", ""},
        {"hex view over", MakeRow("F", 2, "", 1, ValueFormat::Hex), "0x10000", "", "to 65535"},
        {"DRC unsigned top", MakeRow("DRC", 200), "4294967295", "4294967295", ""},
        {"DRC unsigned over", MakeRow("DRC", 200), "4294967296", "", "to 4294967295"},
        {"DRC signed bottom", MakeRow("DRC", 200, "", 1, ValueFormat::Signed), "-2147483648",
         "-2147483648", ""},
        {"DRC signed over", MakeRow("DRC", 200, "", 1, ValueFormat::Signed), "2147483648", "",
         "to 2147483647"},
        {"DRC float: its bits", MakeRow("DRC", 200, "", 1, ValueFormat::Float), "-1", "3212836864",
         ""},
        {"DRC float 3.14", MakeRow("DRC", 200, "", 1, ValueFormat::Float), "3.14", "1078523331",
         ""},
        {"DRC float beyond single precision", MakeRow("DRC", 200, "", 1, ValueFormat::Float),
         "1e39", "", "float"},
        {"two registers as one value", MakeRow("D", 10, "", 1, ValueFormat::U32), "7", "",
         "two registers"},
        {"a float of two registers", MakeRow("D", 10, "", 1, ValueFormat::Float), "1.5", "",
         "two registers"},
    };
    for (const Case& c : cases) {
        Command cmd;
        // Filled by hand rather than by ParseCommand, so the error stays empty and a refusal can
        // come from the row's rules alone.
        cmd.value = L(c.value);
        QString why;
        // A refusal must return an empty text. Qt compares a null QString equal to an empty one,
        // so either form passes.
        EXPECT_EQ(CommandValueFor(c.row, cmd, why), L(c.write)) << c.name;
        if (*c.write) {
            EXPECT_TRUE(why.isEmpty()) << c.name << ": " << why.toStdString();
        } else {
            // Matches a part of the reason, which leaves the rest of the wording free to change.
            EXPECT_TRUE(why.contains(L(c.why))) << c.name << ": " << why.toStdString();
        }
    }
}

TEST(Commands, APayloadsFaultIsTheRowsRefusal) {
    // The value is an array, so parsing fails before a row is involved.
    const Command bad = ParseCommand("{\"v\": [1]}");
    QString why;
    EXPECT_TRUE(CommandValueFor(MakeRow("D", 100), bad, why).isEmpty());
    // The reason must be the parser's own. If the row judged the empty value instead, the sender
    // would read about a bad number and not about the array.
    EXPECT_EQ(why, bad.error);
}

TEST(Commands, JsonAndPlainPayloadsWriteTheSameValue) {
    // One row for each kind of conversion: a 16-bit number, a point, and a float that is written
    // as its bits.
    const Row rows[] = {MakeRow("D", 100), MakeRow("M", 1),
                        MakeRow("DRC", 200, "", 1, ValueFormat::Float)};
    const char* values[] = {"0", "1", "7", "0x1F", "-2", "2.5", "true"};
    for (const Row& row : rows)
        for (const char* v : values) {
            // JSON has no hex numbers, so 0x1F has to travel as a quoted text, while the other
            // values are valid JSON as they stand.
            const bool text = QByteArray(v).startsWith("0x");
            const QByteArray json =
                text ? QByteArray("{\"v\":\"") + v + "\"}" : QByteArray("{\"v\":") + v + "}";
            QString whyPlain, whyJson;
            // Refusals count as well: -2 on D100 is below 0, so both sides return an empty text,
            // and the reasons compared afterwards show whether they were refused alike.
            EXPECT_EQ(CommandValueFor(row, ParseCommand(v), whyPlain),
                      CommandValueFor(row, ParseCommand(json), whyJson))
                << row.Name().toStdString() << " " << v;
            EXPECT_EQ(whyPlain, whyJson) << row.Name().toStdString() << " " << v;
        }
}
