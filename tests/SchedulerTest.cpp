// The scheduler (ComCommunication) and reply handling (DataCom), driven against the scripted
// PLC.
#include "support/DriverFixture.h"
#include "support/QuorlinProbe.h"

namespace {

using Fault = ScriptedPlc::Fault;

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
    EXPECT_EQ(order, "WWWWWRWRRR");
}

TEST_F(SchedulerTest, FiveWritesThenATurnWithoutFrame) {
    for (int i = 0; i < 7; ++i) {
        VarItem w = WriteItem("D", i, 0, i);
        q->AddListWriteVar(&w);
    }
    EXPECT_EQ(ServiceOrder(*q, plc, 5), "WWWWW");
    info.scanDone = 0;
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
    EXPECT_EQ(ServiceOrder(*q, plc, 5), "WWWOO");
    for (int i = 0; i < 3; ++i) {
        VarItem w = WriteItem("D", 50 + i, 0, 50 + i);
        q->AddListWriteVar(&w);
    }
    EXPECT_EQ(ServiceOrder(*q, plc, 9), "WWOOORWOO") << "the new burst gets the two turns left";
}

TEST_F(SchedulerTest, AFailedFrameIsRetriedUnchanged) {
    VarItem r = Item("D", 0, 1);
    q->AddListReadVar(&r);
    FrameItem* first = q->ComCommunication();
    EXPECT_EQ(Answer(QByteArray()), QUORLIN_RETRYING);
    EXPECT_EQ(q->ComCommunication(), first);
    EXPECT_EQ(QuorlinProbe::SendQueue(*q).size(), 1u);
}

struct CodeRow {
    const char* what;
    Fault fault;
    int hostTag;
    int code;
};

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
};

void PrintTo(const CodeRow& row, std::ostream* os) {
    *os << row.what;
}

class GiveUpCodes : public DriverTableTest<CodeRow> {};

TEST_P(GiveUpCodes, CarryTheHostTag) {
    const CodeRow& row = GetParam();
    info.retryLimit = 2;
    VarItem w = WriteItem("D", 100, row.hostTag, 9);
    q->AddListWriteVar(&w);
    plc.failNext(row.fault, 3);
    std::vector<int> results;
    Poll(*q, plc, 3, &results);
    EXPECT_EQ(results, (std::vector<int>{QUORLIN_RETRYING, QUORLIN_RETRYING, row.code}))
        << row.what;
    EXPECT_EQ(info.retryCount, 0) << row.what;
    EXPECT_TRUE(QuorlinProbe::WriteList(*q).isEmpty()) << row.what;
    EXPECT_TRUE(QuorlinProbe::SendQueue(*q).empty()) << row.what;
    ASSERT_EQ(CallbackLog().size(), 1u) << row.what;
    EXPECT_EQ(CallbackLog()[0], (Callback{77, row.hostTag, 9, QUORLIN_STATUS_GIVEN_UP}))
        << row.what;
    EXPECT_TRUE(QuorlinProbe::CommFailed(*q)) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Scheduler, GiveUpCodes, ::testing::ValuesIn(kGiveUpCodes), RowName());

TEST_F(SchedulerTest, RetryLimitZeroGivesUpAtTheFirstFailure) {
    info.retryLimit = 0;
    VarItem r = Item("D", 0, 1);
    q->AddListReadVar(&r);
    plc.failNext(Fault::NoReply);
    EXPECT_EQ(Step(), QUORLIN_NO_REPLY);
}

