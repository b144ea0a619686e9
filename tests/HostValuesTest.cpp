// GetRegisterData and SetRegisterData through the driver object.
#include "support/DriverFixture.h"
#include "support/QuorlinProbe.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using Fault = ScriptedPlc::Fault;

// Checks how register values move between a host's buffers and the driver's register image. Reads
// copy from the image into the caller's buffer. Writes either go straight into the image or are
// cut into write-list items that reach the scripted PLC when Poll runs. The tests share the
// fixture's info, q and plc, and change info directly between calls to choose run mode, station
// handling and piece size, so it has to be set before the call it should affect.
TEST_F(DriverTest, HostReadsFromAFreshImage) {
    EXPECT_EQ(Read("D", 0, 2), QByteArray(4, 0));
    QString t("D");
    QByteArray out;
    EXPECT_EQ(q->GetRegisterData(&t, 0, 1, &out, 2), 1);
}

struct BufferRow {
    const char* what;
    const char* type;
    int address, count;
    bool multi;
    QByteArray expected; // from a 10-byte buffer of 0xEE
};

TEST_F(DriverTest, HostReadBufferRules) {
    // A fresh image reads as zeros, so a byte that is still 0xEE was not written by the call.
    const QByteArray ee(10, char(0xEE));
    // D 9999 x5 asks for 10 bytes, but the D area ends at word 9999, as 20000 bytes hold 10000
    // words; the four words beyond it come back as zeros instead of shortening the result. For X
    // -4 x2 only the first two bytes are written.
    const BufferRow rows[] = {
        {"bits keep a longer tail", "M", 0, 3, false, QByteArray(3, 0) + QByteArray(7, char(0xEE))},
        {"16-bit single-station cut to 2 x count", "D", 0, 3, false, QByteArray(6, 0)},
        {"16-bit multi-station keeps the tail", "D", 0, 3, true,
         QByteArray(6, 0) + QByteArray(4, char(0xEE))},
        {"16-bit count 0 empties", "D", 0, 0, false, QByteArray()},
        {"bit count 0 writes nothing", "X", 0, 0, false, ee},
        {"DRC count 1 writes nothing", "DRC", 0, 1, false, ee},
        {"unknown text d leaves the buffer", "d", 0, 3, false, ee},
        {"D 9999 x5: outside reads 0", "D", 9999, 5, false, QByteArray(10, 0)},
        {"negative address reads 0", "X", -4, 2, false, QByteArray(2, 0) + ee.mid(2)},
    };
    for (const BufferRow& row : rows) {
        info.multiStation = row.multi;
        QString t = QString::fromLatin1(row.type);
        QByteArray out = ee;
        // The result is 1 in these rows even when nothing was written, so a caller cannot tell
        // from it whether the buffer was filled.
        EXPECT_EQ(q->GetRegisterData(&t, row.address, 1, &out, row.count), 1) << row.what;
        EXPECT_EQ(out.toHex(), row.expected.toHex()) << row.what;
    }
}

// Doubling a count of 1 << 30 gives 2^31, which a 32-bit int cannot hold, so the count has to be
// limited before it is turned into bytes. 20000 bytes are 10000 D words or 20000 M points, and 224
// bytes are 56 DRC registers of four bytes.
TEST_F(DriverTest, HugeCountsAreCutToTheArea) {
    EXPECT_EQ(Read("D", 0, 1 << 30).size(), 20000);
    EXPECT_EQ(Read("M", 0, 1 << 30).size(), 20000);
    EXPECT_EQ(Read("DRC", 0, 1 << 30).size(), 224);
    info.runMode = 0;
    EXPECT_EQ(Write("D", 0, QByteArray(4, 1), 1 << 30), 1);
    info.runMode = QUORLIN_RUN_MODE_SEND;
    info.maxPerRequest = 1;
    EXPECT_EQ(Write("M", 0, QByteArray(), 1 << 30), QUORLIN_LIST_LIMIT)
        << "more points than the list holds";
    EXPECT_TRUE(QuorlinProbe::WriteList(*q).isEmpty());
}

