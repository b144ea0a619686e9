// Reply parsing and stored writes, on the image alone.
#include "image/RegisterImage.h"
#include "protocol/ReadRequests.h"
#include "support/ScriptedPlc.h"

#include <gtest/gtest.h>

using namespace quorlin;

namespace {

// Checks how replies and host writes are stored in the register image, without a driver or
// scheduler. A case builds a request head, passes it with a reply text to ParseResponse, or passes
// a write item to StoreWriteValues, and then reads the values back through HostRead. The multi
// flag selects between two separate stores: one fixed set of areas shared by all stations, or
// records keyed by station, type and address. Reading with the other flag therefore does not show
// a value, and many cases run once per flag on a fresh image.
FrameItem Request(const VarItem& item) {
    FrameItem f{};
    EXPECT_TRUE(BuildReadRequest(item, f));
    return f;
}

QByteArray HostRead(RegisterImage& image, const char* type, int address, int count, bool multi,
                    int station = 1) {
    // The result holds one byte per point for bit types and two bytes per word otherwise, low byte
    // first; DRC counts words here, two per register.
    QByteArray out;
    image.GetRegisterData(QString::fromLatin1(type), address, station, out, count, multi);
    return out;
}

// The request and the range read back are separate, so a case can also look at points beside the
// block it asked for.
struct ParseRow {
    const char* what;
    VarItem item;
    const char* reply;
    const char* type;
    int address, count; // what is read back
    QByteArray expected;
};

TEST(ResponseParsing, RepliesLandOnThePointsAndRegistersTheyCarry) {
    // The data begins at the seventh character, after the start byte, station, command and one
    // digit. Word replies carry hex, high digit first: 0001E240 for a DRC register reads back as
    // 40 e2 01 00. T and C replies carry one character per point, and just '1' means on. XX stands
    // where the checksum goes, since ParseResponse does not judge it.
    const ParseRow rows[] = {
        {"D 100 x2", Item("D", 100, 2), "·014601234ABCDD1·", "D", 100, 2,
         QByteArray::fromHex("3412cdab")},
        {"lower-case digits", Item("D", 7, 1), "·01460abcdXX·", "D", 7, 1,
         QByteArray::fromHex("cdab")},
        {"X 0 one word", Item("X", 0, 1), "·014600001BE·", "X", 0, 3,
         QByteArray::fromHex("010000")},
        {"a block at X8 shows X8 at X8", Item("X", 8, 1), "·014600001XX·", "X", 0, 9,
         QByteArray::fromHex("000000000000000001")},
        {"T 0 x16 points", Item("T", 0, 1), "·014401000000000000001FD·", "T", 0, 16,
         QByteArray::fromHex("01000000000000000000000000000001")},
        {"a 2 in a point reply is off, not its neighbour", Item("T", 0, 1),
         "·014402000000000000000XX·", "T", 0, 2, QByteArray::fromHex("0000")},
        {"C block at 200", Item("C", 200, 1), "·014401000000000000000XX·", "C", 200, 1,
         QByteArray::fromHex("01")},
        {"DRC 0 is one register", Item("DRC", 0, 1), "·014600001E240XX·", "DRC", 0, 2,
         QByteArray::fromHex("40e20100")},
    };
    for (const bool multi : {false, true}) {
        for (const ParseRow& row : rows) {
            // A fresh image per case, so that no value left by an earlier row can satisfy a later
            // one.
            RegisterImage image;
            const FrameItem head = Request(row.item);
            image.ParseResponse(head, Dots(row.reply), multi);
            EXPECT_EQ(HostRead(image, row.type, row.address, row.count, multi).toHex(),
                      row.expected.toHex())
                << row.what << (multi ? " (multi-station)" : "");
        }
    }
}

TEST(ResponseParsing, MultiStationKeepsStationsApartAndSingleStationDoesNot) {
    RegisterImage image;
    image.ParseResponse(Request(Item("D", 0, 1, 2)), Dots("·024601111XX·"), true);
    image.ParseResponse(Request(Item("D", 0, 1, 3)), Dots("·034602222XX·"), true);
    EXPECT_EQ(HostRead(image, "D", 0, 1, true, 2), QByteArray::fromHex("1111"));
    EXPECT_EQ(HostRead(image, "D", 0, 1, true, 3), QByteArray::fromHex("2222"));
    // The two replies above went to station records, so the fixed areas still hold zero.
    EXPECT_EQ(HostRead(image, "D", 0, 1, false), QByteArray::fromHex("0000"));
    image.ParseResponse(Request(Item("D", 0, 1, 2)), Dots("·024601111XX·"), false);
    image.ParseResponse(Request(Item("D", 0, 1, 3)), Dots("·034602222XX·"), false);
    EXPECT_EQ(HostRead(image, "D", 0, 1, false), QByteArray::fromHex("2222"))
        << "one PLC: every reply lands in the one set of areas";
}

TEST(ResponseParsing, MultiStationDrcRegisterIsTwoHalves) {
    RegisterImage image;
    image.ParseResponse(Request(Item("DRC", 3, 1, 4)), Dots("·04460AABBCCDDXX·"), true);
    // DRC register 3 occupies keys 6 and 7, twice its index and the one after. The low half CCDD
    // goes to the even key, low byte first.
    EXPECT_EQ(image.FindOrCreate(4, RegType::DRC, 6).value.left(2), QByteArray::fromHex("ddcc"));
    EXPECT_EQ(image.FindOrCreate(4, RegType::DRC, 7).value.left(2), QByteArray::fromHex("bbaa"));
}

// The builders send none of the blocks below that start outside the areas; the image holds
// against them all the same, as it must against any record it is handed.
TEST(ResponseParsing, NothingOutsideTheAreasIsTouched) {
    // One image takes the whole table in both operations, so a stray store by any row is still
    // there when the neighbouring areas are checked.
    RegisterImage image;
    const struct {
        VarItem item;
        // Characters of reply data: 4 per word, 8 per DRC register and 16 per T group, so 14
        // groups give 224.
        int dataLength;
    } rows[] = {{Item("D", 9999, 4), 16}, {Item("X", 19992, 254), 1016},
                {Item("DRC", 54, 5), 40}, {Item("DRC", -1, 2), 16},
                {Item("R", -3, 4), 16},   {Item("T", 19990, 14), 224}};
    for (const auto& row : rows) {
        for (const bool multi : {false, true}) {
            FrameItem head{};
            // The head is filled by hand because the request builder is not meant to produce these
            // blocks.
            head.source = row.item;
            head.replyDataOffset = 6;
            head.replyDataLength = row.dataLength;
            // The fill makes each stored value nonzero: '1' switches a T point on, and F sets the
            // bits of a hex digit.
            const char fill = row.item.regType == "T" ? '1' : 'F';
            QByteArray reply = Dots("·01460") + QByteArray(head.replyDataLength, fill) + "XX";
            reply.append('\x03');
            image.ParseResponse(head, reply, multi);
        }
    }
    // A block that runs off the end still stores its part inside the area, here the first of four
    // registers.
    EXPECT_EQ(HostRead(image, "D", 9999, 1, false), QByteArray::fromHex("ffff"));
    EXPECT_EQ(HostRead(image, "DRC", 55, 2, false), QByteArray::fromHex("ffffffff"));
    EXPECT_EQ(HostRead(image, "DRC", 0, 2, false), QByteArray::fromHex("00000000"))
        << "a DRC reply from a negative index stores nothing";
    // Unlike the DRC block, a word block from a negative address keeps its inside part: R -3 x4
    // ends at R0.
    EXPECT_EQ(HostRead(image, "R", 0, 1, false), QByteArray::fromHex("ffff"));
    EXPECT_EQ(HostRead(image, "T", 19999, 1, true), QByteArray::fromHex("01"));

    // The areas lie side by side, so a store past one end would land in the neighbouring area.
    const struct {
        const char* what;
        const char* type;
        int address, count;
        QByteArray expected;
    } neighbours[] = {
        {"X beyond 19999: the start of Y", "Y", 0, 32, QByteArray(32, 0)},
        {"T beyond 19999: the start of C", "C", 0, 32, QByteArray(32, 0)},
        {"R below 0: the end of C", "C", 19952, 48, QByteArray(48, 0)},
        {"D beyond 9999: the start of TR", "TR", 0, 4, QByteArray(8, 0)},
        {"DRC below 0: the end of F", "F", 9998, 2, QByteArray(4, 0)},
    };
    // The ranges match the overrun. Three registers below R0 are 48 points, so C 19952 to 19999
    // are read; three registers past D9999 would be TR0 to TR2, and one DRC register below 0 would
    // be F9998 and F9999.
    for (const auto& n : neighbours) {
        EXPECT_EQ(HostRead(image, n.type, n.address, n.count, false).toHex(), n.expected.toHex())
            << n.what;
    }
    // Multi-station keys have no neighbours, but none may lie outside its type's area.
    for (const auto& r : image.stationValues()) {
        // DRC records are keyed by halves, so their limit is twice the number of registers.
        const RegType t = RegTypeFromText(r->regType);
        const int size = IsBitType(t)        ? kBitPoints
                         : t == RegType::DRC ? 2 * kDrcRegisters
                                             : kWordRegisters;
        EXPECT_TRUE(r->address >= 0 && r->address < size)
            << "multi-station record " << r->regType.toStdString() << r->address;
    }
}

TEST(ResponseParsing, GroupsCutShortByTheReplyAreSkipped) {
    RegisterImage image;
    FrameItem head = Request(Item("D", 0, 2));
    // The reply ends after two of the four digits of the second register. The first register is
    // stored and the second keeps its zero.
    image.ParseResponse(head, Dots("·014601234AB"), false);
    EXPECT_EQ(HostRead(image, "D", 0, 2, false), QByteArray::fromHex("34120000"));
}

struct StoreRow {
    const char* what;
    VarItem item;
    QByteArray data;
    const char* type;
    int address, count;
    QByteArray expected;
};

TEST(StoreWriteValues, BothOperationsStoreWhatTheHostReadsBack) {
    // Each item of a range is checked on its own: D 9999 x2 stores the first word and drops the
    // second. R -1 would lie on the last 16 C points, and the word after D9999 on TR0, if the
    // address were not checked. DRC counts are in words, so 6 x4 is registers 6 and 7. Type texts
    // are case-sensitive, so d stores nothing.
    const StoreRow rows[] = {
        {"D 5", Item("D", 5, 1), QByteArray::fromHex("3412"), "D", 5, 1,
         QByteArray::fromHex("3412")},
        {"X 3", Item("X", 3, 1), QByteArray::fromHex("01"), "X", 3, 1, QByteArray::fromHex("01")},
        {"value 2 is off", Item("M", 13, 2), QByteArray::fromHex("0201"), "M", 13, 2,
         QByteArray::fromHex("0001")},
        {"DRC 2 words", Item("DRC", 3, 2), QByteArray::fromHex("78563412"), "DRC", 3, 2,
         QByteArray::fromHex("78563412")},
        {"neighbouring DRC registers stay apart", Item("DRC", 6, 4),
         QByteArray::fromHex("0102030405060708"), "DRC", 6, 4,
         QByteArray::fromHex("0102030405060708")},
        {"D 7 x2", Item("D", 7, 2), QByteArray::fromHex("01000200"), "D", 7, 2,
         QByteArray::fromHex("01000200")},
        {"unknown text d", Item("d", 7, 1), QByteArray::fromHex("0100"), "D", 7, 1,
         QByteArray::fromHex("0000")},
        {"beyond the area", Item("D", 9999, 2), QByteArray::fromHex("01000200"), "D", 9999, 1,
         QByteArray::fromHex("0100")},
        {"beyond the area, the neighbouring area untouched", Item("D", 9999, 2),
         QByteArray::fromHex("01000200"), "TR", 0, 1, QByteArray::fromHex("0000")},
        {"below the area, the neighbouring area untouched", Item("R", -1, 2),
         QByteArray::fromHex("01000200"), "C", 19984, 16, QByteArray(16, 0)},
        {"DRC 55, the last register", Item("DRC", 55, 2), QByteArray::fromHex("78563412"), "DRC",
         55, 2, QByteArray::fromHex("78563412")},
    };
    for (const bool multi : {false, true}) {
        // A copy of the row, because the data is put into its item below.
        for (StoreRow row : rows) {
            RegisterImage image;
            row.item.data = row.data;
            image.StoreWriteValues(row.item, multi);
            EXPECT_EQ(HostRead(image, row.type, row.address, row.count, multi).toHex(),
                      row.expected.toHex())
                << row.what << (multi ? " (multi-station)" : "");
        }
    }
}

// The two operations differ for half a register: the fixed area takes whole 32-bit registers,
// whereas station records are kept per word. The count decides, not the four bytes supplied.
TEST(StoreWriteValues, ADrcItemOfOneWord) {
    VarItem item = Item("DRC", 3, 1);
    item.data = QByteArray::fromHex("78563412");
    RegisterImage single, multi;
    single.StoreWriteValues(item, false);
    multi.StoreWriteValues(item, true);
    EXPECT_EQ(HostRead(single, "DRC", 3, 2, false), QByteArray(4, 0)) << "no whole register";
    EXPECT_EQ(HostRead(multi, "DRC", 3, 2, true), QByteArray::fromHex("78560000"))
        << "multi-station stores the one counted word, the low half";
}

TEST(StoreWriteValues, MultiStationRecordsAndTheirKeys) {
    RegisterImage image;
    VarItem m = Item("M", 13, 1, 3);
    m.data = QByteArray(1, 1);
    image.StoreWriteValues(m, true);
    ASSERT_EQ(image.stationValues().size(), 1u);
    const StationValue& r = *image.stationValues()[0];
    EXPECT_EQ(r.station, 3);
    EXPECT_EQ(r.regType, "M");
    // Bit records start at a multiple of 8: M13 belongs to the record at 8 and is its bit 5, hence
    // 0x20.
    EXPECT_EQ(r.address, 8);
    EXPECT_EQ(quint8(r.value.at(0)), 0x20);
    m.station = 4;
    image.StoreWriteValues(m, true);
    EXPECT_EQ(image.stationValues().size(), 2u) << "another station, another record";

    VarItem drc = Item("DRC", 6, 2, 3);
    drc.data = QByteArray::fromHex("01020304");
    image.StoreWriteValues(drc, true);
    // Register 6 is split over keys 12 and 13, one word of the data each.
    EXPECT_EQ(image.FindOrCreate(3, RegType::DRC, 12).value.left(2), QByteArray::fromHex("0102"));
    EXPECT_EQ(image.FindOrCreate(3, RegType::DRC, 13).value.left(2), QByteArray::fromHex("0304"));

    VarItem y = Item("Y", 0, 1, 3);
    y.data = QByteArray(1, 1);
    image.StoreWriteValues(y, true);
    EXPECT_EQ(HostRead(image, "Y", 0, 1, true, 3), QByteArray(1, 1));
    EXPECT_EQ(HostRead(image, "X", 256, 1, true, 3), QByteArray(1, 0))
        << "a key of one type is no key of another";
}

TEST(RegisterImage, FreshImageReadsZeroAndMultiStationReadsLeaveRecords) {
    RegisterImage image;
    EXPECT_EQ(HostRead(image, "D", 0, 2, false), QByteArray(4, 0));
    EXPECT_EQ(HostRead(image, "M", 13, 1, true, 3), QByteArray(1, 0));
    // The read alone created this record, with zeros in it; the assertion guards the indexing
    // below.
    ASSERT_EQ(image.stationValues().size(), 1u);
    EXPECT_EQ(image.stationValues()[0]->address, 8);
    EXPECT_EQ(image.stationValues()[0]->value, QByteArray(4, 0));
    EXPECT_EQ(HostRead(image, "D", 0, 1, true, 3), QByteArray(2, 0));
    EXPECT_EQ(HostRead(image, "R", 0, 1, true, 3), QByteArray(2, 0));
    EXPECT_EQ(image.stationValues().size(), 3u) << "D and R are distinct keys";
    // Compares addresses: FindOrCreate has to return the record the D read created, second after
    // M, and not a new one.
    EXPECT_EQ(&image.FindOrCreate(3, RegType::D, 0), image.stationValues()[1].get());
}

TEST(RegisterImage, AreaLayout) {
    RegisterImage image;
    image.SetPoint(RegType::M, 16, true);
    // A word holds 16 points, so M16 is the first point of the second word.
    EXPECT_EQ(image.BitWord(RegType::M, 1), 1) << "M16 is bit 0 of word 1";
    VarItem w = Item("X", 5, 1);
    w.data = QByteArray(1, 1);
    image.StoreWriteValues(w, false);
    HostRead(image, "X", 5, 1, true); // multi-station reads do not see single-station values
    EXPECT_EQ(HostRead(image, "X", 5, 1, false), QByteArray(1, 1));
    EXPECT_EQ(HostRead(image, "X", 5, 1, true), QByteArray(1, 0));
}

} // namespace
