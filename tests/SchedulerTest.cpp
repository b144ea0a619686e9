// The scheduler (ComCommunication) and reply handling (DataCom), driven against the scripted
// PLC.
#include "support/DriverFixture.h"
#include "support/QuorlinProbe.h"

namespace {

using Fault = ScriptedPlc::Fault;

// Runs the driver turn by turn: items go into the write, one-shot and cyclic lists,
// ComCommunication picks one and returns its frame, and DataCom judges the reply. The tests check
// which list is served, when a failed frame is retried or given up, what the host callback
// reports, when a scan counts as done and when values reach the image. The last part feeds in
// records whose address, station or count does not fit a frame. A frame stays outstanding until
// DataCom accepts it or gives it up, so each turn is one request followed by one reply.
VarItem WriteItem(const char* type, int address, int hostTag = 0, int hostSubTag = 0) {
    VarItem w = Item(type, address, 1, 1, 1);
    w.data = QByteArray::fromHex("3412");
    w.hostTag = hostTag;
    w.hostSubTag = hostSubTag;
    return w;
}

class SchedulerTest : public DriverTest {};

// 'W', 'O' or 'R' for the list that fed the frame, '-' for a turn without a frame.
std::string ServiceOrder(Quorlin& q, ScriptedPlc& plc, int turns) {
    std::string order;
    for (int i = 0; i < turns; ++i) {
        FrameItem* f = q.ComCommunication();
        if (!f) {
            order += '-';
            continue;
        }
        // The mode is read while the frame is outstanding: 1 for the write list, 2 for the
        // one-shot list, anything else taken as a cyclic read.
        order += QuorlinProbe::CommMode(q) == 1 ? 'W' : QuorlinProbe::CommMode(q) == 2 ? 'O' : 'R';
        QByteArray r = plc.answer(f->frame);
        q.DataCom(&r);
    }
    return order;
}

TEST_F(SchedulerTest, NothingToSendReturnsNullAndSetsScanDone) {
    EXPECT_EQ(q->ComCommunication(), nullptr);
    EXPECT_EQ(info.scanDone, 1);
    EXPECT_EQ(QuorlinProbe::CommMode(*q), 100);
    QByteArray r;
    // With no frame outstanding this result does not mean a failure, so the retry count stays at
    // 0.
    EXPECT_EQ(q->DataCom(&r), QUORLIN_RETRYING) << "nothing outstanding: nothing to judge";
    EXPECT_EQ(info.retryCount, 0);
}

TEST_F(SchedulerTest, WritesComeFirstFiveTurnsInARow) {
    for (int i = 0; i < 6; ++i) {
        VarItem w = WriteItem("D", i, 0, i);
        q->AddListWriteVar(&w);
    }
    for (int i = 0; i < 3; ++i) {
        VarItem r = Item("D", 100 + i, 1);
        q->AddListReadVar(&r);
    }
    std::string order;
    for (int i = 0; i < 10; ++i) {
        order += ServiceOrder(*q, plc, 1);
        if (order.back() == 'R') {
            EXPECT_EQ(QuorlinProbe::WriteTurns(*q), 0);
        }
    }
    // After five writes a cyclic read gets its turn and sets the write counter back to 0. The
    // sixth write then goes first again, and the reads take the remaining turns.
    EXPECT_EQ(order, "WWWWWRWRRR");
}

TEST_F(SchedulerTest, FiveWritesThenATurnWithoutFrame) {
    for (int i = 0; i < 7; ++i) {
        VarItem w = WriteItem("D", i, 0, i);
        q->AddListWriteVar(&w);
    }
    EXPECT_EQ(ServiceOrder(*q, plc, 5), "WWWWW");
    // Cleared by hand, because the finished writes may have set it and the next turn has to be
    // seen setting it itself.
    info.scanDone = 0;
    // Two writes are still queued, but the five write turns are used up and there is nothing to
    // read. This empty turn also restores the write turns, so a sixth write goes out next.
    EXPECT_EQ(q->ComCommunication(), nullptr);
    EXPECT_EQ(info.scanDone, 1);
    EXPECT_EQ(ServiceOrder(*q, plc, 1), "W");
}

TEST_F(SchedulerTest, OnceReadsAfterWritesAndTurnCountersResetOnlyByCyclicTurns) {
    for (int i = 0; i < 3; ++i) {
        VarItem w = WriteItem("D", i, 0, i);
        q->AddListWriteVar(&w);
    }
    for (int i = 0; i < 7; ++i) {
        VarItem o = Item("D", 10 * i, 1);
        o.hostSubTag = i;
        q->AddListOnceReadVar(&o);
    }
    VarItem r = Item("D", 500, 1);
    q->AddListReadVar(&r);
    // This uses three of the five write turns and two of the five one-shot turns; no cyclic read
    // has come yet to restore them.
    EXPECT_EQ(ServiceOrder(*q, plc, 5), "WWWOO");
    for (int i = 0; i < 3; ++i) {
        VarItem w = WriteItem("D", 50 + i, 0, 50 + i);
        q->AddListWriteVar(&w);
    }
    // Two writes use up the write turns and three one-shot reads use up theirs. The cyclic read
    // then resets both counters, and the last write and the two one-shot reads left follow.
    EXPECT_EQ(ServiceOrder(*q, plc, 9), "WWOOORWOO") << "the new burst gets the two turns left";
}

TEST_F(SchedulerTest, AFailedFrameIsRetriedUnchanged) {
    VarItem r = Item("D", 0, 1);
    q->AddListReadVar(&r);
    FrameItem* first = q->ComCommunication();
    EXPECT_EQ(Answer(QByteArray()), QUORLIN_RETRYING);
    // The same pointer means that the queued frame is sent again instead of a second one being
    // built for the item.
    EXPECT_EQ(q->ComCommunication(), first);
    EXPECT_EQ(QuorlinProbe::SendQueue(*q).size(), 1u);
}

struct CodeRow {
    const char* what;
    Fault fault;
    int hostTag;
    // The result of the DataCom call that gives up, not the callback status, which is the same in
    // all these cases.
    int code;
    bool read = false; // a one-shot read instead of a write
};

// A host tag from 0 to 11 is added to the base code, so tag 3 gives QUORLIN_NO_REPLY + 3. Tags
// outside that range leave the base code as it is; the host tells them apart by the tag in the
// callback. The row without data has to be a read, as it is refused for the data it lacks.
const CodeRow kGiveUpCodes[] = {
    {"no reply", Fault::NoReply, 3, QUORLIN_NO_REPLY + 3},
    {"wrong length", Fault::WrongLength, 3, QUORLIN_WRONG_LENGTH + 3},
    {"bad checksum", Fault::BadChecksum, 3, QUORLIN_BAD_FRAME + 3},
    {"reply from another station", Fault::WrongStation, 3, QUORLIN_BAD_FRAME + 3},
    {"reply to another command", Fault::WrongCommand, 0, QUORLIN_BAD_FRAME},
    {"hostTag 11 is the last offset", Fault::NoReply, QUORLIN_TAG_OFFSET_MAX,
     QUORLIN_NO_REPLY + QUORLIN_TAG_OFFSET_MAX},
    {"hostTag 12 has no offset", Fault::NoReply, QUORLIN_TAG_OFFSET_MAX + 1, QUORLIN_NO_REPLY},
    {"hostTag -1 has no offset", Fault::WrongLength, -1, QUORLIN_WRONG_LENGTH},
    {"a well-formed reply without the data of a read", Fault::NoData, 3, QUORLIN_WRONG_LENGTH + 3,
     true},
};

void PrintTo(const CodeRow& row, std::ostream* os) {
    *os << row.what;
}

class GiveUpCodes : public DriverTableTest<CodeRow> {};

TEST_P(GiveUpCodes, CarryTheHostTag) {
    const CodeRow& row = GetParam();
    info.retryLimit = 2;
    if (row.read) {
        VarItem r = Item("D", 100, 2);
        r.hostTag = row.hostTag;
        r.hostSubTag = 9;
        q->AddListOnceReadVar(&r);
    } else {
        VarItem w = WriteItem("D", 100, row.hostTag, 9);
        q->AddListWriteVar(&w);
    }
    // Three failures against a limit of two: the first two are retried and the third gives the
    // item up.
    plc.failNext(row.fault, 3);
    std::vector<int> results;
    Poll(*q, plc, 3, &results);
    EXPECT_EQ(results, (std::vector<int>{QUORLIN_RETRYING, QUORLIN_RETRYING, row.code}))
        << row.what;
    // Giving up clears the count, so the next item starts with its full retries.
    EXPECT_EQ(info.retryCount, 0) << row.what;
    EXPECT_TRUE(QuorlinProbe::WriteList(*q).isEmpty()) << row.what;
    EXPECT_TRUE(QuorlinProbe::OnceReadList(*q).isEmpty()) << row.what;
    EXPECT_TRUE(QuorlinProbe::SendQueue(*q).empty()) << row.what;
    // Asserted, since the line below indexes the log.
    ASSERT_EQ(CallbackLog().size(), 1u) << row.what;
    EXPECT_EQ(CallbackLog()[0], (Callback{77, row.hostTag, 9, QUORLIN_STATUS_GIVEN_UP}))
        << row.what;
    EXPECT_TRUE(QuorlinProbe::CommFailed(*q)) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Scheduler, GiveUpCodes, ::testing::ValuesIn(kGiveUpCodes), RowName());

struct NonHexRow {
    const char* what;
    const char* type;
    int address;
    // The echo works for a DRC read because its request and reply are equally long: 17 bytes, with
    // 7 characters of name and address and a 2-digit count on one side, one digit and 8 data
    // digits on the other.
    bool echo; // the reply is the request itself, as a line that echoes returns it
};

void PrintTo(const NonHexRow& row, std::ostream* os) {
    *os << row.what;
}

class NonHexWordReply : public DriverTableTest<NonHexRow> {};

// A word reply that is no hex is refused as a bad checksum is: retried, then given up with the
// bad-frame code, its value never stored.
TEST_P(NonHexWordReply, IsRetriedAndGivenUpAsABadFrame) {
    const NonHexRow& row = GetParam();
    info.retryLimit = 2;
    VarItem r = Item(row.type, row.address, 1);
    r.hostTag = 3;
    r.hostSubTag = 9;
    q->AddListOnceReadVar(&r);
    // Taken before the first turn, so that the comparison at the end shows whether any of the
    // three refused replies was stored.
    const QByteArray before = Read(row.type, row.address, 1);
    std::vector<int> results;
    for (int i = 0; i < 3; ++i) {
        FrameItem* f = q->ComCommunication();
        ASSERT_NE(f, nullptr);
        // Four characters are the data of one register, so the length is right and the frame gets
        // as far as the check of its digits.
        QByteArray reply = row.echo ? f->frame : ReplyFrame(1, "46", "ZZZZ");
        ASSERT_EQ(reply.size(), f->replyLength) << "refused for its bytes, not its length";
        results.push_back(q->DataCom(&reply));
    }
    EXPECT_EQ(results,
              (std::vector<int>{QUORLIN_RETRYING, QUORLIN_RETRYING, QUORLIN_BAD_FRAME + 3}));
    ASSERT_EQ(CallbackLog().size(), 1u);
    EXPECT_EQ(CallbackLog()[0], (Callback{77, 3, 9, QUORLIN_STATUS_GIVEN_UP}));
    EXPECT_EQ(Read(row.type, row.address, 1), before);
}

const NonHexRow kNonHexRows[] = {
    {"ZZZZ for D100", "D", 100, false},
    {"the echo of a DRC200 read", "DRC", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Scheduler, NonHexWordReply, ::testing::ValuesIn(kNonHexRows), RowName());

TEST_F(SchedulerTest, RetryLimitZeroGivesUpAtTheFirstFailure) {
    info.retryLimit = 0;
    VarItem r = Item("D", 0, 1);
    q->AddListReadVar(&r);
    plc.failNext(Fault::NoReply);
    // With no retries allowed, the first failure already returns the give-up code instead of
    // QUORLIN_RETRYING.
    EXPECT_EQ(Step(), QUORLIN_NO_REPLY);
}

TEST_F(SchedulerTest, AnAcceptedReplyRestoresTheFullRetries) {
    info.retryLimit = 2;
    VarItem a = WriteItem("D", 1, 0, 1), b = WriteItem("D", 2, 0, 2);
    q->AddListWriteVar(&a);
    q->AddListWriteVar(&b);
    // Two failures use up the limit without giving up. If the accepted reply did not clear the
    // count, the single failure further down would be the third and would end the item.
    plc.failNext(Fault::NoReply, 2);
    std::vector<int> results;
    Poll(*q, plc, 3, &results); // two failures, then accepted
    EXPECT_EQ(info.retryCount, 0);
    plc.failNext(Fault::NoReply);
    Poll(*q, plc, 2, &results);
    EXPECT_EQ(results, (std::vector<int>{QUORLIN_RETRYING, QUORLIN_RETRYING, QUORLIN_ACCEPTED,
                                         QUORLIN_RETRYING, QUORLIN_ACCEPTED}))
        << "the next frame still has its retries";
    EXPECT_EQ(CallbackLog().back().status, QUORLIN_STATUS_DONE);
}

TEST_F(SchedulerTest, PiecesOfOneWriteAreReportedOnceByTheLast) {
    // With no retries, a single failure gives a piece up.
    info.retryLimit = 0;
    for (int i = 0; i < 3; ++i) {
        VarItem w = WriteItem("D", i, 5, 6);
        q->AddListWriteVar(&w);
    }
    Poll(*q, plc, 3);
    // Three frames were accepted, but pieces that share both tags are one job to the host and are
    // reported when the last of them finishes.
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, 5, 6, QUORLIN_STATUS_DONE}}));

    CallbackLog().clear();
    for (int i = 0; i < 3; ++i) {
        VarItem w = WriteItem("D", i, 5, 7);
        q->AddListWriteVar(&w);
    }
    // The callback still comes once, at the end, but with the failed status, because a failed
    // piece has to be remembered until its job is over.
    plc.failNext(Fault::NoReply); // the first piece is given up
    Poll(*q, plc, 3);
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, 5, 7, QUORLIN_STATUS_GIVEN_UP}}))
        << "a give-up of an earlier piece is not hidden by the last one's success";

    CallbackLog().clear();
    // The same tags as the failed job, so a remembered failure would show up here.
    VarItem w = WriteItem("D", 0, 5, 7);
    q->AddListWriteVar(&w);
    Poll(*q, plc, 1);
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, 5, 7, QUORLIN_STATUS_DONE}}))
        << "the failure was forgotten";
}