TEST_F(DriverTest, AllBitTypesReadAtTheirOwnPointsCIncluded) {
    VarItem r = Item("C", 192, 2); // points 192 .. 223
    q->AddListReadVar(&r);
    plc.station(1).points["C"][200] = true;
    Step();
    EXPECT_EQ(Read("C", 200, 1), QByteArray(1, 1));
    EXPECT_EQ(Read("C", 192, 1), QByteArray(1, 0));
    EXPECT_EQ(Read("C", 199, 2), QByteArray::fromHex("0001"));
}

// DRC addresses count 32-bit registers while the host's count is in words: address 6 with count 4
// covers registers 6 and 7, eight bytes. Reading from address 7 with count 2 therefore returns the
// second half.
TEST_F(DriverTest, MultiStationDrcWrittenReadsBackUnchanged) {
    info.multiStation = 1;
    info.runMode = 0;
    Write("DRC", 6, QByteArray::fromHex("0102030405060708"), 4, 3);
    EXPECT_EQ(Read("DRC", 6, 4, 3), QByteArray::fromHex("0102030405060708"));
    EXPECT_EQ(Read("DRC", 7, 2, 3), QByteArray::fromHex("05060708")) << "neighbours stay apart";
    EXPECT_EQ(Read("DRC", 6, 2, 4), QByteArray(4, 0)) << "another station";
}

TEST_F(DriverTest, WritesWithoutSendingUpdateTheImageAtOnce) {
    info.runMode = 0;
    EXPECT_EQ(Write("D", 5, QByteArray::fromHex("3412"), 1), 1);
    EXPECT_EQ(Read("D", 5, 1), QByteArray::fromHex("3412"));
    EXPECT_EQ(Write("X", 3, QByteArray::fromHex("01"), 1), 1);
    EXPECT_EQ(Read("X", 3, 1), QByteArray(1, 1));
    EXPECT_EQ(Write("M", 3, QByteArray::fromHex("02"), 1), 1);
    EXPECT_EQ(Read("M", 3, 1), QByteArray(1, 0)) << "2 is OFF";
    // A single word fills the low half of the register and clears the high half.
    EXPECT_EQ(Write("DRC", 2, QByteArray::fromHex("3412"), 1), 1);
    EXPECT_EQ(Read("DRC", 2, 2), QByteArray::fromHex("34120000")) << "one word is one register";
    EXPECT_TRUE(QuorlinProbe::WriteList(*q).isEmpty());
}

using Item3 = std::tuple<int, int, QByteArray>; // address, count, data

std::vector<Item3> Queued(const QList<VarItem>& list) {
    std::vector<Item3> out;
    for (const VarItem& v : list)
        out.emplace_back(v.address, v.count, v.data);
    return out;
}

struct QueueRow {
    const char* what;
    const char* type;
    int address, count, maxPerRequest;
    QByteArray values;
    int result;
    std::vector<Item3> items;
};

