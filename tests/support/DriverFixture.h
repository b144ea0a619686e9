#ifndef QUORLIN_TESTS_DRIVERFIXTURE_H
#define QUORLIN_TESTS_DRIVERFIXTURE_H

#include "driver/Quorlin.h"
#include "support/QuorlinProbe.h"
#include "support/ScriptedPlc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

/** A fresh driver wired to a ComInfo record, the callback log and a scripted PLC. */
class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CallbackLog().clear();
        info = TestComInfo();
        q = std::make_unique<Quorlin>();
        q->SetComInfo(&info);
        q->RegistCallBackFuncIntf(&RecordCallback, 0);
    }

    /** One poll step: the next frame (empty when none) and DataCom's result for `reply`. */
    int Answer(const QByteArray& reply) {
        QByteArray r = reply;
        return q->DataCom(&r);
    }
    QByteArray NextFrame() {
        FrameItem* f = q->ComCommunication();
        return f ? f->frame : QByteArray();
    }
    int Step() {
        FrameItem* f = q->ComCommunication();
        if (!f) return -1;
        QByteArray r = plc.answer(f->frame);
        return q->DataCom(&r);
    }
    /** Makes the driver give up a cyclic read, so that the link counts as failed. */
    void BreakLink() {
        info.retryLimit = 0;
        VarItem r = Item("D", 0, 1);
        q->AddListReadVar(&r);
        plc.failNext(ScriptedPlc::Fault::NoReply);
        Step();
        ASSERT_TRUE(QuorlinProbe::CommFailed(*q));
    }
    QByteArray Read(const char* type, int address, int count, int station = 1) {
        QString t = QString::fromLatin1(type);
        QByteArray out;
        q->GetRegisterData(&t, address, station, &out, count);
        return out;
    }
    int Write(const char* type, int address, const QByteArray& values, int count, int station = 1) {
        QString t = QString::fromLatin1(type);
        QByteArray v = values;
        return q->SetRegisterData(&t, address, station, &v, count);
    }

    ComInfo info{};
    std::unique_ptr<Quorlin> q;
    ScriptedPlc plc;
};

/** DriverTest for a table of rows: every row gets a fresh driver. */
template <typename Row>
class DriverTableTest : public DriverTest, public ::testing::WithParamInterface<Row> {};

/** Names each row of a table after its `what`, as gtest takes names: a minus sign becomes
 *  "minus", any other run of anything but letters and digits one '_'. */
struct RowName {
    template <typename Info> std::string operator()(const Info& info) const {
        std::string name;
        for (const char* c = info.param.what; *c; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
            else if (*c == '-' && std::isdigit(static_cast<unsigned char>(c[1])))
                name += "minus";
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        while (!name.empty() && name.back() == '_')
            name.pop_back();
        return name;
    }
};

#endif
