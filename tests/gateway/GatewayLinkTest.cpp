// The broker connection: refused credentials and certificates, TLS, a broker restarted or
// stopped while the host polls.
#include "e2e/EndToEnd.h"
#include "gateway/Broker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSet>

namespace quorlin::gateway {
namespace {

// The counter moves when the simulator runs with --animate; the setpoint is there as a value that
// stays put.
const char kScreen[] = "D, 0, 1, 1, unsigned, counter\nD, 100, 1, 1, unsigned, setpoint\n";

QString Topic(const char* rest) {
    return L("quorlin/link/%1").arg(L(rest));
}

qint64 Now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Each test gets its own broker and a subscriber on the plain listener, connected before any host
// starts, so the host's first messages are seen too. Tests then stop, kill or freeze the broker
// and compare the `ts` of the published values with the times they noted.
class GatewayLinkTest : public e2e::EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        ASSERT_TRUE(broker.Prepare());
        ASSERT_TRUE(broker.Start()) << broker.program->Describe();
        // The time in the id gives each test a session of its own.
        client.reset(new Client(L("link-%1").arg(Now())));
        ASSERT_TRUE(client->Connect(broker.port, L("quorlin/#")));
    }
    void TearDown() override {
        // The client goes first, so that it can disconnect from a broker that is still running.
        client.reset();
        broker.Stop();
    }
    // `mqtt` holds the broker's URL, login and any journal options; the screen file comes last.
    // Each run writes the same report.json, so a test with two hosts has to read the first report
    // before it starts the second.
    QStringList Args(const e2e::Sim& sim, double seconds, const QStringList& mqtt) {
        QStringList args = LineOptions(sim);
        args << L("--duration") << QString::number(seconds) << L("--report") << File("report.json")
             << L("--mqtt-prefix") << L("quorlin/link") << mqtt << Write("screen.csv", L(kScreen));
        return args;
    }
    QStringList Login() const {
        return {L("--mqtt-user"), L(Broker::kUser), L("--mqtt-password-file"),
                broker.File("password.txt")};
    }
    /** The counter's values as published, in the order received, each once. */
    QList<QJsonObject> Counter() {
        QList<QJsonObject> r;
        for (const Received& m : client->On(Topic("1/counter")))
            if (r.isEmpty() || r.last() != m.Json()) r << m.Json();
        return r;
    }
    /** Consecutive values of the counter (1 every 250 ms) one apart, at most two. */
    static void ExpectNoneLost(const QList<QJsonObject>& values) {
        for (int i = 1; i < values.size(); ++i) {
            const int step = values[i].value(L("v")).toInt() - values[i - 1].value(L("v")).toInt();
            EXPECT_GE(step, 1) << "out of order at " << i;
            EXPECT_LE(step, 2) << "lost before " << values[i].value(L("v")).toInt();
        }
    }

    Broker broker;
    std::unique_ptr<Client> client;
};

// One way to be turned away. A null `ca` leaves --mqtt-cafile out.
struct Refusal {
    const char* name;
    bool tls;
    const char* password;
    const char* ca;   ///< file of the broker's directory
    const char* says; ///< the host's line holds this
};

// The first row fails at the login, the second in the TLS handshake, where the password is right
// but the given CA did not sign the server's certificate. Both must end the host with exit code 2.
TEST_F(GatewayLinkTest, AConnectionTheBrokerRefusesEndsTheStartWithOneLine) {
    const Refusal rows[] = {
        {"wrong password", false, "not-the-password", nullptr, "refused the connection"},
        {"certificate of another CA", true, Broker::kPassword, "other-ca.crt", "TLS"},
    };
    const e2e::Sim sim = StartSim({});
    for (const Refusal& r : rows) {
        SCOPED_TRACE(r.name);
        QStringList mqtt{L("--mqtt"),
                         r.tls ? broker.TlsUrl() : broker.Url(),
                         L("--mqtt-user"),
                         L(Broker::kUser),
                         L("--mqtt-password-file"),
                         Write("pw", L(r.password))};
        if (r.ca) mqtt << L("--mqtt-cafile") << broker.File(r.ca);
        auto host = StartHost(Args(sim, 5, mqtt));
        EXPECT_EQ(host->Finish(), 2) << host->Describe();
        // trimmed() removes the final newline, which would otherwise add an empty line to the
        // count. Empty output also splits into one line; the check for `says` is what catches
        // that.
        const QStringList lines = host->Errors().trimmed().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), 1) << host->Describe();
        EXPECT_TRUE(lines.last().contains(L(r.says))) << host->Describe();
        EXPECT_FALSE(host->Errors().contains(L(r.password))) << "the password was printed";
    }
}