TEST_F(SchedulerTest, AGivenUpCyclicItemMovesOnWithoutCallback) {
    info.retryLimit = 0;
    for (int a : {0, 10}) {
        VarItem r = Item("D", a, 1);
        q->AddListReadVar(&r);
    }
    plc.failNext(Fault::NoReply);
    EXPECT_EQ(Step(), QUORLIN_NO_REPLY);
    // A given-up cyclic item goes to the back of the list instead of leaving it, so D10 is served
    // next and D0 comes round again.
    EXPECT_EQ(QuorlinProbe::ReadList(*q).first().address, 10);
    EXPECT_TRUE(CallbackLog().empty());
    EXPECT_TRUE(QuorlinProbe::CommFailed(*q));
    EXPECT_EQ(Step(), QUORLIN_ACCEPTED);
    // One accepted reply is enough to make the link count as working again.
    EXPECT_FALSE(QuorlinProbe::CommFailed(*q));
}

TEST_F(SchedulerTest, ScanDoneAfterMoreFinishedItemsThanTheReadListHolds) {
    for (int a : {0, 10, 20}) {
        VarItem r = Item("D", a, 1);
        q->AddListReadVar(&r);
    }
    // The failed turn must not count. If it did, it would make four together with the three
    // accepted ones that follow, and the scan would be done one step early.
    plc.failNext(Fault::NoReply);
    Step();
    EXPECT_EQ(info.scanDone, 0);
    for (int i = 0; i < 3; ++i)
        Step();
    EXPECT_EQ(info.scanDone, 0) << "three finished items do not yet cover a list of three";
    // The fourth finished item exceeds the list of three; the scan is done and the count starts at
    // 0 again.
    Step();
    EXPECT_EQ(info.scanDone, 1);
    EXPECT_EQ(QuorlinProbe::CycleCount(*q), 0);
    plc.failNext(Fault::NoReply);
    Step();
    EXPECT_EQ(info.scanDone, 0) << "a failure after a full scan";
}