TEST_F(SchedulerTest, AnAcceptedReplyRestoresTheFullRetries) {
    info.retryLimit = 2;
    VarItem a = WriteItem("D", 1, 0, 1), b = WriteItem("D", 2, 0, 2);
    q->AddListWriteVar(&a);
    q->AddListWriteVar(&b);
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
    info.retryLimit = 0;
    for (int i = 0; i < 3; ++i) {
        VarItem w = WriteItem("D", i, 5, 6);
        q->AddListWriteVar(&w);
    }
    Poll(*q, plc, 3);
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, 5, 6, QUORLIN_STATUS_DONE}}));

    CallbackLog().clear();
    for (int i = 0; i < 3; ++i) {
        VarItem w = WriteItem("D", i, 5, 7);
        q->AddListWriteVar(&w);
    }
    plc.failNext(Fault::NoReply); // the first piece is given up
    Poll(*q, plc, 3);
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, 5, 7, QUORLIN_STATUS_GIVEN_UP}}))
        << "a give-up of an earlier piece is not hidden by the last one's success";

    CallbackLog().clear();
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
    EXPECT_EQ(QuorlinProbe::ReadList(*q).first().address, 10);
    EXPECT_TRUE(CallbackLog().empty());
    EXPECT_TRUE(QuorlinProbe::CommFailed(*q));
    EXPECT_EQ(Step(), QUORLIN_ACCEPTED);
    EXPECT_FALSE(QuorlinProbe::CommFailed(*q));
}

TEST_F(SchedulerTest, ScanDoneAfterMoreFinishedItemsThanTheReadListHolds) {
    for (int a : {0, 10, 20}) {
        VarItem r = Item("D", a, 1);
        q->AddListReadVar(&r);
    }
    plc.failNext(Fault::NoReply);
    Step();
    EXPECT_EQ(info.scanDone, 0);
    for (int i = 0; i < 3; ++i)
        Step();
    EXPECT_EQ(info.scanDone, 0) << "three finished items do not yet cover a list of three";
    Step();
    EXPECT_EQ(info.scanDone, 1);
    EXPECT_EQ(QuorlinProbe::CycleCount(*q), 0);
}

TEST_F(SchedulerTest, WithAnEmptyReadListOneFinishedItemCompletesTheScan) {
    info.scanDone = 0;
    VarItem w = WriteItem("D", 1);
    q->AddListWriteVar(&w);
    Step();
    EXPECT_EQ(info.scanDone, 1);
}

TEST_F(SchedulerTest, UnbuildableItemsAreGivenUpAtOnce) {
    VarItem bad = WriteItem("X", 3, 4, 8); // X cannot be written
    VarItem good = WriteItem("D", 3, 0, 9);
    q->AddListWriteVar(&bad);
    q->AddListWriteVar(&good);
    EXPECT_EQ(q->ComCommunication(), nullptr) << "the turn itself returns no frame";
    EXPECT_EQ(CallbackLog(), (std::vector<Callback>{{77, 4, 8, QUORLIN_STATUS_GIVEN_UP}}));
    EXPECT_EQ(Read("X", 3, 1), QByteArray(1, 0)) << "nothing of it reaches the image";
    EXPECT_EQ(Step(), QUORLIN_ACCEPTED) << "the next write is not blocked";

    VarItem shortData = WriteItem("D", 7, 1, 1);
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

    VarItem cyclic = Item("q", 0, 1), next = Item("D", 0, 1);
    q->AddListReadVar(&cyclic);
    q->AddListReadVar(&next);
    EXPECT_EQ(q->ComCommunication(), nullptr);
    EXPECT_EQ(QuorlinProbe::ReadList(*q).first().regType, "D") << "a cyclic one moves to the end";
}

TEST_F(SchedulerTest, WrittenValuesReachTheImageWhenTheFrameIsBuilt) {
    VarItem w = WriteItem("D", 5);
    q->AddListWriteVar(&w);
    EXPECT_EQ(Read("D", 5, 1), QByteArray(2, 0));
    ASSERT_NE(q->ComCommunication(), nullptr);
    EXPECT_EQ(Read("D", 5, 1), QByteArray::fromHex("3412")) << "visible before the PLC confirms";
}

TEST_F(SchedulerTest, WhileTheLinkCountsAsFailedBuildingAWriteStoresNothing) {
    VarItem w = WriteItem("D", 5);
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
    QByteArray late = ReplyFrame(3, "46", "3333"); // a late answer of station 3
    EXPECT_EQ(q->DataCom(&late), QUORLIN_RETRYING);
    EXPECT_EQ(Read("D", 0, 1, 2), QByteArray(2, 0));
    EXPECT_EQ(Step(), QUORLIN_ACCEPTED);
    EXPECT_EQ(Read("D", 0, 1, 2), QByteArray::fromHex("1111"));
}

} // namespace
