// The host against a line that misbehaves, the real simulator at the far end: a line that
// echoes every request, and a peer that streams without pause.
#include "e2e/EndToEnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>

namespace {

using namespace quorlin::e2e;

struct EchoCase {
    const char* name;
    bool tcp;
    bool localEcho;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class EchoingLine : public EndToEnd, public ::testing::WithParamInterface<EchoCase> {};

// A DRC register's read is as long as its answer, so its echo passes for one in every check but
// its data; the host drops the echo, without --local-echo saying once what to use, and shows the
// PLC's values, never the echo's bytes read as hex.
TEST_P(EchoingLine, ShowsThePlcsValuesAndNamesTheEchoOnce) {
    const EchoCase& c = GetParam();
    const QString preset = Write("preset.txt", L("1 DRC200 305419896\n1 D100 4660\n"));
    Sim sim = StartSim({L("--echo"), L("--preset"), preset}, c.tcp ? 0 : -1);
    QStringList args = LineOptions(sim) +
                       QStringList{L("--read"),  L("DRC200"), L("--read"),   L("D100"),
                                   L("--scans"), L("3"),      L("--report"), File("report.json")};
    if (c.localEcho) args << L("--local-echo");
    auto host = StartHost(args);
    ASSERT_EQ(host->Finish(), 0) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();
    const QJsonObject report = ReadReport();
    ExpectSameValues(report, ReadDump());
    EXPECT_EQ(Values(report).value(Key(1, L("DRC200"))), 305419896u);
    EXPECT_EQ(Int(report, "retries"), 0) << host->Describe();
    EXPECT_EQ(host->Output().count(L("the line echoes requests: use --local-echo")),
              c.localEcho ? 0 : 1)
        << host->Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Host, EchoingLine,
    ::testing::Values(EchoCase{"Pty", false, false}, EchoCase{"PtyLocalEcho", false, true},
                      EchoCase{"Tcp", true, false}, EchoCase{"TcpLocalEcho", true, true}),
    [](const ::testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.name); });

struct FloodCase {
    const char* name;
    const char* kind;
    bool signal; // ended by SIGINT, else by --duration
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamingPeer : public EndToEnd, public ::testing::WithParamInterface<FloodCase> {};

// A peer that never pauses, at the loopback's full speed: the run still ends on --duration and
// on SIGINT, with the summary and the report, and the bytes it took in are counted.
TEST_P(StreamingPeer, TheRunEndsOnItsDurationAndOnASignal) {
    const FloodCase& c = GetParam();
    Sim sim = StartSim({L("--flood"), L(c.kind)}, 0);
    QStringList args =
        LineOptions(sim) + QStringList{L("--read"), L("D100"), L("--report"), File("report.json")};
    if (!c.signal) args << L("--duration") << L("2");
    QElapsedTimer run;
    run.start();
    auto host = StartHost(args);
    ASSERT_TRUE(host->WaitForText("quorlin-host: polling")) << host->Describe();
    if (c.signal) {
        QThread::msleep(1500);
        QElapsedTimer stopped;
        stopped.start();
        EXPECT_GE(host->Stop(SIGINT), 0) << host->Describe();
        EXPECT_LT(stopped.elapsed(), 1000);
    } else {
        EXPECT_GE(host->Finish(), 0) << host->Describe();
        EXPECT_LT(run.elapsed(), 3500) << "--duration 2";
    }
    EXPECT_TRUE(host->Output().contains(L("summary: "))) << host->Describe();
    const QJsonObject report = ReadReport();
    EXPECT_GT(report.value(L("lateBytes")).toDouble(), 1e6) << host->Describe();
    sim.program->Stop();
}

INSTANTIATE_TEST_SUITE_P(Host, StreamingPeer,
                         ::testing::Values(FloodCase{"RandomBytesDuration", "random", false},
                                           FloodCase{"RandomBytesSignal", "random", true},
                                           FloodCase{"FramesDuration", "frames", false},
                                           FloodCase{"FramesSignal", "frames", true}),
                         [](const ::testing::TestParamInfo<FloodCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