TEST_F(SchedulerTest, AFailureMidScanStartsTheCountAgain) {
    for (int a : {0, 10, 20}) {
        VarItem r = Item("D", a, 1);
        q->AddListReadVar(&r);
    }
    Step();
    Step();
    plc.failNext(Fault::NoReply);
    Step();
    for (int i = 0; i < 3; ++i)
        Step();
    EXPECT_EQ(info.scanDone, 0) << "the two items before the failure do not count";
    // The count restarted at the failure, so four items are needed after it. If the two earlier
    // ones still counted, the scan would have been done two steps ago.
    Step();
    EXPECT_EQ(info.scanDone, 1);
}

TEST_F(SchedulerTest, EachItemCountsItsOwnFrames) {
    for (int a : {0, 10}) {
        VarItem r = Item("D", a, 1);
        q->AddListReadVar(&r);
    }
    for (int i = 0; i < 2; ++i) {
        FrameItem* f = q->ComCommunication();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info.framesPerItem, 1) << i;
        // On the second pass this shows that a new item starts at 0 and does not continue from the
        // 1 its predecessor left.
        EXPECT_EQ(info.framesDone, 0) << i;
        EXPECT_EQ(Answer(plc.answer(f->frame)), QUORLIN_ACCEPTED);
        EXPECT_EQ(info.framesDone, 1) << i;
    }
}