// Word types advance the address by the words in a piece: 70 words at 32 start at 0, 32 and 64.
// DRC limits are rounded down to whole registers, so a limit of 3 words gives pieces of 2 words,
// yet the address advances by 1 because it counts registers. A limit of 1000 is lowered to 255,
// the largest count two hex digits can carry.
const QueueRow kQueueRows[] = {
    {"one item per point",
     "M",
     10,
     3,
     32,
     QByteArray::fromHex("010001"),
     3,
     {{10, 1, QByteArray::fromHex("01")},
      {11, 1, QByteArray::fromHex("00")},
      {12, 1, QByteArray::fromHex("01")}}},
    {"missing values are 0",
     "Y",
     0,
     3,
     32,
     QByteArray::fromHex("01"),
     3,
     {{0, 1, QByteArray::fromHex("01")}, {1, 1, QByteArray(1, 0)}, {2, 1, QByteArray(1, 0)}}},
    {"D 70 words in pieces of 32",
     "D",
     0,
     70,
     32,
     QByteArray(140, 7),
     3,
     {{0, 32, QByteArray(64, 7)}, {32, 32, QByteArray(64, 7)}, {64, 6, QByteArray(12, 7)}}},
    {"a count that fills its last piece queues no empty one",
     "D",
     0,
     64,
     32,
     QByteArray(128, 7),
     2,
     {{0, 32, QByteArray(64, 7)}, {32, 32, QByteArray(64, 7)}}},
    {"maxPerRequest 0 is taken as 1",
     "D",
     0,
     2,
     0,
     QByteArray::fromHex("01000200"),
     2,
     {{0, 1, QByteArray::fromHex("0100")}, {1, 1, QByteArray::fromHex("0200")}}},
    {"16-bit pieces are at most 255 words",
     "R",
     0,
     300,
     1000,
     QByteArray(600, 1),
     2,
     {{0, 255, QByteArray(510, 1)}, {255, 45, QByteArray(90, 1)}}},
    {"DRC pieces are whole registers",
     "DRC",
     0,
     6,
     3,
     QByteArray::fromHex("010203040506070809"
                         "0a0b0c"),
     3,
     {{0, 2, QByteArray::fromHex("01020304")},
      {1, 2, QByteArray::fromHex("05060708")},
      {2, 2, QByteArray::fromHex("090a0b0c")}}},
    {"DRC count 1 is one register, zero-extended",
     "DRC",
     5,
     1,
     64,
     QByteArray::fromHex("3412ffff"),
     1,
     {{5, 2, QByteArray::fromHex("34120000")}}},
    {"odd DRC count drops the trailing half word",
     "DRC",
     5,
     3,
     64,
     QByteArray::fromHex("0102030405060708"),
     1,
     {{5, 2, QByteArray::fromHex("01020304")}}},
    {"count 0 queues nothing", "D", 0, 0, 32, QByteArray(), 0, {}},
    {"X cannot be written", "X", 0, 1, 32, QByteArray(1, 1), 0, {}},
    {"T cannot be written", "T", 0, 1, 32, QByteArray(1, 1), 0, {}},
    {"C cannot be written", "C", 0, 1, 32, QByteArray(1, 1), 0, {}},
    {"unknown text", "d", 0, 1, 32, QByteArray(2, 1), 0, {}},
};

void PrintTo(const QueueRow& row, std::ostream* os) {
    *os << row.what;
}

class RunMode2Writes : public DriverTableTest<QueueRow> {};

// The result is the list's length after the call; the list starts empty here, so it equals the
// number of pieces.
TEST_P(RunMode2Writes, AreCutIntoItems) {
    const QueueRow& row = GetParam();
    info.maxPerRequest = row.maxPerRequest;
    EXPECT_EQ(Write(row.type, row.address, row.values, row.count), row.result) << row.what;
    EXPECT_EQ(Queued(QuorlinProbe::WriteList(*q)), row.items) << row.what;
    for (const VarItem& v : QuorlinProbe::WriteList(*q)) {
        EXPECT_EQ(v.access, 1) << row.what;
        EXPECT_EQ(v.regType, row.type) << row.what;
    }
    EXPECT_EQ(Read("D", 0, 1), QByteArray(2, 0)) << row.what << ": not stored before sending";
}

INSTANTIATE_TEST_SUITE_P(HostValues, RunMode2Writes, ::testing::ValuesIn(kQueueRows), RowName());

// hostTag and hostSubTag together identify a write call. Its pieces share the pair and one
// callback covers them, so the host sees two reports for five items. The call with count 0 takes
// no number, which is why the reports carry 1 and 2.
TEST_F(DriverTest, EachWriteCallHasItsOwnPairAndIsReportedOnce) {
    info.maxPerRequest = 2;
    EXPECT_EQ(Write("D", 0, QByteArray(), 0), 0); // queues nothing, so takes no number
    Write("D", 0, QByteArray(10, 1), 5);          // three pieces
    Write("M", 0, QByteArray(2, 1), 2);           // two pieces
    const QList<VarItem>& list = QuorlinProbe::WriteList(*q);
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].hostSubTag, list[2].hostSubTag);
    EXPECT_NE(list[2].hostSubTag, list[3].hostSubTag);
    Poll(*q, plc, 10);
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, -1, 1, QUORLIN_STATUS_DONE},
                                                    {77, -1, 2, QUORLIN_STATUS_DONE}}));
    // D 4 sits alone in the third piece (0-1, 2-3, 4), so this proves that the last piece went
    // out.
    EXPECT_EQ(plc.word(1, "D", 4), 0x0101);
    EXPECT_TRUE(plc.point(1, "M", 1));
}

