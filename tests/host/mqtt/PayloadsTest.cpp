// The JSON the gateway publishes, parsed back: values in each view, status, answers, metrics.
#include "tools/host/mqtt/Payloads.h"
#include "host/mqtt/MqttTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace quorlin::host;
using namespace quorlin::host::mqtt;
using namespace quorlin::host::mqtt::test;

namespace {
// Builds payloads for values, gateway and station status, command results and metrics, then reads
// them back through Qt's JSON parser. Parsed checks that the bytes are one compact object, and
// Keys lets a test pin the exact set of fields, so an extra field fails as a missing one does. The
// value table also runs NumericValue on the same rows, which ties the number used for comparing to
// the value that is sent.
constexpr qint64 kTs = 1700000000123; // beyond 32 bits: must come back exactly

// Uses EXPECT throughout, since gtest's ASSERT macros cannot be used in a function that returns a
// value. After a parse failure it returns an empty object, so the caller's checks fail too instead
// of crashing.
QJsonObject Parsed(const QByteArray& payload) {
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << payload.constData();
    EXPECT_TRUE(doc.isObject()) << payload.constData();
    // Compact: one line, no spaces outside texts.
    EXPECT_FALSE(payload.contains('\n')) << payload.constData();
    return doc.object();
}

QStringList Keys(const QJsonObject& o) {
    QStringList keys = o.keys();
    // Expected lists are therefore written in alphabetical order, whatever the order of the fields
    // in the payload.
    keys.sort();
    return keys;
}
} // namespace

TEST(Payloads, AValueComesBackInItsRowsViewWithQualityAndTime) {
    struct Case {
        const char* name;
        // Holds the raw bits as Known stores them, with the first register in the low half. For
        // U32 0x00011170 is 70000 as it stands; for U32Swap the halves trade places, so 0x11700001
        // gives the same 70000.
        Row row;
        // Its JSON type matters as much as its value: points are booleans, registers are numbers
        // even in the hex view, and NaN and infinity are null because JSON has no number for them.
        QJsonValue v;
    } cases[] = {
        {"point on", Known(MakeRow("M", 12), 1), QJsonValue(true)},
        {"point off", Known(MakeRow("Y", 0), 0), QJsonValue(false)},
        {"unsigned", Known(MakeRow("D", 100), 65535), QJsonValue(65535)},
        {"signed", Known(MakeRow("D", 100, "", 1, ValueFormat::Signed), 65535), QJsonValue(-1)},
        {"hex is a number", Known(MakeRow("D", 100, "", 1, ValueFormat::Hex), 0x04D2),
         QJsonValue(1234)},
        {"u32, low word first", Known(MakeRow("D", 10, "", 1, ValueFormat::U32), 0x00011170),
         QJsonValue(70000)},
        {"u32, high word first", Known(MakeRow("D", 10, "", 1, ValueFormat::U32Swap), 0x11700001),
         QJsonValue(70000)},
        {"s32", Known(MakeRow("D", 10, "", 1, ValueFormat::S32), 0xFFFFFFFE), QJsonValue(-2)},
        {"float as the screen shows it",
         Known(MakeRow("D", 10, "", 1, ValueFormat::Float), 0x4048F5C3), QJsonValue(3.14)},
        {"float, high word first",
         Known(MakeRow("D", 10, "", 1, ValueFormat::FloatSwap), 0xF5C34048), QJsonValue(3.14)},
        {"DRC unsigned, all 32 bits", Known(MakeRow("DRC", 200), 0xFFFFFFFF),
         QJsonValue(4294967295.0)},
        {"DRC signed", Known(MakeRow("DRC", 201, "", 1, ValueFormat::Signed), 0xFFFFFFFF),
         QJsonValue(-1)},
        {"DRC float", Known(MakeRow("DRC", 202, "", 1, ValueFormat::Float), 0xBF800000),
         QJsonValue(-1)},
        {"a NaN is null, not a number",
         Known(MakeRow("DRC", 203, "", 1, ValueFormat::Float), 0x7FC00000),
         QJsonValue(QJsonValue::Null)},
        {"an infinity is null", Known(MakeRow("DRC", 203, "", 1, ValueFormat::Float), 0xFF800000),
         QJsonValue(QJsonValue::Null)},
    };
    for (const Case& c : cases) {
        // A stale row still sends its last value; just the q field differs.
        for (Quality q : {Quality::Good, Quality::Stale}) {
            const QByteArray payload = ValuePayload(c.row, q, kTs);
            // Times as whole numbers, as every consumer's JSON reader takes them.
            EXPECT_TRUE(payload.contains("\"ts\":1700000000123")) << payload.constData();
            const QJsonObject o = Parsed(payload);
            EXPECT_EQ(Keys(o), (QStringList{L("q"), L("ts"), L("v")})) << c.name;
            EXPECT_EQ(o.value(L("v")), c.v) << c.name;
            // Tells a null apart from a field of another kind, and true apart from 1.
            EXPECT_EQ(o.value(L("v")).type(), c.v.type()) << c.name;
            EXPECT_EQ(o.value(L("q")).toString(), q == Quality::Good ? L("good") : L("stale"))
                << c.name;
            // Read through a QVariant as 64 bits, because QJsonValue::toInt falls back to its
            // default for a number that does not fit an int.
            EXPECT_EQ(o.value(L("ts")).toVariant().toLongLong(), kTs) << c.name;
        }
        // Must agree with the payload to the last bit: for 0x4048F5C3 it has to give 3.14, not the
        // 3.1400001049041748 that widening the float to a double gives. Points count as 1 and 0,
        // and a value sent as null must not be finite.
        const double n = NumericValue(c.row);
        if (c.v.isBool())
            EXPECT_EQ(n, c.v.toBool() ? 1.0 : 0.0) << c.name;
        else if (c.v.isDouble())
            EXPECT_EQ(n, c.v.toDouble()) << c.name;
        else
            EXPECT_FALSE(std::isfinite(n)) << c.name;
    }
}