TEST_F(SchedulerTest, WithAnEmptyReadListOneFinishedItemCompletesTheScan) {
    info.scanDone = 0;
    VarItem w = WriteItem("D", 1);
    q->AddListWriteVar(&w);
    // A finished write counts as well: one item is more than an empty list holds.
    Step();
    EXPECT_EQ(info.scanDone, 1);
}

TEST_F(SchedulerTest, UnbuildableItemsAreGivenUpAtOnce) {
    // The item is accepted into the list and refused when its frame is to be built, so the host
    // hears of it through the callback.
    VarItem bad = WriteItem("X", 3, 4, 8); // X cannot be written
    VarItem good = WriteItem("D", 3, 0, 9);
    q->AddListWriteVar(&bad);
    q->AddListWriteVar(&good);
    EXPECT_EQ(q->ComCommunication(), nullptr) << "the turn itself returns no frame";
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, 4, 8, QUORLIN_STATUS_GIVEN_UP}}));
    EXPECT_EQ(Read("X", 3, 1), QByteArray(1, 0)) << "nothing of it reaches the image";
    EXPECT_EQ(Step(), QUORLIN_ACCEPTED) << "the next write is not blocked";

    VarItem shortData = WriteItem("D", 7, 1, 1);
    // The item claims more data than it has: two words need four bytes and WriteItem supplies two.
    shortData.count = 2; // announces two words, carries one
    q->AddListWriteVar(&shortData);
    EXPECT_EQ(q->ComCommunication(), nullptr);
    EXPECT_EQ(CallbackLog().back(), (Callback{77, 1, 1, QUORLIN_STATUS_GIVEN_UP}));

    VarItem once = Item("Q", 0, 1);
    once.hostTag = 2;
    q->AddListOnceReadVar(&once);
    EXPECT_EQ(q->ComCommunication(), nullptr);
    EXPECT_TRUE(QuorlinProbe::OnceReadList(*q).isEmpty());
    EXPECT_EQ(CallbackLog().back().hostTag, 2);

    // A lower-case q is no register type. Such a cyclic item is not removed but moved behind the
    // others, so it costs an empty turn per round and reports nothing.
    VarItem cyclic = Item("q", 0, 1), next = Item("D", 0, 1);
    q->AddListReadVar(&cyclic);
    q->AddListReadVar(&next);
    EXPECT_EQ(q->ComCommunication(), nullptr);
    EXPECT_EQ(QuorlinProbe::ReadList(*q).first().regType, "D") << "a cyclic one moves to the end";
}

