// Writes taken from the broker: each command's result, and what the simulator then holds.
#include "e2e/EndToEnd.h"
#include "gateway/Broker.h"

#include <QDateTime>

namespace quorlin::gateway {
namespace {

// Commands sent over MQTT are followed to the simulated PLC and back. The fixture brings up the
// broker and a client listening to every topic. A test then starts the simulator and the host
// joined to it, waits for the host's "online" status and publishes commands. Results come back
// through the broker, while the registers are checked in the simulator's dump once both programs
// have stopped. The order matters: a command that isn't retained is lost if the host has not
// subscribed yet.
const char kScreen[] = "D, 0, 1, 1, unsigned, counter\n"
                       "D, 100, 1, 1, unsigned, setpoint\n"
                       "D, 101, 1, 1\n"
                       "D, 102, 1, 1, unsigned, limit\n"
                       "M, 12, 1, 1, unsigned, pump\n";

// The prefix must equal the --mqtt-prefix that Host passes, or commands and results miss each
// other.
QString Topic(const char* rest) {
    return L("quorlin/test/%1").arg(L(rest));
}

/** A command and what must come of it. */
struct WriteCase {
    const char* name;
    const char* topic; ///< under the prefix
    QByteArray payload;
    const char* result; ///< the result's beginning; nullptr: ignored, no result
    const char* reg;    ///< the register in the simulator's dump
    // A "done" result must carry this number in "v" too.
    quint32 held;       ///< what the simulator holds afterwards
};

class GatewayWritesTest : public e2e::EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        ASSERT_TRUE(broker.Prepare());
        ASSERT_TRUE(broker.Start()) << broker.program->Describe();
        client.reset(new Client(L("writer-%1").arg(QDateTime::currentMSecsSinceEpoch())));
        // "#" matches the client's own commands as well as the host's messages, so waits have to
        // filter by topic. Subscribing before the host starts means its status can't be missed.
        ASSERT_TRUE(client->Connect(broker.port, L("#")));
    }
    void TearDown() override {
        client.reset();
        broker.Stop();
    }
    std::unique_ptr<ChildProgram> Host(const e2e::Sim& sim, double seconds) {
        // D101 is on the screen but absent from the writable list, so its refusal comes from the
        // list alone. D102 is listed, so the retained command to "limit" is not stopped by the
        // list.
        QStringList args = LineOptions(sim);
        args << L("--duration") << QString::number(seconds) << L("--report") << File("report.json")
             << L("--mqtt") << broker.Url() << L("--mqtt-prefix") << L("quorlin/test")
             << L("--mqtt-user") << L(Broker::kUser) << L("--mqtt-password-file")
             << broker.File("password.txt") << L("--mqtt-writes") << L("--mqtt-writable")
             << L("setpoint,pump,D102") << Write("screen.csv", L(kScreen));
        return StartHost(args);
    }
    /** The result of the command with `id` on `topic`, empty when none came. */
    QJsonObject Result(const QString& topic, const QString& id, int ms = 8000) {
        QJsonObject found;
        client->WaitFor(
            [&](const Received& m) {
                // Several commands share one result topic, so the id is what tells their answers
                // apart.
                if (m.topic != topic || m.Json().value(L("id")).toString() != id) return false;
                found = m.Json();
                return true;
            },
            ms);
        return found;
    }

    Broker broker;
    std::unique_ptr<Client> client;
};

