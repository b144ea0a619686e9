// The screen table: which rows an accepted reply fills, two-word views, marks of writes.
#include "tools/host/screen/ScreenTable.h"
#include "host/HostTestSupport.h"

#include "protocol/ReadRequests.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QMap>

using namespace quorlin::host;
using namespace quorlin::host::test;

namespace {

/** The driver's copy of the registers, as a scripted GetRegisterData hands it out. */
QMap<QString, quint32> image;
// Registers come out as two bytes, low one first, and M points as one byte each, so 0xBEEF gives
// EF BE. A register that is not in the image reads as 0, as QMap gives a default value for a
// missing key. M is the only bit type known here; another would get two bytes a point.
int ScriptedGetRegisterData(QString* type, int address, int station, QByteArray* out, int count) {
    out->clear();
    const bool bits = *type == L("M");
    for (int i = 0; i < count; ++i) {
        const quint32 v = image.value(L("%1%2@%3").arg(*type).arg(address + i).arg(station));
        out->append(char(v & 0xFF));
        if (!bits) out->append(char((v >> 8) & 0xFF));
    }
    return 1;
}

// The table is handed a real request frame and must work out from it which registers the reply
// covered. The braces zero the item's fields that are not set here.
QByteArray Request(const char* type, int address, int count, int station = 1) {
    VarItem item{};
    item.regType = L(type);
    item.address = address;
    item.count = count;
    item.station = station;
    FrameItem frame{};
    EXPECT_TRUE(quorlin::BuildReadRequest(item, frame));
    return frame.frame;
}

// Two registers shown as one 32-bit value make a single row, unlike a plain count of 2, which
// makes two.
ScreenVar Pair(int typed) {
    ScreenVar v = Var("D", typed, 2);
    v.format = ValueFormat::U32;
    return v;
}

// The rows are D100, D101, the pair at D110, M9, M10 and station 2's D100, numbered 0 to 5. The
// image is shared by all tests, so it is cleared before it is filled. M10 is left out and
// therefore reads as 0.
struct Fixture {
    Fixture() : table({Var("D", 100, 2), Pair(110), Var("M", 9, 2), Var("D", 100, 1, 2)}) {
        api.GetRegisterData = &ScriptedGetRegisterData;
        image.clear();
        image[L("D100@1")] = 1234;
        image[L("D101@1")] = 0xBEEF;
        image[L("D110@1")] = 0x5678;
        image[L("D111@1")] = 0x1234;
        image[L("M9@1")] = 1;
        image[L("D100@2")] = 77;
    }
    const Row& At(int i) const { return table.Rows().at(i); }
    DriverApi api;
    ScreenTable table;
};

TEST(ScreenTable, AReplyFillsExactlyTheRowsItCovered) {
    Fixture f;
    ASSERT_EQ(f.table.Rows().size(), 6) << "D100, D101, the pair at D110, M9, M10, D100@2";
    // The request covers D100 to D103, more than the screen has rows for; only the rows inside it
    // are filled.
    f.table.TakeValues(f.api, Request("D", 100, 4), 50);
    EXPECT_TRUE(f.At(0).Known());
    EXPECT_EQ(f.At(0).value, 1234u);
    EXPECT_EQ(f.At(1).value, 0xBEEFu);
    EXPECT_EQ(f.At(1).lastUpdateMs, 50);
    EXPECT_FALSE(f.At(2).Known()) << "D110 was not in the reply";
    EXPECT_FALSE(f.At(5).Known()) << "the same register of another station is another row";

    f.table.TakeValues(f.api, Request("D", 110, 1), 60);
    EXPECT_FALSE(f.At(2).Known()) << "half a pair is no value";
    f.table.TakeValues(f.api, Request("D", 111, 1), 70);
    EXPECT_TRUE(f.At(2).Known());
    // The two halves came in separate replies. D110 holds the low word 0x5678 and D111 the high
    // word 0x1234.
    EXPECT_EQ(f.At(2).value, 0x12345678u);
    // Each reply that brought a half counts as an update, also the first, which did not yet make
    // the value known.
    EXPECT_EQ(f.At(2).updates, 2);

    // Bit blocks are read in groups of eight from a multiple of eight.
    f.table.TakeValues(f.api, Request("M", 8, 1), 80);
    EXPECT_EQ(f.At(3).value, 1u);
    EXPECT_EQ(f.At(4).value, 0u);
    // M10 was read and is 0, which must stay distinct from a row never read.
    EXPECT_TRUE(f.At(4).Known());

    const QJsonArray report = f.table.Report();
    EXPECT_EQ(report.at(0).toObject().value(L("value")).toDouble(), 1234);
    EXPECT_TRUE(report.at(5).toObject().value(L("value")).isNull())
        << "never read: null, never a number the PLC did not give";
    EXPECT_EQ(report.at(2).toObject().value(L("registers")).toInt(), 2);
}

TEST(ScreenTable, AReadConfirmsAWriteDoneBeforeItButNotOneStillGoing) {
    Fixture f;
    HostWrite done;
    done.type = L("D");
    done.typedAddress = 100;
    done.station = 1;
    done.value = 5;
    done.text = L("D100=5");
    // The copy keeps the text D100=5, yet its mark below says 6: a row of one register fills %1
    // from the value, not the text.
    HostWrite going = done;
    going.typedAddress = 101;
    going.value = 6;
    f.table.MarkWrite(done, L("written %1, not read back"));
    f.table.MarkWrite(going, L("writing %1"));
    EXPECT_EQ(f.At(0).mark, L("written 5, not read back"));
    EXPECT_TRUE(f.At(5).mark.isEmpty()) << "station 2's D100 was not written";
    // One reply covers both rows, so only the state of the write decides which mark goes. A write
    // still going may not have reached the PLC when the value was read.
    f.table.TakeValues(f.api, Request("D", 100, 2), 10);
    EXPECT_TRUE(f.At(0).mark.isEmpty());
    EXPECT_EQ(f.At(1).mark, L("writing 6"));

    HostWrite pair = done;
    // 111 is the second register of the row at D110, so a write to either half has to find the
    // pair.
    pair.typedAddress = 111;
    pair.text = L("D111=9");
    f.table.MarkWrite(pair, L("writing %1"));
    EXPECT_EQ(f.At(2).mark, L("writing D111=9")) << "a pair says which register was written";
}

TEST(ScreenTable, NamesTheRowsNeverReadAndTellsThoseAskedForFromThoseNeverAsked) {
    Fixture f;
    const QStringList all{L("D100@1"), L("D101@1"), L("D110@1"),
                          L("M9@1"),   L("M10@1"),  L("D100@2")};
    EXPECT_EQ(f.table.NeverRead(false), all);
    EXPECT_TRUE(f.table.NeverRead(true).isEmpty()) << "nothing was asked for yet";
    // A read given up counts as asked for but brings no value, which moves its rows onto the
    // narrower list.
    f.table.ReadGivenUp(Request("D", 100, 2));
    f.table.ReadGivenUp(Request("M", 8, 1));
    EXPECT_EQ(f.table.NeverRead(true),
              (QStringList{L("D100@1"), L("D101@1"), L("M9@1"), L("M10@1")}));
    f.table.TakeValues(f.api, Request("D", 100, 4), 50);
    // D100 and D101 leave the list as soon as a value arrives, although their earlier read was
    // given up.
    EXPECT_EQ(f.table.NeverRead(true), (QStringList{L("M9@1"), L("M10@1")}));
    EXPECT_EQ(f.table.NeverRead(false),
              (QStringList{L("D110@1"), L("M9@1"), L("M10@1"), L("D100@2")}));
    const QMap<int, qint64> newest = f.table.NewestValues();
    EXPECT_EQ(newest.value(1), 50);
    // A missing key would give 0, so -1 shows that station 2 is in the map.
    EXPECT_EQ(newest.value(2), -1) << "station 2 has a row, none read";

    // One station: the names need no station.
    ScreenTable one({Var("D", 100, 2)});
    EXPECT_EQ(one.NeverRead(false), (QStringList{L("D100"), L("D101")}));
}

} // namespace