TEST_F(DriverTest, WhileTheLinkIsDownWritesAreStoredAtOnce) {
    BreakLink();
    Write("D", 9, QByteArray::fromHex("3412"), 1);
    EXPECT_EQ(Read("D", 9, 1), QByteArray::fromHex("3412"));

    // A full list drops the item; its values still reach the image while the link is down.
    for (int i = QuorlinProbe::WriteList(*q).size(); i < QUORLIN_LIST_LIMIT; ++i) {
        VarItem w = Item("D", 0, 1, 1, 1);
        q->AddListWriteVar(&w);
    }
    EXPECT_EQ(Write("M", 3, QByteArray(1, 1), 1), QUORLIN_LIST_LIMIT);
    EXPECT_EQ(Read("M", 3, 1), QByteArray(1, 1));
}

// SetRegisterData against a write list that another writer has filled to `queued` records.
struct ListLimitRow {
    const char* what;
    int queued, maxPerRequest;
    const char* type;
    int count;
    int result;
    int pieces; // records of the call in the list afterwards: all or none
};

void PrintTo(const ListLimitRow& row, std::ostream* os) {
    *os << row.what;
}

class WriteListLimit : public DriverTest, public ::testing::WithParamInterface<ListLimitRow> {};

// Fills the list first, makes one call and then checks list, callbacks, PLC and numbering against
// the same yes-or-no outcome. A call is accepted only if the list stays below the limit with all
// its pieces in it: 1019 + 4 = 1023 passes, 1020 + 4 = 1024 is refused.
TEST_P(WriteListLimit, ACallIsQueuedWholeOrNotAtAll) {
    const ListLimitRow& row = GetParam();
    info.maxPerRequest = row.maxPerRequest;
    for (int i = 0; i < row.queued; ++i) {
        VarItem w = Item("R", 500, 1, 1, 1);
        // A tag other than -1, the one SetRegisterData's items carry, keeps the filler apart in
        // the counts and callbacks below.
        w.hostTag = 3;
        w.hostSubTag = i;
        // A word item needs two data bytes, or no complete frame can be built from it.
        w.data = QByteArray(2, 0);
        q->AddListWriteVar(&w);
    }
    const bool bits = std::strcmp(row.type, "M") == 0;
    EXPECT_EQ(Write(row.type, 0, QByteArray(2 * row.count, 0x11), row.count), row.result);

    int mine = 0;
    for (const VarItem& v : QuorlinProbe::WriteList(*q))
        mine += v.hostTag == -1;
    EXPECT_EQ(mine, row.pieces);
    // AddListWriteVar fills the list right up to the limit, one record further than
    // SetRegisterData goes; min covers the row that asks for that many.
    EXPECT_EQ(QuorlinProbe::WriteList(*q).size(),
              std::min(int(QUORLIN_LIST_LIMIT), row.queued) + row.pieces);

    Poll(*q, plc, 2100);
    std::vector<Callback> reports;
    for (const Callback& c : CallbackLog())
        if (c.hostTag == -1) reports.push_back(c);
    const bool queued = row.pieces > 0;
    const std::vector<Callback> once{{77, -1, 1, 1}};
    EXPECT_EQ(reports, queued ? once : std::vector<Callback>());
    // Not one piece of a refused call reaches the PLC, the last piece of an accepted one does.
    const int last = std::min(row.count, 10000) - 1;
    if (bits) {
        EXPECT_EQ(plc.point(1, "M", 0), queued);
        EXPECT_EQ(plc.point(1, "M", last), queued);
    } else if (std::strcmp(row.type, "DRC") == 0) {
        EXPECT_EQ(plc.station(1).drc[0], queued ? 0x11111111u : 0u);
        // last is a word index and two words make one register: for count 4, last is 3 and the
        // register is 1.
        EXPECT_EQ(plc.station(1).drc[last / 2], queued ? 0x11111111u : 0u);
    } else {
        EXPECT_EQ(plc.word(1, row.type, 0), queued ? 0x1111 : 0);
        EXPECT_EQ(plc.word(1, row.type, last), queued ? 0x1111 : 0);
    }
    // A refused call uses up no pair: the next call gets the number it would have had.
    EXPECT_GT(Write("D", 9000, QByteArray(2, 1), 1), 0);
    EXPECT_EQ(QuorlinProbe::WriteList(*q).last().hostSubTag, queued ? 2 : 1);
}