TEST_F(GatewayWritesTest, EachCommandGetsItsResultAndOnlyAllowedOnesReachThePlc) {
    // A command retained before the host came is replayed to it on subscribing: never written.
    client->Publish(Topic("1/limit/set"), "{\"v\":55,\"id\":\"retained\"}", true);
    const e2e::Sim sim = StartSim({});
    // The 60 s outlast the waits for results below, which add up to at most 5 x 8000 + 1500 + 8000
    // + 500 ms = 50 s.
    auto host = Host(sim, 60);
    ASSERT_TRUE(client->WaitForPayload(Topic("status"), "online")) << host->Describe();
    const QByteArray old = QByteArray::number(QDateTime::currentMSecsSinceEpoch() - 60000);
    // The order of rows counts: the first sets D100 to 42, and the malformed and the old command
    // must leave that 42 in place.
    const WriteCase cases[] = {
        {"allowed", "1/setpoint/set", "{\"v\":42,\"id\":\"allowed\"}", "done", "D100", 42},
        {"point", "1/pump/set", "{\"v\":true,\"id\":\"point\"}", "done", "M12", 1},
        {"not allowed", "1/D101/set", "{\"v\":5,\"id\":\"not allowed\"}", "not allowed", "D101", 0},
        {"malformed", "1/setpoint/set", "{\"v\":\"x\",\"id\":\"malformed\"}", "refused: ", "D100",
         42},
        {"no row", "1/D999/set", "{\"v\":5,\"id\":\"no row\"}", "refused: ", "D999", 0},
        {"older than the maximum age", "1/setpoint/set",
         "{\"v\":77,\"id\":\"old\",\"ts\":" + old + "}", nullptr, "D100", 42},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        client->Publish(Topic(c.topic), c.payload);
        const QString result = QString::fromLatin1(c.topic) + L("/result");
        const QJsonObject r =
            Result(L("quorlin/test/") + result,
                   QJsonDocument::fromJson(c.payload).object().value(L("id")).toString(),
                   c.result ? 8000 : 1500);
        // Silence can be shown only by waiting, hence the shorter 1500 ms. This branch must come
        // first, as the checks below read c.result.
        if (!c.result) {
            EXPECT_TRUE(r.isEmpty()) << QJsonDocument(r).toJson().constData();
            continue;
        }
        EXPECT_TRUE(r.value(L("result")).toString().startsWith(L(c.result)))
            << QJsonDocument(r).toJson().constData() << host->Describe();
        if (QLatin1String(c.result) == QLatin1String("done")) {
            // Through QVariant a JSON true counts as 1, which the pump's row needs;
            // QJsonValue::toInt would give 0 for it.
            EXPECT_EQ(r.value(L("v")).toVariant().toUInt(), c.held);
        }
    }
    // An answer where the asker wants it, with its correlation data.
    client->Publish(Topic("1/setpoint/set"), "{\"v\":43,\"id\":\"rr\"}", false, 30,
                    L("quorlin/replies/here"), "corr-1");
    EXPECT_FALSE(Result(L("quorlin/replies/here"), L("rr")).isEmpty());
    bool correlated = false;
    for (const Received& m : client->On(L("quorlin/replies/here")))
        correlated = correlated || m.correlation == "corr-1";
    EXPECT_TRUE(correlated);
    EXPECT_TRUE(Result(Topic("1/limit/set/result"), L("retained"), 500).isEmpty());
    // An empty retained payload makes the broker drop the retained command.
    client->Publish(Topic("1/limit/set"), QByteArray(), true);

    host->Stop();
    sim.program->Stop();
    const e2e::Memory dump = ReadDump();
    // 42 came from the table and 43 from the command with the reply topic, the last one written to
    // D100.
    EXPECT_EQ(dump.value(e2e::Key(1, L("D100"))), 43u);
    EXPECT_EQ(dump.value(e2e::Key(1, L("M12"))), 1u);
    EXPECT_EQ(dump.value(e2e::Key(1, L("D101"))), 0u);
    EXPECT_EQ(dump.value(e2e::Key(1, L("D102"))), 0u);
}

TEST_F(GatewayWritesTest, CommandsBeyondTheDriversWriteListAreNotQueued) {
    const e2e::Sim sim = StartSim({L("--baud"), L("9600")});
    auto host = Host(sim, 60);
    ASSERT_TRUE(client->WaitForPayload(Topic("status"), "online")) << host->Describe();
    // The commands are published without waiting for results, so they pile up ahead of the 9600
    // baud line. Values repeat after 1000 but ids don't: i = 1299 sends v 299 with id "1299".
    for (int i = 0; i < 1300; ++i)
        client->Publish(Topic("1/setpoint/set"), QByteArray("{\"v\":") +
                                                     QByteArray::number(i % 1000) + ",\"id\":\"" +
                                                     QByteArray::number(i) + "\"}");
    EXPECT_TRUE(client->WaitFor(
        [](const Received& m) {
            return m.topic == Topic("1/setpoint/set/result") &&
                   m.Json().value(L("result")).toString() == L("not queued");
        },
        20000))
        << host->Describe();
    host->Stop();
}

} // namespace
} // namespace quorlin::gateway