TEST_F(SchedulerTest, WrittenValuesReachTheImageWhenTheFrameIsBuilt) {
    VarItem w = WriteItem("D", 5);
    q->AddListWriteVar(&w);
    // Queuing the write does not change the image yet; the value appears once the turn builds the
    // frame.
    EXPECT_EQ(Read("D", 5, 1), QByteArray(2, 0));
    ASSERT_NE(q->ComCommunication(), nullptr);
    EXPECT_EQ(Read("D", 5, 1), QByteArray::fromHex("3412")) << "visible before the PLC confirms";
}

TEST_F(SchedulerTest, WhileTheLinkCountsAsFailedBuildingAWriteStoresNothing) {
    VarItem w = WriteItem("D", 5);
    // The link has to count as failed before the frame is built, since that is when the value
    // would be stored. The frame itself still goes out.
    BreakLink();
    q->AddListWriteVar(&w);
    ASSERT_NE(q->ComCommunication(), nullptr);
    EXPECT_EQ(Read("D", 5, 1), QByteArray(2, 0));
}

TEST_F(SchedulerTest, AReplyFromAnotherStationIsNotStored) {
    info.multiStation = 1;
    plc.station(2).words["D"][0] = 0x1111;
    plc.station(3).words["D"][0] = 0x3333;
    VarItem r = Item("D", 0, 1, 2);
    q->AddListReadVar(&r);
    ASSERT_NE(q->ComCommunication(), nullptr);
    // This reply is well formed and its data has the expected length; the station number alone
    // gives it away.
    QByteArray late = ReplyFrame(3, "46", "3333"); // a late answer of station 3
    EXPECT_EQ(q->DataCom(&late), QUORLIN_RETRYING);
    EXPECT_EQ(Read("D", 0, 1, 2), QByteArray(2, 0));
    // The refused reply left the request outstanding, so this turn repeats it and stores the value
    // of station 2.
    EXPECT_EQ(Step(), QUORLIN_ACCEPTED);
    EXPECT_EQ(Read("D", 0, 1, 2), QByteArray::fromHex("1111"));
}

// Records whose frame cannot spell a field exactly, through every entry point that delivers a
// record: no frame goes out, a write or one-shot read is given up with status 2 and the image is
// left as it was. Just inside each limit the exact frame goes out.

enum class Path { SetRegisterData, AddListWriteVar, AddListReadVar, AddListOnceReadVar, Rebuild };

// A count means points, words or groups, depending on type and path; for DRC it is words in a
// write and registers in a read.
struct RecordRow {
    const char* what;
    Path path;
    const char* type;
    int address, station, count;
    QByteArray data;
    QByteArray frame;      ///< the frame of the first turn; empty: that turn sends nothing
    int status;            ///< HostCallback status once the item finished; 0 for none
    bool linkDown = false; ///< delivered while the driver counts the link as failed
};

void PrintTo(const RecordRow& row, std::ostream* os) {
    *os << row.what;
}

QByteArray Zeros(int n) {
    // The character '0', not a zero byte: the result stands for hex digits inside a frame.
    return QByteArray(n, '0');
}

constexpr int kDone = QUORLIN_STATUS_DONE;
constexpr int kGivenUp = QUORLIN_STATUS_GIVEN_UP;

// The bytes of one word as the host passes them, low byte first; the frame spells them 1234.
const QByteArray k1234 = QByteArray::fromHex("3412");