// The host publishes through the TLS listener while the client listens on the plain one, so a
// setpoint received here has passed through the broker.
TEST_F(GatewayLinkTest, TlsWithTheBrokersCaPublishes) {
    const e2e::Sim sim = StartSim({});
    auto host = StartHost(
        Args(sim, 2,
             QStringList{L("--mqtt"), broker.TlsUrl(), L("--mqtt-cafile"), broker.File("ca.crt")} +
                 Login()));
    EXPECT_EQ(host->Finish(), 0) << host->Describe();
    EXPECT_FALSE(client->On(Topic("1/setpoint")).isEmpty()) << host->Describe();
}

// About 2 s connected, 3 s without a broker, and the rest of the 10 s to reconnect and send what
// was held back. The broker stops by SIGTERM and so saves the client's session, which lets the
// client miss nothing either.
TEST_F(GatewayLinkTest, ABrokerRestartedMidRunGetsTheBirthAgainAndEveryChangeInOrder) {
    const e2e::Sim sim = StartSim({L("--animate")});
    auto host = StartHost(Args(sim, 10, QStringList{L("--mqtt"), broker.Url()} + Login()));
    ASSERT_TRUE(client->WaitForPayload(Topic("status"), "online")) << host->Describe();
    QThread::msleep(2000);
    broker.Stop();
    const qint64 downMs = Now();
    QThread::msleep(3000);
    ASSERT_TRUE(broker.Start());
    const qint64 upMs = Now();
    EXPECT_EQ(host->Finish(), 0) << host->Describe();
    int births = 0;
    for (const Received& m : client->On(Topic("status")))
        births += m.Json().value(L("state")).toString() == L("online");
    EXPECT_GE(births, 2);
    const QList<QJsonObject> values = Counter();
    // 10 s at one change per 250 ms make about 40 values; half of them is enough.
    ASSERT_GE(values.size(), 20) << host->Describe();
    ExpectNoneLost(values);
    int whileDown = 0;
    for (const QJsonObject& v : values) {
        // `ts` is in milliseconds since the epoch, about 13 digits, which a JSON double holds
        // exactly. The 500 ms taken off each end leave at least 2 s of outage, or some 8 changes,
        // of which 5 must have arrived.
        const qint64 ts = qint64(v.value(L("ts")).toDouble());
        whileDown += ts > downMs + 500 && ts < upMs - 500;
    }
    // Read while the broker was away, and published after it came back.
    EXPECT_GE(whileDown, 5);
    const QJsonObject report = ReadReport();
    EXPECT_GE(report.value(L("mqtt")).toObject().value(L("reconnects")).toInt(), 1);
    EXPECT_EQ(report.value(L("mqtt")).toObject().value(L("dropped")).toInt(), 0);
}

// SIGSTOP freezes the broker but leaves its sockets open, so the host gets no closed connection as
// it does in the restart tests; its messages just go unanswered for 10 s.
TEST_F(GatewayLinkTest, ABrokerThatStopsAnsweringDoesNotStopThePolling) {
    const e2e::Sim sim = StartSim({L("--animate")});
    auto host = StartHost(Args(sim, 14, QStringList{L("--mqtt"), broker.Url()} + Login()));
    ASSERT_TRUE(client->WaitForPayload(Topic("status"), "online")) << host->Describe();
    broker.Signal(SIGSTOP);
    const qint64 stoppedMs = Now();
    QThread::msleep(10000);
    broker.Signal(SIGCONT);
    EXPECT_EQ(host->Finish(), 0) << host->Describe();
    const QList<QJsonObject> values = Counter();
    ExpectNoneLost(values);
    // The poll loop went on: values were read all through the stop.
    qint64 previous = stoppedMs;
    // Starting from stoppedMs makes the first gap count too. A gap under 1000 ms means that fewer
    // than four changes in a row went without a published reading.
    for (const QJsonObject& v : values) {
        const qint64 ts = qint64(v.value(L("ts")).toDouble());
        if (ts <= stoppedMs || ts > stoppedMs + 10000) continue;
        EXPECT_LT(ts - previous, 1000);
        previous = ts;
    }
    // Covers the end of the stop, and fails when no value fell inside it, as `previous` is then
    // still stoppedMs.
    EXPECT_GT(previous, stoppedMs + 9000);
    const QJsonObject mqtt = ReadReport().value(L("mqtt")).toObject();
    // Bounds the memory of a host that has to hold its messages for 10 s: 200 * 1024 is 204800
    // KiB, or 200 MiB.
    EXPECT_LT(mqtt.value(L("residentKib")).toDouble(), 200 * 1024);
}

