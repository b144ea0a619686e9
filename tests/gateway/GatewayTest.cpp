// The gateway end to end: the real simulator, the real host with --mqtt, a real mosquitto
// started here, and a client in the test process that sees what a subscriber sees.
#include "e2e/EndToEnd.h"
#include "gateway/Broker.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

namespace quorlin::gateway {
namespace {

using e2e::Sim;

// The name at the end of a row becomes the last part of its topic, as in 1/counter; the row
// without a name is published as 1/D101.
const char kScreen[] = "D, 0, 1, 1, unsigned, counter\n"
                       "D, 1, 1, 1, unsigned, seconds\n"
                       "D, 100, 1, 1, unsigned, setpoint\n"
                       "D, 101, 1, 1\n"
                       "M, 12, 1, 1, unsigned, pump\n";
// Has to lie under quorlin/, which is what the broker's ACL allows the host and what the client
// subscribes to.
const char kPrefix[] = "quorlin/test";

QString Topic(const char* rest) {
    return L("%1/%2").arg(L(kPrefix), L(rest));
}

qint64 Now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Runs simulator, host and broker for real and judges the host by what a subscriber received, with
// the report as a second witness. The broker stays up throughout; the simulator or the host is
// what gets stopped.
class GatewayTest : public e2e::EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        ASSERT_TRUE(broker.Prepare()) << "mosquitto_passwd or openssl failed";
        ASSERT_TRUE(broker.Start()) << broker.program->Describe();
        client.reset(new Client(L("test-%1").arg(Now())));
        ASSERT_TRUE(client->Connect(broker.port, L("quorlin/#")));
    }
    void TearDown() override {
        client.reset();
        broker.Stop();
    }

    // The preset gives station 1 the constants the tests look for, 7 in D100 (setpoint) and 9 in
    // D101, while --animate moves the counter.
    Sim StartAnimated(int tcpPort = -1) {
        Write("preset.txt", L("1 D100 7\n1 D101 9\n"));
        return StartSim({L("--animate"), L("--preset"), File("preset.txt")}, tcpPort);
    }

    /** The host's options for a gateway run on `sim`. */
    QStringList HostArgs(const Sim& sim, const QStringList& extra, double seconds) {
        QStringList args = LineOptions(sim);
        args << L("--duration") << QString::number(seconds) << L("--report") << File("report.json")
             << L("--mqtt") << broker.Url() << L("--mqtt-prefix") << L(kPrefix) << L("--mqtt-user")
             << L(Broker::kUser) << L("--mqtt-password-file") << broker.File("password.txt")
             << extra << Write("screen.csv", L(kScreen));
        return args;
    }

    /** The values published on a topic, in the order received. */
    QList<QJsonObject> Published(const QString& topic) {
        QList<QJsonObject> r;
        for (const Received& m : client->On(topic))
            r << m.Json();
        return r;
    }

    Broker broker;
    std::unique_ptr<Client> client;
};

// The host ends by itself after 3 s, which makes its "offline" a clean stop and not the broker's
// last will. The report's final memory is then compared with the last counter value published.
TEST_F(GatewayTest, EveryChangePublishedWithItsReplyTimeAndTheBirthAndCleanStopOnStatus) {
    Sim sim = StartAnimated();
    const qint64 startMs = Now();
    auto host = StartHost(HostArgs(sim, {}, 3));
    EXPECT_EQ(host->Finish(), 0) << host->Describe();
    sim.program->Stop();
    const QJsonObject report = ReadReport();
    const e2e::Memory values = Values(report);

    // The broker hands the clean stop on to subscribers as it acknowledges it to the host.
    client->WaitForPayload(Topic("status"), "offline", 2000);
    const QList<Received> status = client->On(Topic("status"));
    ASSERT_GE(status.size(), 2) << host->Describe();
    EXPECT_EQ(status.first().Json().value(L("state")).toString(), L("online"));
    EXPECT_EQ(status.first().Json().value(L("stations")).toArray(), QJsonArray{1});
    EXPECT_EQ(status.last().Json().value(L("state")).toString(), L("offline"));

    const QList<QJsonObject> counter = Published(Topic("1/counter"));
    ASSERT_GE(counter.size(), 5);
    for (int i = 1; i < counter.size(); ++i) {
        // Strictly greater, since an unchanged value must not be sent again. The times may be
        // equal.
        EXPECT_GT(counter[i].value(L("v")).toInt(), counter[i - 1].value(L("v")).toInt());
        EXPECT_GE(counter[i].value(L("ts")).toDouble(), counter[i - 1].value(L("ts")).toDouble());
    }
    for (const QJsonObject& v : counter) {
        EXPECT_EQ(v.value(L("q")).toString(), L("good"));
        EXPECT_GE(qint64(v.value(L("ts")).toDouble()), startMs);
        EXPECT_LE(qint64(v.value(L("ts")).toDouble()), Now());
    }
    // Equal to the host's final reading, so the last change was published too and not left behind
    // at the stop.
    EXPECT_EQ(quint32(counter.last().value(L("v")).toInt()), values.value(e2e::Key(1, L("D0"))));
    // Unchanged and no --mqtt-max-age: once.
    const QList<QJsonObject> setpoint = Published(Topic("1/setpoint"));
    ASSERT_EQ(setpoint.size(), 1);
    EXPECT_EQ(setpoint.first().value(L("v")).toInt(), 7);
    const QList<QJsonObject> untagged = Published(Topic("1/D101"));
    ASSERT_EQ(untagged.size(), 1);
    EXPECT_EQ(untagged.first().value(L("v")).toInt(), 9);
    ASSERT_EQ(Published(Topic("1/pump")).size(), 1);
    EXPECT_TRUE(Published(Topic("1/pump")).first().value(L("v")).isBool());
    EXPECT_TRUE(client->WaitForPayload(Topic("metrics"), "publishes"));
    EXPECT_TRUE(report.value(L("mqtt")).toObject().contains(L("publishes")));
}

