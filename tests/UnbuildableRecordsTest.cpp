// Records whose frame cannot spell a field exactly, through every entry point that delivers a
// record: no frame goes out, a write or one-shot read is given up with status 2 and the image is
// left as it was. Just inside each limit the exact frame goes out.
#include "support/DriverFixture.h"

#include <string>

namespace {

enum class Path { SetRegisterData, AddListWriteVar, AddListReadVar, AddListOnceReadVar, Rebuild };

struct Row {
    const char* what;
    Path path;
    const char* type;
    int address, station, count;
    QByteArray data;
    QByteArray frame;      ///< the frame of the first turn; empty: that turn sends nothing
    int status;            ///< HostCallback status once the item finished; 0 for none
    bool linkDown = false; ///< delivered while the driver counts the link as failed
};

QByteArray Zeros(int n) {
    return QByteArray(n, '0');
}

constexpr int kDone = QUORLIN_STATUS_DONE;
constexpr int kGivenUp = QUORLIN_STATUS_GIVEN_UP;

const QByteArray k1234 = QByteArray::fromHex("3412");

const Row kRows[] = {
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

class UnbuildableRecords : public DriverTest {
  protected:
    /** Everything the image holds: each area of the fixed image and every station record. */
    QByteArray Image() {
        QByteArray all;
        for (const char* type : {"X", "Y", "M", "S", "T", "C", "R", "D", "F", "TR", "CR", "DRC"})
            all += Read(type, 0, 1 << 30);
        for (const auto& v : QuorlinProbe::Image(*q).stationValues())
            all += QByteArray::number(v->station) + v->regType.toLatin1() +
                   QByteArray::number(v->address) + v->value;
        return all;
    }

    void Deliver(const Row& row) {
        VarItem item = Item(row.type, row.address, row.count, row.station);
        item.hostTag = 5;
        item.hostSubTag = 6;
        switch (row.path) {
        case Path::SetRegisterData:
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
            info.stationNo = row.station;
            VarSpec spec{};
            spec.regType = QString::fromLatin1(row.type);
            spec.address = row.address;
            spec.count = row.count;
            QList<VarSpec> specs{spec};
            ASSERT_EQ(q->ReCreatReadVarList(specs), 1);
            break;
        }
        }
    }
};

TEST_F(UnbuildableRecords, NoFrameNamesAnotherRegisterOrStation) {
    for (const Row& row : kRows) {
        SetUp();
        plc = ScriptedPlc();
        // A station other than 1 can only be asked for in multi-station operation.
        info.multiStation = row.station != 1 ? 1 : 0;
        if (row.linkDown) {
            BreakLink();
            plc.log.clear();
        }
        const QByteArray before = Image();
        Deliver(row);
        FrameItem* f = q->ComCommunication();
        if (row.frame.isEmpty()) {
            EXPECT_EQ(f, nullptr) << row.what << ": sent " << Shown(f->frame);
            EXPECT_TRUE(plc.log.empty()) << row.what;
            EXPECT_TRUE(Image() == before) << row.what << ": the image changed";
            EXPECT_TRUE(QuorlinProbe::WriteList(*q).isEmpty())
                << row.what << ": a write is given up";
            EXPECT_TRUE(QuorlinProbe::OnceReadList(*q).isEmpty()) << row.what;
        } else {
            ASSERT_NE(f, nullptr) << row.what;
            EXPECT_EQ(Shown(f->frame), Shown(row.frame)) << row.what;
            EXPECT_EQ(f->frameLength, row.frame.size()) << row.what;
            for (int r : f->reserved)
                EXPECT_EQ(r, 0) << row.what << ": reserved is zeroed";
            // Some of these registers lie beyond the scripted PLC's memory: any sound reply does.
            QByteArray reply =
                ReplyFrame(f->frame.mid(1, 2).toInt(nullptr, 16), f->frame.mid(3, 2).constData(),
                           Zeros(f->replyDataLength));
            EXPECT_EQ(q->DataCom(&reply), QUORLIN_ACCEPTED) << row.what;
        }
        std::vector<int> statuses;
        for (const Callback& c : CallbackLog())
            statuses.push_back(c.status);
        EXPECT_EQ(statuses, row.status ? std::vector<int>{row.status} : std::vector<int>{})
            << row.what;
    }
}

// The items around an unbuildable one are served as if it were not there, and a cyclic block
// that can never be read does not keep the scan from completing.
TEST_F(UnbuildableRecords, ThePollLoopServesTheItemsAroundThem) {
    QList<VarSpec> specs;
    for (int address : {0, 16000, 1000}) {
        VarSpec s{};
        s.regType = QString::fromLatin1(address == 16000 ? "M" : "D");
        s.address = address;
        s.count = 1;
        specs.append(s);
    }
    ASSERT_EQ(q->ReCreatReadVarList(specs), 3); // M 16000, D 0, D 1000
    plc.station(1).words["D"][0] = 0x1111;
    plc.station(1).words["D"][1000] = 0x2222;
    Write("Y", 16000, QByteArray(1, 1), 1);
    Write("D", 100, k1234, 1);

    std::string turns; // one character a turn: the frame's command letter, '-' for none
    for (int i = 0; i < 12 && info.scanDone == 0; ++i) {
        FrameItem* f = q->ComCommunication();
        if (!f) {
            turns += '-';
            continue;
        }
        turns += f->frame.at(4) == '7' ? 'W' : 'R';
        QByteArray reply = plc.answer(f->frame);
        EXPECT_EQ(q->DataCom(&reply), QUORLIN_ACCEPTED);
    }
    EXPECT_EQ(turns, "-W-RR-R") << "the write behind goes out, the list keeps rotating";
    EXPECT_EQ(info.scanDone, 1) << "the scan of the rest completes";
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