// Unlike the restart by SIGTERM, the broker has no chance to save anything as it goes, so the
// client may be sent old messages again. The checks therefore sort out replays first and then
// compare each value's `h` mark with the time it was read.
TEST_F(GatewayLinkTest, ChangesMadeWhileTheBrokerWasKilledArriveInOrderMarkedAsHistory) {
    const e2e::Sim sim = StartSim({L("--animate")});
    const QStringList journal{L("--mqtt-journal"), File("journal")};
    auto host =
        StartHost(Args(sim, 12, QStringList{L("--mqtt"), broker.Url()} + Login() + journal));
    ASSERT_TRUE(client->WaitForPayload(Topic("status"), "online")) << host->Describe();
    // Long enough for the broker's autosave to hold the subscriber's session.
    QThread::msleep(2500);
    broker.Stop(SIGKILL);
    const qint64 downMs = Now();
    QThread::msleep(3000);
    ASSERT_TRUE(broker.Start());
    const qint64 upMs = Now();
    EXPECT_EQ(host->Finish(), 0) << host->Describe();
    EXPECT_TRUE(QFile::exists(File("journal/journal.qj")));
    // A killed broker comes back with the retained messages and sessions of its last autosave
    // and replays them: only what the host sent counts here, each message once.
    qint64 rebornMs = -1;
    for (const Received& m : client->On(Topic("status")))
        if (!m.retain && m.atMs > upMs && m.Json().value(L("state")).toString() == L("online") &&
            rebornMs < 0)
            rebornMs = m.atMs;
    ASSERT_GT(rebornMs, 0) << "no birth after the restart; " << host->Describe();
    QList<QJsonObject> values;
    QSet<QByteArray> seen;
    for (const Received& m : client->On(Topic("1/counter"))) {
        QJsonObject v = m.Json();
        // Without `h`, a value sent live and again as history compares equal and counts once, with
        // the mark of the copy that came first. Retained copies are left out of `values` but still
        // mark their content as seen.
        v.remove(L("h"));
        const QByteArray once = QJsonDocument(v).toJson();
        if (!m.retain && !seen.contains(once)) values << m.Json();
        seen.insert(once);
    }
    ASSERT_GE(values.size(), 30) << host->Describe();
    ExpectNoneLost(values);
    int history = 0;
    for (const QJsonObject& v : values) {
        const qint64 ts = qint64(v.value(L("ts")).toDouble());
        const bool h = v.value(L("h")).toBool();
        history += h;
        // Read while the broker was away or before the host was back: history; before or
        // after, live. A margin for what was in flight when the connection went.
        if (ts > downMs + 300 && ts < upMs) {
            EXPECT_TRUE(h) << "ts " << ts;
        }
        if (ts < downMs - 300 || ts > rebornMs + 300) {
            EXPECT_FALSE(h) << "ts " << ts;
        }
    }
    // The 3 s pause alone holds about 12 changes; 8 leaves room for the edges.
    EXPECT_GE(history, 8);
    const QJsonObject mqtt = ReadReport().value(L("mqtt")).toObject();
    EXPECT_EQ(mqtt.value(L("dropped")).toInt(), 0);
    EXPECT_EQ(mqtt.value(L("queueDepth")).toInt(), 0);
}