TEST(Payloads, BirthAndLastWill) {
    const QJsonObject birth =
        Parsed(BirthPayload(L("0.1.0"), L("/dev/ttyUSB0 9600 8E1"), {1, 2, 5}, kTs));
    // Fixes the complete set of fields, so adding one to the birth message means changing this
    // list.
    EXPECT_EQ(Keys(birth),
              (QStringList{L("line"), L("state"), L("stations"), L("ts"), L("version")}));
    EXPECT_EQ(birth.value(L("state")).toString(), L("online"));
    EXPECT_EQ(birth.value(L("version")).toString(), L("0.1.0"));
    EXPECT_EQ(birth.value(L("line")).toString(), L("/dev/ttyUSB0 9600 8E1"));
    EXPECT_EQ(birth.value(L("stations")).toArray(), (QJsonArray{1, 2, 5}));
    EXPECT_EQ(birth.value(L("ts")).toVariant().toLongLong(), kTs);

    // A stop at a known moment carries its time, unlike the last will below, which passes 0.
    const QJsonObject stop = Parsed(OfflinePayload(kTs));
    EXPECT_EQ(Keys(stop), (QStringList{L("state"), L("ts")}));
    EXPECT_EQ(stop.value(L("state")).toString(), L("offline"));
    // The last will is written at connect time for a moment nobody knows.
    const QJsonObject will = Parsed(OfflinePayload(0));
    // A time of 0 leaves the ts field out altogether. Sent as 0, it would read as a moment in
    // 1970.
    EXPECT_EQ(Keys(will), QStringList{L("state")});
    EXPECT_EQ(will.value(L("state")).toString(), L("offline"));
}

TEST(Payloads, StationStatusAndCommandResults) {
    const QJsonObject up = Parsed(StationStatusPayload(true, QString(), kTs));
    // An empty reason adds no why field, so its presence alone tells that a reason was given.
    EXPECT_EQ(Keys(up), (QStringList{L("state"), L("ts")}));
    EXPECT_EQ(up.value(L("state")).toString(), L("online"));
    const QJsonObject down = Parsed(StationStatusPayload(false, L("no reply, 3 give-ups"), kTs));
    EXPECT_EQ(down.value(L("state")).toString(), L("offline"));
    EXPECT_EQ(down.value(L("why")).toString(), L("no reply, 3 give-ups"));

    // Quotes, a backslash and a letter beyond ASCII: the id must be escaped in the JSON and come
    // back character for character, or the sender could not match the answer to its command.
    const QString id = L("op \"7\" \\ é");
    const QJsonObject done = Parsed(ResultPayload(id, L("done"), QJsonValue(42), kTs));
    EXPECT_EQ(Keys(done), (QStringList{L("id"), L("result"), L("ts"), L("v")}));
    EXPECT_EQ(done.value(L("id")).toString(), id);
    EXPECT_EQ(done.value(L("result")).toString(), L("done"));
    EXPECT_EQ(done.value(L("v")), QJsonValue(42));
    EXPECT_EQ(done.value(L("ts")).toVariant().toLongLong(), kTs);
    // A default QJsonValue is null in Qt, as is the explicit one; neither may put a v field into
    // the answer.
    for (const QJsonValue& none : {QJsonValue(), QJsonValue(QJsonValue::Null)}) {
        const QJsonObject refused =
            Parsed(ResultPayload(QString(), L("refused: D100 takes 0 to 65535"), none, kTs));
        // The id field stays even though the id passed is empty, while v is gone.
        EXPECT_EQ(Keys(refused), (QStringList{L("id"), L("result"), L("ts")}));
        EXPECT_EQ(refused.value(L("result")).toString(), L("refused: D100 takes 0 to 65535"));
    }
}

TEST(Payloads, MetricsKeepTheirFieldsAndGainTheTime) {
    // A nested object with a space in one key, to show that inner fields pass through as they are.
    QJsonObject writes;
    writes.insert(L("done"), 3);
    writes.insert(L("given up"), 1);
    QJsonObject m;
    m.insert(L("frames_per_s"), 41.5);
    m.insert(L("journal_bytes"), 123456);
    m.insert(L("writes"), writes);
    const QJsonObject o = Parsed(MetricsPayload(m, kTs));
    // Comparing with the input plus ts catches lost, renamed and added fields at once, without
    // naming them one by one.
    QJsonObject expected = m;
    expected.insert(L("ts"), kTs);
    EXPECT_EQ(o, expected);
}
