// The poll loop against an in-process PLC: writes typed while it runs (the live view's way in)
// take the --write path, and what the loop shows is what the PLC answered.
#include "tools/host/poll/PollLoop.h"
#include "host/HostTestSupport.h"
#include "tools/host/app/HostOptions.h"
#include "tools/host/view/Display.h"

#include "support/ScriptedPlc.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <cstring>

using namespace quorlin::host;
using namespace quorlin::host::test;

namespace {

/** A line whose far end is the scripted PLC: every request written is answered at once. */
class ScriptedLine : public Line {
  public:
    explicit ScriptedLine(ScriptedPlc& plc) : device(plc) {}
    bool Open(QString&) override { return open = true; }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    QString Describe() const override { return L("scripted PLC"); }

  protected:
    QIODevice* Device() override { return &device; }
    bool CheckHealth() override { return true; }

  private:
    class Far : public QIODevice {
      public:
        explicit Far(ScriptedPlc& plc) : plc(plc) {
            QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        }
        bool isSequential() const override { return true; }
        qint64 bytesAvailable() const override { return pending.size(); }
        bool waitForReadyRead(int) override { return !pending.isEmpty(); }
        bool waitForBytesWritten(int) override { return true; }

      protected:
        qint64 readData(char* data, qint64 max) override {
            const qint64 n = std::min<qint64>(max, pending.size());
            std::memcpy(data, pending.constData(), size_t(n));
            pending.remove(0, int(n));
            return n;
        }
        qint64 writeData(const char* data, qint64 size) override {
            pending += plc.answer(QByteArray(data, int(size)));
            return size;
        }

      private:
        ScriptedPlc& plc;
        QByteArray pending;
    };
    Far device;
    bool open = true;
};

struct Outcome {
    int status = -1;
    QJsonObject report;
};

/** Polls `screen` for two scans after queueing `typed` as the live view would; the messages of
 *  the writes refused go to `refused`. */
Outcome PollWithTypedWrites(ScriptedPlc& plc, const char* screen, const QStringList& typed,
                            QStringList* refused = nullptr) {
    HostSettings s;
    s.multiStation = true;
    s.timeoutMs = 20;
    s.interByteMs = 5;
    s.retries = 1;
    s.scans = 2;
    QStringList errors;
    const QList<ScreenVar> vars = ParseScreen(L("s.csv"), L(screen), Check(), 1, true, errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    ScriptedLine line(plc);
    FILE* sink = std::tmpfile();
    Display display(sink, false, L("test"));
    PollLoop loop(Api(), line, display, s);
    QString error;
    EXPECT_TRUE(loop.Start(vars, {}, error)) << error.toStdString();
    for (const QString& t : typed) {
        const QString refusal = loop.TypedWrite(t);
        if (!refusal.isEmpty() && refused) *refused << refusal;
    }
    Outcome run;
    run.status = loop.Run(nullptr);
    run.report = loop.Report();
    std::fclose(sink);
    return run;
}

QJsonObject Variable(const QJsonObject& report, const char* type, int address, int station) {
    for (const QJsonValue& v : report.value(L("variables")).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(L("type")).toString() == L(type) && o.value(L("address")).toInt() == address &&
            o.value(L("station")).toInt() == station)
            return o;
    }
    return QJsonObject();
}

} // namespace

// One run: the driver numbers the write calls over the library's life, and the host counts them
// from its first, so a second poll loop in the same process would not know its own.
TEST(PollLoop, TypedWritesTakeTheWritePathAndTheTableShowsWhatThePlcAnswered) {
    ScriptedPlc plc;
    plc.station(1).words["D"][100] = 7;
    plc.station(1).words["D"][0] = 11;
    plc.station(2);
    plc.setDead(3);
    struct Case {
        const char* typed;
        const char* refusal; // part of the message, or null when it is queued
        const char* outcome;
    } cases[] = {
        {"D100=5", nullptr, "done"},
        {"DRC200=70000@2", nullptr, "done"},
        {"D0=777@3", nullptr, "given up"},
        {"X0=1", "\"X0=1\": X points are inputs", nullptr},
        {"D0=70000", "\"D0=70000\": D takes values from -32768 to 65535", nullptr},
        {"D0=1@300", "station must be a number from 0 to 255", nullptr},
    };
    QStringList typed;
    for (const Case& c : cases)
        typed << L(c.typed);
    QStringList refused;
    const Outcome run = PollWithTypedWrites(
        plc, "D, 100, 1\nDRC, 200, 1, 2\nD, 0, 1, 1\nD, 0, 1, 3\n", typed, &refused);

    int queued = 0, refusal = 0;
    const QJsonArray writes = run.report.value(L("writes")).toArray();
    for (const Case& c : cases) {
        if (c.refusal) {
            ASSERT_LT(refusal, refused.size()) << c.typed;
            EXPECT_TRUE(refused.at(refusal++).contains(L(c.refusal)))
                << c.typed << ": " << refused.at(refusal - 1).toStdString();
            continue;
        }
        ASSERT_LT(queued, writes.size()) << c.typed;
        const QJsonObject w = writes.at(queued++).toObject();
        EXPECT_EQ(w.value(L("write")).toString(), L(c.typed));
        EXPECT_EQ(w.value(L("outcome")).toString(), L(c.outcome)) << c.typed;
    }
    EXPECT_EQ(refusal, refused.size());
    EXPECT_EQ(queued, writes.size());

    // What the PLC holds is what the table shows, read back after the writes.
    EXPECT_EQ(plc.word(1, L("D"), 100), 5);
    EXPECT_EQ(plc.station(2).drc.at(0), 70000u);
    EXPECT_EQ(Variable(run.report, "D", 100, 1).value(L("value")).toInt(), 5);
    EXPECT_FALSE(Variable(run.report, "D", 100, 1).contains(L("unconfirmedWrite")));
    EXPECT_EQ(Variable(run.report, "DRC", 200, 2).value(L("value")).toInt(), 70000);
    EXPECT_EQ(Variable(run.report, "D", 0, 1).value(L("value")).toInt(), 11);
    // The given-up write is beside a value never read, not in its place.
    const QJsonObject dead = Variable(run.report, "D", 0, 3);
    EXPECT_TRUE(dead.value(L("value")).isNull());
    EXPECT_EQ(dead.value(L("unconfirmedWrite")).toString(), L("write 777 given up"));
    EXPECT_EQ(run.report.value(L("stationsNeverAnswered")).toArray(), QJsonArray{3});
    EXPECT_EQ(run.status, kExitIncomplete);
}