// The first host never finds a broker and still exits with 0: an absent broker is no failed start,
// unlike one that refuses. The second host is given the same journal and has to deliver what the
// first one read.
TEST_F(GatewayLinkTest, AHostRestartedWithItsJournalSendsWhatTheBrokerNeverHadAsHistory) {
    const e2e::Sim sim = StartSim({L("--animate")});
    const QStringList mqtt =
        QStringList{L("--mqtt"), broker.Url(), L("--mqtt-journal"), File("journal")} + Login();
    broker.Stop();
    const qint64 firstMs = Now();
    auto first = StartHost(Args(sim, 3, mqtt));
    EXPECT_EQ(first->Finish(), 0) << first->Describe();
    const qint64 firstEndMs = Now();
    // Read now, before the second host writes its own report to the same file.
    EXPECT_GT(ReadReport().value(L("mqtt")).toObject().value(L("queueDepth")).toInt(), 5);
    EXPECT_TRUE(first->Output().contains(L("KiB): kept in the journal for the next run")))
        << first->Describe();
    ASSERT_TRUE(broker.Start());
    auto second = StartHost(Args(sim, 3, mqtt));
    EXPECT_EQ(second->Finish(), 0) << second->Describe();
    // The second host's exit doesn't tell what the client has received, so this waits for a value
    // read after the first host ended.
    ASSERT_TRUE(client->WaitFor([&](const Received& m) {
        return m.topic == Topic("1/counter") && m.Json().value(L("ts")).toDouble() > firstEndMs;
    })) << second->Describe();
    QList<QJsonObject> before;
    for (const QJsonObject& v : Counter()) {
        const qint64 ts = qint64(v.value(L("ts")).toDouble());
        // `ts` tells the two runs apart: what was read between firstMs and firstEndMs can only
        // come from the first host.
        if (ts < firstMs || ts > firstEndMs) continue;
        EXPECT_TRUE(v.value(L("h")).toBool()) << "ts " << ts;
        before << v;
    }
    EXPECT_GE(before.size(), 5) << second->Describe();
    ExpectNoneLost(before);
    EXPECT_EQ(ReadReport().value(L("mqtt")).toObject().value(L("queueDepth")).toInt(), 0);
}

// Without a journal on disk, what the broker never acknowledged ends with the host: the summary
// says it is lost rather than queued.
TEST_F(GatewayLinkTest, WhatAnAbsentBrokerNeverHadIsSaidLostWithoutAJournal) {
    const e2e::Sim sim = StartSim({L("--animate")});
    broker.Stop();
    auto host = StartHost(Args(sim, 3, QStringList{L("--mqtt"), broker.Url()} + Login()));
    EXPECT_EQ(host->Finish(), 0) << host->Describe();
    EXPECT_GT(ReadReport().value(L("mqtt")).toObject().value(L("queueDepth")).toInt(), 5);
    // The same summary line ends in "kept in the journal for the next run" when there is a
    // journal, so the words after the size are what counts here.
    static const QRegularExpression lost(L("mqtt: \\d+ unacknowledged \\(\\d+ KiB\\): lost, "
                                           "no --mqtt-journal"));
    EXPECT_TRUE(lost.match(host->Output()).hasMatch()) << host->Describe();
}

// A maximum age of 0.1 s republishes even unchanged values, to fill the journal fast: up to 2
// values x 10 a second x 4 s = 80 messages, for which 4096 bytes leave about 51 each.
TEST_F(GatewayLinkTest, AJournalTooSmallForTheOutageDropsTheOldestAndCountsThem) {
    const e2e::Sim sim = StartSim({L("--animate")});
    auto host = StartHost(Args(sim, 9,
                               QStringList{L("--mqtt"), broker.Url(), L("--mqtt-journal-bytes"),
                                           L("4096"), L("--mqtt-max-age"), L("0.1")} +
                                   Login()));
    ASSERT_TRUE(client->WaitForPayload(Topic("status"), "online")) << host->Describe();
    broker.Stop();
    QThread::msleep(4000);
    ASSERT_TRUE(broker.Start());
    EXPECT_EQ(host->Finish(), 0) << host->Describe();
    const QJsonObject mqtt = ReadReport().value(L("mqtt")).toObject();
    const int dropped = mqtt.value(L("dropped")).toInt();
    EXPECT_GT(mqtt.value(L("droppedBySize")).toInt(), 0) << host->Describe();
    // The total has to be the sum of the two causes, and the host's printed summary must give the
    // same number as the report.
    EXPECT_EQ(dropped,
              mqtt.value(L("droppedBySize")).toInt() + mqtt.value(L("droppedByAge")).toInt());
    EXPECT_TRUE(host->Output().contains(L("%1 dropped").arg(dropped))) << host->Describe();
    // What was kept still arrives oldest first.
    qint64 previous = 0;
    // Dropped messages leave gaps in the counter, so ExpectNoneLost can't be used; the order of
    // `ts` is checked instead.
    for (const QJsonObject& v : Counter()) {
        const qint64 ts = qint64(v.value(L("ts")).toDouble());
        EXPECT_GE(ts, previous);
        previous = ts;
    }
}

} // namespace
} // namespace quorlin::gateway

int main(int argc, char** argv) {
    // Exists before any test because the processes and sockets are Qt's. Its event loop is never
    // run, so the broker and client helpers wait by blocking calls and sleeps.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