// The leading address digit may run up to F, so four digits end at F999, 15 x 1000 + 999, and five
// at F9999. DRC adds 200 to its index, so 15799 is the last to fit. Station and count have two hex
// digits: 257 would turn into 01 and 300 into 2C. DRC reads count words, so 127 registers travel
// as FE, while DRC writes count registers and reach 255. A one-shot read of M15999 starts at the
// group boundary 15992 and asks for one more word than the rebuilt block.
const RecordRow kUnbuildableRows[] = {
    // The records of the report, each of which used to reach another register or PLC.
    {"Y 16000 is not Y0", Path::SetRegisterData, "Y", 16000, 1, 1, QByteArray(1, 1), {}, kGivenUp},
    {"D 160000 is not D0", Path::SetRegisterData, "D", 160000, 1, 1, k1234, {}, kGivenUp},
    {"Y 16000 while the link is down",
     Path::SetRegisterData,
     "Y",
     16000,
     1,
     1,
     QByteArray(1, 1),
     {},
     kGivenUp,
     true},
    {"Y -1", Path::SetRegisterData, "Y", -1, 1, 1, QByteArray(1, 1), {}, kGivenUp},
    {"D -1", Path::SetRegisterData, "D", -1, 1, 1, k1234, {}, kGivenUp},
    {"TR -1", Path::SetRegisterData, "TR", -1, 1, 1, k1234, {}, kGivenUp},
    {"rebuilt M 16000 is not M0", Path::Rebuild, "M", 16000, 1, 1, {}, {}, 0},
    {"station 257 is not station 1", Path::SetRegisterData, "D", 100, 257, 1, k1234, {}, kGivenUp},
    {"300 words do not travel as 2C", Path::AddListReadVar, "D", 100, 1, 300, {}, {}, 0},
    {"a bit write of three points",
     Path::AddListWriteVar,
     "M",
     10,
     1,
     3,
     QByteArray::fromHex("010101"),
     {},
     kGivenUp},

    // 4-digit address fields: 15999 is "F999".
    {"Y 15999", Path::SetRegisterData, "Y", 15999, 1, 1, QByteArray(1, 1), Dots("·01423YF99946·"),
     kDone},
    {"TR 15999", Path::SetRegisterData, "TR", 15999, 1, 1, k1234, Dots("·014701RTF999123490·"),
     kDone},
    {"TR 16000", Path::SetRegisterData, "TR", 16000, 1, 1, k1234, {}, kGivenUp},
    {"DRC index 15799 is DRC15999", Path::SetRegisterData, "DRC", 15799, 1, 2,
     QByteArray::fromHex("78563412"), Dots("·014701DRCF999123456789D·"), kDone},
    {"DRC index 15800", Path::SetRegisterData, "DRC", 15800, 1, 2, QByteArray(4, 1), {}, kGivenUp},
    {"rebuilt M 15999", Path::Rebuild, "M", 15999, 1, 1, {}, Dots("·014601WMF992BC·"), 0},
    {"one-shot M 15999",
     Path::AddListOnceReadVar,
     "M",
     15999,
     1,
     1,
     {},
     Dots("·014602WMF992BD·"),
     kDone},
    {"one-shot M 16000", Path::AddListOnceReadVar, "M", 16000, 1, 1, {}, {}, kGivenUp},
    {"cyclic R -1", Path::AddListReadVar, "R", -1, 1, 1, {}, {}, 0},

    // 5-digit address fields: 159999 is "F9999".
    {"D 159999", Path::SetRegisterData, "D", 159999, 1, 1, k1234, Dots("·014701DF9999123467·"),
     kDone},
    {"one-shot D 159999",
     Path::AddListOnceReadVar,
     "D",
     159999,
     1,
     1,
     {},
     Dots("·014601DF99999C·"),
     kDone},
    {"one-shot D 160000", Path::AddListOnceReadVar, "D", 160000, 1, 1, {}, {}, kGivenUp},

    // Stations.
    {"station 255", Path::SetRegisterData, "D", 100, 255, 1, k1234, Dots("·FF4701D00100123459·"),
     kDone},
    {"station 256", Path::SetRegisterData, "D", 100, 256, 1, k1234, {}, kGivenUp},
    {"station -1", Path::SetRegisterData, "D", 100, -1, 1, k1234, {}, kGivenUp},
    {"one-shot read of station 256", Path::AddListOnceReadVar, "D", 100, 256, 1, {}, {}, kGivenUp},
    {"rebuilt list of station 256", Path::Rebuild, "D", 100, 256, 1, {}, {}, 0},

    // Count fields of reads.
    {"255 words", Path::AddListReadVar, "D", 0, 1, 255, {}, Dots("·0146FFD000008D·"), 0},
    {"256 words", Path::AddListReadVar, "D", 0, 1, 256, {}, {}, 0},
    {"255 words of bits", Path::AddListReadVar, "Y", 0, 1, 255, {}, Dots("·0146FFWY0000C9·"), 0},
    {"256 words of bits", Path::AddListReadVar, "Y", 0, 1, 256, {}, {}, 0},
    {"15 groups of points", Path::AddListReadVar, "T", 0, 1, 15, {}, Dots("·0144F0T000055·"), 0},
    {"16 groups of points", Path::AddListReadVar, "C", 0, 1, 16, {}, {}, 0},
    {"127 DRC registers", Path::AddListReadVar, "DRC", 0, 1, 127, {}, Dots("·0146FEDRC0200F3·"), 0},
    {"128 DRC registers", Path::AddListReadVar, "DRC", 0, 1, 128, {}, {}, 0},

    // Count fields of writes, and the one point of a bit write.
    {"write of 255 words", Path::AddListWriteVar, "D", 0, 1, 255, QByteArray(510, 0),
     Dots("·0147FFD00000") + Zeros(1020) + "CE\x03", kDone},
    {"write of 256 words", Path::AddListWriteVar, "D", 0, 1, 256, QByteArray(512, 0), {}, kGivenUp},
    {"write of 255 DRC registers", Path::AddListWriteVar, "DRC", 0, 1, 510, QByteArray(1020, 0),
     Dots("·0147FFDRC0200") + Zeros(2040) + "75\x03", kDone},
    {"write of 256 DRC registers",
     Path::AddListWriteVar,
     "DRC",
     0,
     1,
     512,
     QByteArray(1024, 0),
     {},
     kGivenUp},
    {"bit write of one point", Path::AddListWriteVar, "M", 10, 1, 1, QByteArray(1, 1),
     Dots("·01423M00100A·"), kDone},
    {"bit write of two points",
     Path::AddListWriteVar,
     "M",
     10,
     1,
     2,
     QByteArray(2, 1),
     {},
     kGivenUp},
};