// Two reasons to publish, kept apart by the values: the counter moves and can meet either, while
// the constant setpoint can be repeated for its age alone.
TEST_F(GatewayTest, DeadbandHoldsSmallChangesBackAndMaxAgeRepublishes) {
    Sim sim = StartAnimated();
    auto host =
        StartHost(HostArgs(sim, {L("--mqtt-deadband"), L("3"), L("--mqtt-max-age"), L("1")}, 4.5));
    EXPECT_EQ(host->Finish(), 0) << host->Describe();
    const QList<Received> counter = client->On(Topic("1/counter"));
    ASSERT_GE(counter.size(), 3);
    for (int i = 1; i < counter.size(); ++i) {
        // With a deadband of 3 a counter last sent as 10 holds back 11, 12 and 13, and 14 goes
        // out. At one change per 250 ms that takes about as long as the maximum age of 1 s, so
        // either reason is accepted.
        const int moved =
            counter[i].Json().value(L("v")).toInt() - counter[i - 1].Json().value(L("v")).toInt();
        // Published for moving more than the deadband, or for its age (after a second).
        EXPECT_TRUE(moved > 3 || counter[i].atMs - counter[i - 1].atMs >= 900)
            << "moved " << moved << " after " << counter[i].atMs - counter[i - 1].atMs << " ms";
    }
    const QList<Received> setpoint = client->On(Topic("1/setpoint"));
    ASSERT_GE(setpoint.size(), 3);
    for (int i = 1; i < setpoint.size(); ++i) {
        // Arrival times vary a little, so the 1 s age is checked as 900 to 1600 ms. In 4.5 s that
        // gives more than the three messages asked for.
        EXPECT_GE(setpoint[i].atMs - setpoint[i - 1].atMs, 900);
        EXPECT_LE(setpoint[i].atMs - setpoint[i - 1].atMs, 1600);
    }
}

// SIGKILL leaves the host no time to say anything, so the "offline" must be the will it left with
// the broker when it connected. The 60 s duration keeps the host from ending first with a clean
// stop.
TEST_F(GatewayTest, LastWillSaysOfflineWhenTheHostIsKilled) {
    Sim sim = StartAnimated();
    auto host = StartHost(HostArgs(sim, {}, 60));
    ASSERT_TRUE(client->WaitForPayload(Topic("status"), "online")) << host->Describe();
    host->Stop(SIGKILL);
    ASSERT_TRUE(client->WaitFor([](const Received& m) {
        return m.topic == Topic("status") && m.payload.contains("offline");
    }));
    EXPECT_EQ(client->On(Topic("status")).last().Json().value(L("state")).toString(), L("offline"));
}

// Only the simulator dies; host and broker run on, so the station's own topic has to change.
TEST_F(GatewayTest, AStationThatStopsAnsweringGoesOfflineWithItsValuesStale) {
    const int port = FreePort();
    Sim sim = StartAnimated(port);
    auto host = StartHost(HostArgs(sim, {}, 60));
    ASSERT_TRUE(client->WaitForPayload(Topic("1/status"), "online")) << host->Describe();
    // A good value must be out before the kill, or there would be nothing to turn stale.
    ASSERT_TRUE(client->WaitForPayload(Topic("1/setpoint"), "good"));
    sim.program->Stop(SIGKILL);
    const qint64 killedMs = Now();
    ASSERT_TRUE(client->WaitForPayload(Topic("1/status"), "offline")) << host->Describe();
    ASSERT_TRUE(client->WaitForPayload(Topic("1/setpoint"), "stale"));
    const QJsonObject stale = client->On(Topic("1/setpoint")).last().Json();
    // The stale message still carries the last value read, the preset's 7, and not a zero or an
    // empty one.
    EXPECT_EQ(stale.value(L("v")).toInt(), 7);
    // The time of the last reply that carried it, before the simulator went.
    EXPECT_LE(qint64(stale.value(L("ts")).toDouble()), killedMs);
    EXPECT_GE(stale.value(L("ts")).toDouble(),
              client->On(Topic("1/setpoint")).first().Json().value(L("ts")).toDouble());
    // The host was given 60 s, so the test ends it here.
    host->Stop();
}

// Station 2 is dead from the start, so there is no last value to mark stale, as there is for a
// station that stops answering later.
TEST_F(GatewayTest, ANeverAnsweringStationIsOfflineAndNoneOfItsValuesIsPublished) {
    Sim sim = StartSim({L("--stations"), L("1,2"), L("--dead"), L("2")});
    QStringList args = HostArgs(sim, {L("--multi-station")}, 4);
    // Replaces the screen with one that has two more values, on station 2.
    args.last() = Write("screen.csv", L(kScreen) + L("D, 0, 2, 2, unsigned, far\n"));
    auto host = StartHost(args);
    host->Finish();
    // Checked first, because the empty lists below would prove little if the host had never
    // handled station 2.
    ASSERT_FALSE(client->On(Topic("2/status")).isEmpty()) << host->Describe();
    EXPECT_EQ(client->On(Topic("2/status")).last().Json().value(L("state")).toString(),
              L("offline"));
    EXPECT_TRUE(client->On(Topic("2/far_0_")).isEmpty());
    EXPECT_TRUE(client->On(Topic("2/far_1_")).isEmpty());
}

} // namespace
} // namespace quorlin::gateway
