// How a run ends, as the host's exit status and summary tell it: a simulator killed mid-run, a
// PLC whose every read reply is refused, a second host on a one-client TCP simulator, a run
// stopped with SIGINT before every station had its turn.
#include "e2e/EndToEnd.h"
#include "support/ScriptedPlc.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

namespace quorlin::e2e {
namespace {

/** A PLC on a TCP port that acknowledges every write but answers every read with a reply one
 *  character too long or too short, in turn: its values can never be read. Serves in a thread of
 *  its own, one client after another, until it is destroyed. */
class ReadRefusingPlc {
  public:
    // The constructor waits in `bound.get()` until Serve has published its port, so `Where()` can
    // be used as soon as the object exists. That wait also keeps the local promise in scope until
    // its value is set, since the thread holds it only by reference.
    ReadRefusingPlc() {
        std::promise<quint16> listening;
        std::future<quint16> bound = listening.get_future();
        thread = std::thread([this, &listening] { Serve(listening); });
        port = bound.get();
    }
    ~ReadRefusingPlc() {
        // Both loops of Serve look at `stop` between waits of 50 ms, so the join ends soon after.
        // It has to come before the members go, because the thread uses them.
        stop = true;
        thread.join();
    }
    QString Where() const { return L("127.0.0.1:%1").arg(port); }

  private:
    // The server and its sockets are created here, not as members, because Qt sockets belong to
    // the thread that makes them. The thread runs no event loop; the blocking `waitFor...` calls
    // do the work instead.
    void Serve(std::promise<quint16>& listening) {
        QTcpServer server;
        // Port 0 lets the system pick a free one, so runs side by side do not collide.
        server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(server.serverPort());
        while (!stop) {
            if (!server.waitForNewConnection(50)) continue;
            QTcpSocket* client = server.nextPendingConnection();
            Answer(*client);
            // The socket is a child of `server` and would otherwise stay until the server itself
            // goes.
            delete client;
        }
    }

    // Returns when the client disconnects or `stop` is set. `reads` starts again at 0 for each
    // client.
    void Answer(QTcpSocket& client) {
        QByteArray in;
        int reads = 0;
        while (!stop && client.state() == QAbstractSocket::ConnectedState) {
            if (!client.waitForReadyRead(50)) continue;
            in += client.readAll();
            int end;
            // TCP keeps no message boundaries: one read may bring several requests or part of one.
            // Each request complete up to its ETX is answered, and the remainder waits in `in` for
            // more bytes.
            while ((end = int(in.indexOf(quorlin::ETX))) >= 0) {
                const QByteArray request = in.left(end + 1).mid(in.indexOf(quorlin::STX));
                in.remove(0, end + 1);
                QByteArray reply = plc.answer(request);
                // The command is the two characters at offsets 3 and 4, counted from STX; the two
                // compared below are the reads, and other requests get the reply unaltered.
                const QByteArray command = request.mid(3, 2);
                if (command == "44" || command == "46") {
                    // Reads 0, 2, 4 gain a character and reads 1, 3, 5 lose one: a reply of 13
                    // bytes goes out as 14, the next as 12.
                    if (reads++ % 2)
                        reply.remove(quorlin::kReplyDataOffset, 1);
                    else
                        reply.insert(quorlin::kReplyDataOffset, '0');
                }
                client.write(reply);
                client.waitForBytesWritten(1000);
            }
        }
    }

