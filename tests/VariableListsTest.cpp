// Set-up entry points and the three variable lists.
#include "support/DriverFixture.h"
#include "support/QuorlinProbe.h"

#include <cstring>

namespace {

using Piece = std::pair<int, int>; // address, count

// Keeps only address and count, so a whole cut can be compared with one expected vector. Tests
// that depend on the station look at the list itself.
std::vector<Piece> Pieces(const QList<VarItem>& list) {
    std::vector<Piece> out;
    for (const VarItem& v : list)
        out.push_back({v.address, v.count});
    return out;
}

TEST(SetUp, SetComInfoZeroesItsTwoFieldsAndNothingElse) {
    Quorlin q;
    ComInfo info = TestComInfo();
    // Non-zero values first, so that a zero afterwards can only come from SetComInfo.
    info.zeroedField1 = 5;
    info.zeroedField2 = 6;
    info.retryCount = 3;
    info.scanDone = 1;
    ComInfo before = info;
    q.SetComInfo(&info);
    EXPECT_EQ(info.zeroedField1, 0);
    EXPECT_EQ(info.zeroedField2, 0);
    // The snapshot gets the two expected zeros, so the byte comparison covers the remaining
    // fields, among them retryCount 3 and scanDone 1.
    before.zeroedField1 = before.zeroedField2 = 0;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(QuorlinProbe::CommMode(q), 100);
    q.FlashLocalRegister(1, 2, 3);
    EXPECT_EQ(QuorlinProbe::LocalRegArgs(q)[2], 3);
}

TEST(SetUp, EntryPointsBeforeSetComInfoDoNothing) {
    Quorlin q;
    // A valid item, so the 0 from its AddListOnceReadVar comes from the missing set-up and not
    // from the argument.
    VarItem item = Item("D", 0, 1);
    EXPECT_EQ(q.ComCommunication(), nullptr);
    QByteArray reply("x");
    EXPECT_EQ(q.DataCom(&reply), QUORLIN_RETRYING);
    EXPECT_EQ(q.AddListOnceReadVar(&item), 0);
    QList<VarSpec> specs;
    EXPECT_EQ(q.ReCreatReadVarList(specs), 0);
    QString type("D");
    EXPECT_EQ(q.GetRegisterData(&type, 0, 1, &reply, 1), 0);
    EXPECT_EQ(q.SetRegisterData(&type, 0, 1, &reply, 1), 0);
    EXPECT_EQ(q.AddListWriteVar(nullptr), 0);
    EXPECT_EQ(q.AddListReadVar(nullptr), 0);
    EXPECT_EQ(q.AddListOnceReadVar(nullptr), 0);
}

TEST_F(DriverTest, SecondCallbackReplacesTheFirst) {
    // Static, because a lambda has to be without captures to convert to a plain function pointer.
    static int firstCalls = 0;
    q->RegistCallBackFuncIntf([](int, int, int, int) { ++firstCalls; }, 1);
    q->RegistCallBackFuncIntf(&RecordCallback, 2);
    VarItem w = Item("D", 0, 1, 1, 1);
    w.data = QByteArray(2, 0);
    q->AddListWriteVar(&w);
    EXPECT_EQ(Step(), QUORLIN_ACCEPTED);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(CallbackLog().size(), 1u);
}

TEST_F(DriverTest, WriteListHoldsAtMost1024) {
    VarItem w = Item("D", 0, 1, 1, 1);
    // Stops one short of the limit: the first checked add fills the list and the second is
    // refused, yet both return the same size. Equal writes are all kept, unlike pending once
    // reads.
    for (int i = 0; i < QUORLIN_LIST_LIMIT - 1; ++i)
        q->AddListWriteVar(&w);
    EXPECT_EQ(q->AddListWriteVar(&w), QUORLIN_LIST_LIMIT);
    EXPECT_EQ(q->AddListWriteVar(&w), QUORLIN_LIST_LIMIT);
    EXPECT_EQ(QuorlinProbe::WriteList(*q).size(), QUORLIN_LIST_LIMIT);
}

TEST_F(DriverTest, ReadListTakesCopiesUnchanged) {
    VarItem v = Item("X", 13, 20, 9);
    EXPECT_EQ(q->AddListReadVar(&v), 1);
    // A change after the add must not reach the list. Address 13 and station 9 also stay as given,
    // where a once read would be normalised.
    v.address = 99;
    EXPECT_EQ(QuorlinProbe::ReadList(*q).first().address, 13);
    EXPECT_EQ(QuorlinProbe::ReadList(*q).first().station, 9);
}

// One request with the pieces it must leave in the list, in order; no pieces means that nothing is
// added.
struct OnceRow {
    const char* what;
    const char* type;
    int address, count, maxPerRequest;
    std::vector<Piece> pieces;
};

// Bit rows count in groups of eight: the start goes down to a multiple of 8 and the count becomes
// (offset + count) / 8 + 1. X 13 x20 has offset 5, so 25 / 8 + 1 = 4 groups from 8. Each group
// moves the next piece's address by 8, so 129 groups of M start at 0, 512 and 1024.
const OnceRow kOnceRows[] = {
    {"D 100 x130 in pieces of 64", "D", 100, 130, 64, {{100, 64}, {164, 64}, {228, 2}}},
    {"X 13 x20 in groups", "X", 13, 20, 64, {{8, 4}}},
    {"a run ending on a group boundary gets one more", "X", 0, 8, 64, {{0, 2}}},
    {"M 0 x1024 is 129 groups", "M", 0, 1024, 64, {{0, 64}, {512, 64}, {1024, 1}}},
    {"bit count 0 is still one group", "Y", 5, 0, 64, {{0, 1}}},
    {"word count 0 adds nothing", "D", 5, 0, 64, {}},
    {"negative word count adds nothing", "D", 5, -3, 64, {}},
    {"T is cut at 14 groups, what a 44 frame can carry",
     "T",
     0,
     300,
     64,
     {{0, 14}, {112, 14}, {224, 10}}},
    {"DRC at 127 registers", "DRC", 0, 200, 200, {{0, 127}, {127, 73}}},
    {"maxPerRequest 0 is taken as 1", "D", 0, 3, 0, {{0, 1}, {1, 1}, {2, 1}}},
    {"negative maxPerRequest is taken as 1", "R", 7, 2, -5, {{7, 1}, {8, 1}}},
    {"unknown types keep their size and are cut by the limit",
     "Q",
     3,
     5,
     2,
     {{3, 2}, {5, 2}, {7, 1}}},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const OnceRow& row, std::ostream* os) {
    *os << row.what;
}

class OnceReads : public DriverTableTest<OnceRow> {};

TEST_P(OnceReads, AreNormalisedAndCut) {
    const OnceRow& row = GetParam();
    // Set before the add, because the cutting happens inside that call: the pieces are read back
    // without a Step.
    info.maxPerRequest = row.maxPerRequest;
    VarItem v = Item(row.type, row.address, row.count);
    q->AddListOnceReadVar(&v);
    EXPECT_EQ(Pieces(QuorlinProbe::OnceReadList(*q)), row.pieces) << row.what;
    // The add works on the caller's record, which ends as the last piece, (228, 2) for D 100 x130.
    // The guard is needed because back() on an empty vector is undefined.
    if (!row.pieces.empty()) {
        EXPECT_EQ(Piece(v.address, v.count), row.pieces.back()) << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P(VariableLists, OnceReads, ::testing::ValuesIn(kOnceRows), RowName());

TEST_F(DriverTest, PendingPiecesAreNotAddedTwice) {
    VarItem first = Item("D", 100, 130);
    // Copied before the first add, which changes its record; a later copy would ask for the last
    // piece only.
    VarItem again = first;
    q->AddListOnceReadVar(&first);
    EXPECT_EQ(q->AddListOnceReadVar(&again), 3) << "a fresh copy of the same request adds nothing";
    VarItem other = Item("D", 100, 130);
    other.hostSubTag = 4;
    EXPECT_EQ(q->AddListOnceReadVar(&other), 6) << "another hostSubTag is another request";
}

TEST_F(DriverTest, OnlyThePendingPiecesAreLeftOut) {
    VarItem head = Item("D", 100, 64), longer = Item("D", 100, 130);
    q->AddListOnceReadVar(&head);
    // The first piece, (100, 64), is already pending, so two of the three are added: 1 + 2 = 3.
    EXPECT_EQ(q->AddListOnceReadVar(&longer), 3);
    EXPECT_EQ(Pieces(QuorlinProbe::OnceReadList(*q)),
              (std::vector<Piece>{{100, 64}, {164, 64}, {228, 2}}));
}

TEST_F(DriverTest, TheSameOnceReadOnAnotherStationIsAnotherRequest) {
    // Without this both records would get stationNo as their station, and the second would count
    // as a duplicate.
    info.multiStation = 1;
    VarItem two = Item("D", 100, 1, 2), three = Item("D", 100, 1, 3);
    q->AddListOnceReadVar(&two);
    EXPECT_EQ(q->AddListOnceReadVar(&three), 2);
}

TEST_F(DriverTest, ABitRecordAddedTwiceIsNormalisedTwice) {
    VarItem bits = Item("X", 13, 20);
    q->AddListOnceReadVar(&bits); // now (8, 4)
    // Offset 0 and count 4 give 4 / 8 + 1 = 1 group. (8, 1) differs from the pending (8, 4), so it
    // is added; repeating a request takes a fresh record.
    q->AddListOnceReadVar(&bits); // normalised again: (8, 1)
    EXPECT_EQ(Pieces(QuorlinProbe::OnceReadList(*q)), (std::vector<Piece>{{8, 4}, {8, 1}}));
}

TEST_F(DriverTest, OnceReadStationAndLimits) {
    VarItem v = Item("D", 0, 1, 9);
    q->AddListOnceReadVar(&v);
    EXPECT_EQ(QuorlinProbe::OnceReadList(*q).last().station, 1) << "single-station uses stationNo";
    // Takes effect on the next add, with no new SetComInfo call in between.
    info.multiStation = 1;
    VarItem w = Item("D", 1, 1, 9);
    q->AddListOnceReadVar(&w);
    EXPECT_EQ(QuorlinProbe::OnceReadList(*q).last().station, 9);

    // Two pieces are pending by now, so the 0 means a refusal and is not the list's size.
    VarItem negative = Item("D", -1, 1);
    EXPECT_EQ(q->AddListOnceReadVar(&negative), 0);
    EXPECT_EQ(negative.address, -1) << "a negative address changes nothing";
}

TEST_F(DriverTest, OnceReadsStopAtAFullList) {
    // One register per piece turns 5000 registers into 5000 pieces, far more than the list holds.
    info.maxPerRequest = 1;
    VarItem many = Item("D", 0, 5000);
    EXPECT_EQ(q->AddListOnceReadVar(&many), QUORLIN_LIST_LIMIT);
    EXPECT_EQ(Piece(many.address, many.count), Piece(4999, 1))
        << "the record ends as the last piece";
    // At one register per piece this would be over a billion passes, so the test ends in
    // reasonable time only if a full list stops the loop.
    VarItem huge = Item("D", 0, 1 << 30);
    EXPECT_EQ(q->AddListOnceReadVar(&huge), QUORLIN_LIST_LIMIT)
        << "a full list ends the cutting at once";
}

} // namespace