class UnbuildableRecords : public DriverTableTest<RecordRow> {
  protected:
    /** Everything the image holds: each area of the fixed image and every station record. */
    QByteArray Image() {
        QByteArray all;
        // The count is larger than any area, so the sizes need not be known here; the read has to
        // stop at the end of the area by itself.
        for (const char* type : {"X", "Y", "M", "S", "T", "C", "R", "D", "F", "TR", "CR", "DRC"})
            all += Read(type, 0, 1 << 30);
        // Station, type and address are included with the value, so a newly created record shows
        // up even if it holds zeros.
        for (const auto& v : QuorlinProbe::Image(*q).stationValues())
            all += QByteArray::number(v->station) + v->regType.toLatin1() +
                   QByteArray::number(v->address) + v->value;
        return all;
    }

    // Hands the record to the entry point under test. A failed assertion in here leaves this
    // function alone, and the calling test goes on.
    void Deliver(const RecordRow& row) {
        VarItem item = Item(row.type, row.address, row.count, row.station);
        item.hostTag = 5;
        item.hostSubTag = 6;
        switch (row.path) {
        case Path::SetRegisterData:
            // The call reports success even for a record that cannot be sent; the refusal comes in
            // the scheduler's turn. This path does not use the tags set above.
            ASSERT_GT(Write(row.type, row.address, row.data, row.count, row.station), 0);
            break;
        case Path::AddListWriteVar:
            item.access = 1;
            item.data = row.data;
            ASSERT_EQ(q->AddListWriteVar(&item), 1);
            break;
        case Path::AddListReadVar:
            ASSERT_EQ(q->AddListReadVar(&item), 1);
            break;
        case Path::AddListOnceReadVar:
            ASSERT_EQ(q->AddListOnceReadVar(&item), 1);
            break;
        case Path::Rebuild: {
            // A spec has no station field here: the rebuild takes the station from the driver's
            // settings, so it is set first.
            info.stationNo = row.station;
            VarSpec spec{};
            spec.regType = QString::fromLatin1(row.type);
            spec.address = row.address;
            spec.count = row.count;
            QList<VarSpec> specs;
            specs.append(spec);
            // The block enters the list even if no frame can spell it, hence 1 in both kinds of
            // row.
            ASSERT_EQ(q->ReCreatReadVarList(specs), 1);
            break;
        }
        }
    }
};