    ScriptedPlc plc;
    // Set by the destroying thread and read by the serving one, hence atomic.
    std::atomic<bool> stop{false};
    quint16 port = 0;
    // Started in the constructor's body, when the other members are already initialised.
    std::thread thread;
};

int Count(const QString& text, const char* what) {
    return text.count(L(what));
}

class RunEnding : public EndToEnd {};

TEST_F(RunEnding, ASimulatorKilledMidRunLeavesStaleValuesAndExitStatus3) {
    const QString screen = Write("screen.csv", L("D, 100, 4\nM, 0, 8\n"));
    Sim sim = StartSim({}, 0);
    auto host = StartHost(LineOptions(sim) + QStringList{L("--duration"), L("4"), L("--refresh-ms"),
                                                         L("20"), L("--report"),
                                                         File("report.json"), screen});
    // A value must have been shown before the kill, or there would be nothing to go stale.
    ASSERT_TRUE(host->WaitForText(" D100 @1 = ")) << host->Describe();
    QThread::msleep(500);
    // SIGKILL cannot be caught, so the simulator ends without any closing step of its own.
    sim.program->Stop(SIGKILL);
    EXPECT_EQ(host->Finish(), 3) << host->Describe();
    const QString out = host->Output();
    static const QRegularExpression stale(L("\nstale: line lost at \\d+\\.\\d s, values "
                                            "\\d+\\.\\d s old\n"));
    EXPECT_TRUE(stale.match(out).hasMatch()) << host->Describe();
    const QJsonObject report = ReadReport();
    EXPECT_EQ(Int(report, "exitStatus"), 3);
    EXPECT_EQ(report.value(L("stale")).toArray().size(), 1);
    EXPECT_FALSE(report.value(L("interrupted")).toBool());
}

TEST_F(RunEnding, APlcWhoseEveryReadReplyIsRefusedEndsWithExitStatus1AndNamesTheRows) {
    // Declared before the host, so it is destroyed after it and serves for the host's whole life.
    ReadRefusingPlc plc;
    const QString screen = Write("screen.csv", L("D, 100, 4\n"));
    auto host = StartHost({L("--tcp"), plc.Where(), L("--timeout-ms"), L("100"), L("--retries"),
                           L("1"), L("--scans"), L("2"), L("--write"), L("D10=5"), L("--report"),
                           File("report.json"), screen});
    EXPECT_EQ(host->Finish(), 1) << host->Describe();
    EXPECT_TRUE(host->Output().contains(L("\nnever read: D100, D101, D102, D103\n")))
        << host->Describe();
    EXPECT_TRUE(host->Errors().contains(L("no read reply was accepted on "))) << host->Describe();
    const QJsonObject report = ReadReport();
    EXPECT_EQ(Int(report, "exitStatus"), 1);
    EXPECT_TRUE(report.value(L("plcAnswered")).toBool()) << "its write was acknowledged";
    EXPECT_EQ(report.value(L("writes")).toArray().first().toObject().value(L("outcome")),
              L("done"));
    // One entry for each register of the row, D100 to D103, not one for the row.
    EXPECT_EQ(report.value(L("neverRead")).toArray().size(), 4);
}

TEST_F(RunEnding, ASecondHostOnAOneClientSimulatorIsToldWhyAndBacksOff) {
    const QString screen = Write("screen.csv", L("D, 100, 2\n"));
    Sim sim = StartSim({}, 0);
    // Seven seconds outlast the second host's four, so the simulator's only place stays taken
    // throughout that run.
    auto first = StartHost(LineOptions(sim) + QStringList{L("--duration"), L("7"),
                                                          L("--refresh-ms"), L("20"), L("--report"),
                                                          File("first.json"), screen});
    // A value shown proves that the first host holds the connection before the second one tries.
    ASSERT_TRUE(first->WaitForText(" D100 @1 = ")) << first->Describe();
    auto second = StartHost(LineOptions(sim) + QStringList{L("--duration"), L("4"), L("--report"),
                                                           File("second.json"), screen});
    EXPECT_EQ(second->Finish(), 1) << second->Describe();
    const QString out = second->Output(), errors = second->Errors();
    EXPECT_EQ(Count(out, " said: \"quorlin-sim: busy, serving "), 1) << second->Describe();
    // Lost, back, lost again at once: then quiet, trying less and less often.
    EXPECT_EQ(Count(out, "line lost again at once; reopening less often"), 1) << out.toStdString();
    // "line lost again at once" contains "line lost" too, so the limit of two allows one plain
    // loss besides that message.
    EXPECT_LE(Count(out, "line lost"), 2) << out.toStdString();
    EXPECT_LE(Count(out, "line back"), 1) << out.toStdString();
    // The line is TCP, where advice about the baud rate would mislead.
    EXPECT_FALSE((out + errors).contains(L("baud"))) << second->Describe();
    EXPECT_TRUE(errors.contains(L("no other client holds it"))) << second->Describe();
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.contains(L(" said: \""))) {
            EXPECT_LE(line.size(), 80) << line.toStdString();
        }
    }
    // The refused host must not have disturbed the one being served.
    EXPECT_EQ(first->Finish(), 0) << first->Describe();
    EXPECT_EQ(sim.program->Stop(), 0) << sim.program->Describe();
}

TEST_F(RunEnding, SigintBeforeEveryStationsTurnSaysInterruptedAndBlamesNone) {
    QString screen;
    for (int station = 1; station <= 4; ++station)
        screen += L("D, 0, 1, %1\n").arg(station);
    // At 300 ms an answer, four stations need at least 1.2 s for a scan. The signal sent on
    // station 1's first value therefore lands inside the first scan.
    Sim sim = StartSim({L("--stations"), L("1-4"), L("--turnaround-ms"), L("300")});
    auto host =
        StartHost(LineOptions(sim) + QStringList{L("--multi-station"), L("--scans"), L("3"),
                                                 L("--refresh-ms"), L("20"), L("--report"),
                                                 File("report.json"), Write("screen.csv", screen)});
    ASSERT_TRUE(host->WaitForText(" D0 @1 = ")) << host->Describe();
    EXPECT_EQ(host->Stop(SIGINT), 0) << host->Describe();
    const QString out = host->Output();
    EXPECT_TRUE(out.contains(L("\ninterrupted after 0 scans\n"))) << host->Describe();
    // How many stations were still waiting depends on when the signal arrives, so the pattern
    // accepts any list that ends in station 4, be it "station 3, station 4" or "station 4" alone.
    static const QRegularExpression untried(L("\nnot tried: (station \\d, )*station 4\n"));
    EXPECT_TRUE(untried.match(out).hasMatch()) << host->Describe();
    EXPECT_FALSE(out.contains(L("never answered"))) << host->Describe();
    EXPECT_FALSE(out.contains(L("last -1 ms"))) << host->Describe();
    const QJsonObject report = ReadReport();
    EXPECT_EQ(Int(report, "exitStatus"), 0);
    EXPECT_TRUE(report.value(L("interrupted")).toBool());
    sim.program->Stop();
}

} // namespace
} // namespace quorlin::e2e

int main(int argc, char** argv) {
    // The application object exists before any test runs, as Qt's process and socket classes
    // expect.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