// D 70 at 32 words makes three pieces and DRC 4 at 2 words makes two, so these rows sit on both
// sides of the same border: 1020 + 3 passes, 1021 + 3 and 1022 + 2 do not.
INSTANTIATE_TEST_SUITE_P(
    Rows, WriteListLimit,
    ::testing::Values(
        ListLimitRow{"into_an_empty_list", 0, 1, "D", 4, 4, 4},
        ListLimitRow{"one_piece_per_word_to_1023", 1019, 1, "D", 4, 1023, 4},
        ListLimitRow{"one_piece_per_word_would_reach_1024", 1020, 1, "D", 4, QUORLIN_LIST_LIMIT, 0},
        ListLimitRow{"four_pieces_with_1022_queued", 1022, 1, "D", 4, QUORLIN_LIST_LIMIT, 0},
        ListLimitRow{"last_free_place_for_one_piece", 1022, 1, "D", 1, 1023, 1},
        ListLimitRow{"one_piece_would_reach_1024", 1023, 1, "D", 1, QUORLIN_LIST_LIMIT, 0},
        ListLimitRow{"full_list", QUORLIN_LIST_LIMIT, 1, "D", 1, QUORLIN_LIST_LIMIT, 0},
        ListLimitRow{"larger_pieces_to_1023", 1020, 32, "D", 70, 1023, 3},
        ListLimitRow{"larger_pieces_one_too_many", 1021, 32, "D", 70, QUORLIN_LIST_LIMIT, 0},
        ListLimitRow{"drc_registers_one_too_many", 1022, 2, "DRC", 4, QUORLIN_LIST_LIMIT, 0},
        ListLimitRow{"points_that_do_not_fit", 1000, 32, "M", 100, QUORLIN_LIST_LIMIT, 0},
        ListLimitRow{"more_pieces_than_the_list_ever_holds", 0, 1, "D", 2000, QUORLIN_LIST_LIMIT,
                     0}),
    [](const ::testing::TestParamInfo<ListLimitRow>& info) {
        // GoogleTest builds the test name from this, so what may hold only letters, digits and
        // underscores and must differ between rows.
        return std::string(info.param.what);
    });

TEST_F(DriverTest, MultiStationWritesGoToTheirStation) {
    info.multiStation = 1;
    Write("D", 4, QByteArray::fromHex("3412"), 1, 7);
    EXPECT_EQ(QuorlinProbe::WriteList(*q).first().station, 7);
    Poll(*q, plc, 1);
    EXPECT_EQ(plc.word(7, "D", 4), 0x1234);
    // The acknowledged write is now in the image of station 7 and its item has left the list, so
    // first() below is the next write.
    EXPECT_EQ(Read("D", 4, 1, 7), QByteArray::fromHex("3412"));
    info.multiStation = 0;
    Write("D", 4, QByteArray::fromHex("3412"), 1, 7);
    EXPECT_EQ(QuorlinProbe::WriteList(*q).first().station, 1) << "single-station uses stationNo";
}

} // namespace