TEST_P(UnbuildableRecords, NoFrameNamesAnotherRegisterOrStation) {
    const RecordRow& row = GetParam();
    // A station other than 1 can only be asked for in multi-station operation.
    info.multiStation = row.station != 1 ? 1 : 0;
    if (row.linkDown) {
        BreakLink();
        // Requests sent while breaking the link are removed, so that the log is empty when the
        // record is delivered.
        plc.log.clear();
    }
    // Taken after the link is broken and before delivery, so a difference can come from the record
    // alone.
    const QByteArray before = Image();
    Deliver(row);
    FrameItem* f = q->ComCommunication();
    if (row.frame.isEmpty()) {
        // The message is evaluated just when the expectation fails, which means f is not null
        // there.
        EXPECT_EQ(f, nullptr) << row.what << ": sent " << Shown(f->frame);
        EXPECT_TRUE(plc.log.empty()) << row.what;
        // Compared as a bool, so a failure does not print both images in full.
        EXPECT_TRUE(Image() == before) << row.what << ": the image changed";
        EXPECT_TRUE(QuorlinProbe::WriteList(*q).isEmpty()) << row.what << ": a write is given up";
        EXPECT_TRUE(QuorlinProbe::OnceReadList(*q).isEmpty()) << row.what;
    } else {
        ASSERT_NE(f, nullptr) << row.what;
        EXPECT_EQ(Shown(f->frame), Shown(row.frame)) << row.what;
        EXPECT_EQ(f->frameLength, row.frame.size()) << row.what;
        for (int r : f->reserved)
            EXPECT_EQ(r, 0) << row.what << ": reserved is zeroed";
        // Some of these registers lie beyond the scripted PLC's memory: any sound reply does.
        QByteArray reply = ReplyFrame(f->frame.mid(1, 2).toInt(nullptr, 16),
                                      f->frame.mid(3, 2).constData(), Zeros(f->replyDataLength));
        // The reply repeats the station and command of the request, because DataCom refuses any
        // other. The station is parsed as hex, so FF answers for 255.
        EXPECT_EQ(q->DataCom(&reply), QUORLIN_ACCEPTED) << row.what;
    }
    std::vector<int> statuses;
    for (const Callback& c : CallbackLog())
        statuses.push_back(c.status);
    // Status 0 stands for no callback at all, as cyclic and rebuilt reads report nothing to the
    // host; otherwise exactly one is expected.
    EXPECT_EQ(statuses, row.status ? std::vector<int>{row.status} : std::vector<int>{}) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Scheduler, UnbuildableRecords, ::testing::ValuesIn(kUnbuildableRows),
                         RowName());

// The items around an unbuildable one are served as if it were not there, and a cyclic block
// that can never be read does not keep the scan from completing.
TEST_F(SchedulerTest, ThePollLoopServesTheItemsAroundAnUnbuildableOne) {
    QList<VarSpec> specs;
    for (int address : {0, 16000, 1000}) {
        VarSpec s{};
        // The address 16000 is paired with M, whose four-digit field cannot hold it; D has five
        // digits and could.
        s.regType = QString::fromLatin1(address == 16000 ? "M" : "D");
        s.address = address;
        s.count = 1;
        specs.append(s);
    }
    ASSERT_EQ(q->ReCreatReadVarList(specs), 3); // M 16000, D 0, D 1000
    plc.station(1).words["D"][0] = 0x1111;
    plc.station(1).words["D"][1000] = 0x2222;
    // Queued first, so the write that cannot be sent stands in front of the good one.
    Write("Y", 16000, QByteArray(1, 1), 1);
    Write("D", 100, k1234, 1);

    std::string turns; // one character a turn: the frame's command letter, '-' for none
    for (int i = 0; i < 12 && info.scanDone == 0; ++i) {
        FrameItem* f = q->ComCommunication();
        if (!f) {
            turns += '-';
            continue;
        }
        // The second command digit is 7 for a word write. A bit write has 2 there and would show
        // as R, but the one queued here never becomes a frame.
        turns += f->frame.at(4) == '7' ? 'W' : 'R';
        QByteArray reply = plc.answer(f->frame);
        EXPECT_EQ(q->DataCom(&reply), QUORLIN_ACCEPTED);
    }
    // Turn by turn: Y 16000 is given up, D 100 is written, M 16000 moves to the back, D 0 and D
    // 1000 are read, M 16000 comes round and is passed over again, and D 0 is read a second time.
    // That makes four accepted frames, more than the three blocks in the list, so the scan is
    // done; the empty turns add nothing to the count.
    EXPECT_EQ(turns, "-W-RR-R") << "the write behind goes out, the list keeps rotating";
    EXPECT_EQ(info.scanDone, 1) << "the scan of the rest completes";
    // The sub-tags number the two host writes in the order they were made, so the first belongs to
    // Y 16000. The M block is cyclic and leaves no entry.
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, -1, 1, QUORLIN_STATUS_GIVEN_UP},
                                                    {77, -1, 2, QUORLIN_STATUS_DONE}}));
    EXPECT_EQ(plc.word(1, "D", 100), 0x1234);
    EXPECT_EQ(Read("D", 0, 1), QByteArray::fromHex("1111"));
    EXPECT_EQ(Read("D", 1000, 1), QByteArray::fromHex("2222"));
    EXPECT_EQ(Read("Y", 0, 1), QByteArray(1, 0)) << "Y 16000 touched neither Y0 nor anything";
    for (const QByteArray& request : plc.log)
        EXPECT_FALSE(request.contains("WM")) << "no frame for the M block: " << Shown(request);
}

} // namespace
