// The real simulator and the real host over a real pseudo-terminal (or a TCP port), each started
// here, waited for until it says it is ready, and stopped by its process id. The simulator's
// memory dump and the host's JSON report are what the tests compare.
#include "e2e/EndToEnd.h"

#include <gtest/gtest.h>
#include <quorlin/Quorlin.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace quorlin::e2e;

namespace {

// Every register type, runs across word boundaries, C across 200, the ends of the ranges.
const char kEveryType[] = "# type, address, count\n"
                          "X, 0, 20\n"
                          "Y, 5, 10\n"
                          "M, 100, 16\n"
                          "S, 8, 3\n"
                          "T, 0, 20\n"
                          "C, 190, 20\n"
                          "R, 0, 3\n"
                          "D, 100, 5\n"
                          "D, 9998, 2\n"
                          "F, 7, 2\n"
                          "TR, 3, 2\n"
                          "CR, 9, 2\n"
                          "DRC, 200, 3\n"
                          "DRC, 254, 2\n";

// Values that differ from register to register, with high bits set, and points on and off.
QString EveryTypePreset() {
    // Points that are off get no line here. A register missing from the simulator's dump counts as
    // 0 in the comparisons, so leaving it out amounts to presetting 0.
    QStringList lines;
    // Two of every three points are turned on: those whose address leaves 1 when divided by 3 stay
    // off. X0 and X2 are on and X1 is off, so a reply shifted by one point shows up as a wrong
    // value. Among the written points, Y7, M100 and S10 start off and M101 starts on.
    auto points = [&](const char* type, int first, int count) {
        for (int a = first; a < first + count; ++a)
            if (a % 3 != 1) lines << L("1 %1%2 1").arg(QLatin1String(type)).arg(a);
    };
    // Neighbouring words differ by 7, so a value taken from the wrong address is noticed. The mask
    // keeps the sum within a 16-bit register: D100 gets 0xABC0 + 700 = 0xAE7C, while D9998 reaches
    // 0x8000 + 69986 = 102754, which is cut to 0x9162.
    auto words = [&](const char* type, int first, int count, quint32 base) {
        for (int a = first; a < first + count; ++a)
            lines << L("1 %1%2 %3")
                         .arg(QLatin1String(type))
                         .arg(a)
                         .arg((base + quint32(a) * 7) & 0xFFFF);
    };
    points("X", 0, 20);
    points("Y", 5, 10);
    points("M", 100, 16);
    points("S", 8, 3);
    points("T", 0, 20);
    points("C", 190, 20);
    words("R", 0, 3, 0x1111);
    words("D", 100, 5, 0xABC0);
    words("D", 9998, 2, 0x8000);
    words("F", 7, 2, 0xFF00);
    words("TR", 3, 2, 300);
    words("CR", 9, 2, 900);
    // DRC registers take a full 32-bit value, so they bypass the 16-bit mask of the words helper.
    // The address lands in the low byte without a carry: DRC200 holds 0x123456C8 and DRC255 holds
    // 0x123456FF. Both halves are non-zero, so a lost or swapped half shows.
    for (int a : {200, 201, 202, 254, 255})
        lines << L("1 DRC%1 %2").arg(a).arg(0x12345600u + quint32(a));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The parameter picks the transport: true runs over TCP, false over a pseudo-terminal.
class FullScan : public EndToEnd, public ::testing::WithParamInterface<bool> {};

// Compares what the host read with what the simulator held, over two scans of every register type.
// The two sides come from different processes and different files, so they agree only if encoding,
// transport and decoding all preserved the values.
TEST_P(FullScan, EveryVariableEqualsTheSimulatorsMemory) {
    const QString preset = Write("preset.txt", EveryTypePreset());
    const QString screen = Write("screen.csv", L(kEveryType));
    // Port 0 still selects TCP, because StartSim takes only a negative number to mean a
    // pseudo-terminal. The address the host then opens is the one in the simulator's ready line,
    // not the number given here.
    Sim sim = StartSim({L("--preset"), preset}, GetParam() ? 0 : -1);
    auto host = StartHost(LineOptions(sim) + QStringList{L("--scans"), L("2"), L("--report"),
                                                         File("report.json"), screen});
    // The host must finish while the simulator is still answering, so the simulator is stopped
    // second. Its dump is read after that stop, when its memory can no longer change.
    ASSERT_EQ(host->Finish(), 0) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const QJsonObject report = ReadReport();
    ExpectSameValues(report, ReadDump());
    // Equality alone cannot tell a register that was read as 0 from one that was never read:
    // Values turns a null value into 0, and a register missing from the dump also counts as 0. The
    // update count closes that gap.
    for (const QJsonValue& v : report.value(L("variables")).toArray())
        EXPECT_GE(Int(v.toObject(), "updates"), 1)
            << v.toObject().value(L("type")).toString().toStdString();
    // No faults are injected here, so even one request given up would mean that the host or the
    // simulator mishandled a frame.
    EXPECT_EQ(Int(report, "giveUps"), 0);
}

INSTANTIATE_TEST_SUITE_P(Line, FullScan, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             // The result becomes the last part of the test's name, which must be
                             // unique within the suite and made of letters, digits or underscores.
                             return std::string(i.param ? "OverTcp" : "OverPty");
                         });

// One write of every writable type, each to its own register, and what the PLC must then hold.
struct WriteCase {
    // Passed unchanged after --write and also used to find the write in the report, so it has to
    // match the report's text character for character.
    const char* option;
    // The register as the dump spells it. Together with station 1 it forms the lookup key, "1 Y7"
    // for the first entry.
    const char* reg;
    // The raw unsigned content expected in the dump. A negative word appears in two's complement:
    // -2 in 16 bits is 65534.
    quint32 held;
};
// Each entry changes what EveryTypePreset put there: Y7 goes from off to on, M101 from on to off,
// and R1 from 0x1118 to 0x1234. A write that never arrived therefore cannot pass by coincidence.
// Keep this true when adding entries, and keep their registers on the screens that read them back.
const WriteCase kWrites[] = {
    {"Y7=1", "Y7", 1},
    {"M100=1", "M100", 1},
    {"M101=0", "M101", 0},
    {"S10=1", "S10", 1},
    {"R1=0x1234", "R1", 0x1234},
    {"D101=65535", "D101", 65535},
    {"D102=-2", "D102", 65534},
    {"F8=7", "F8", 7},
    {"TR4=100", "TR4", 100},
    {"CR10=200", "CR10", 200},
    {"DRC201=70000", "DRC201", 70000},
    {"DRC254=0xFFFFFFFF", "DRC254", 0xFFFFFFFFu},
};

// Gives one --write option per entry of kWrites, in table order, for the host's command line.
QStringList WriteOptions() {
    QStringList args;
    for (const WriteCase& w : kWrites)
        args << L("--write") << L(w.option);
    return args;
}

/** The report's entry for a write, empty when it has none. */
QJsonObject ReportedWrite(const QJsonObject& report, const WriteCase& c) {
    // Entries are matched by the option's exact text, so "R1=0x1234" is not found under a decimal
    // spelling of the same value.
    for (const QJsonValue& v : report.value(L("writes")).toArray())
        if (v.toObject().value(L("write")).toString() == QLatin1String(c.option))
            return v.toObject();
    // The empty object makes a missing entry fail the caller's checks: its outcome reads as an
    // empty string, which is neither "done" nor "given up".
    return QJsonObject();
}

// Checks each write in two ways: the report must call it done, and the simulator's memory must
// hold it. The screen covers every register in kWrites, so the last comparison also proves that
// later reads return the written values.
TEST_F(EndToEnd, HostWritesOfEveryWritableTypeReachTheSimulator) {
    const QString preset = Write("preset.txt", EveryTypePreset());
    const QString screen = Write("screen.csv", L(kEveryType));
    Sim sim = StartSim({L("--preset"), preset});
    auto host =
        StartHost(LineOptions(sim) + WriteOptions() +
                  QStringList{L("--scans"), L("2"), L("--report"), File("report.json"), screen});
    ASSERT_EQ(host->Finish(), 0) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const Memory dump = ReadDump();
    const QJsonObject report = ReadReport();
    for (const WriteCase& c : kWrites) {
        const QJsonObject w = ReportedWrite(report, c);
        EXPECT_EQ(w.value(L("outcome")).toString(), QLatin1String("done")) << c.option;
        EXPECT_EQ(Int(w, "status"), QUORLIN_STATUS_DONE) << c.option;
        // The dump lists only non-zero values, so M101=0 is confirmed by the default of 0, used
        // when the key is absent.
        EXPECT_EQ(dump.value(Key(1, L(c.reg)), 0), c.held) << c.option;
    }
    // The reads after the writes bring the written values back.
    ExpectSameValues(report, dump);
}

// One run over a line with faults. The seed goes to the simulator, and the retry count goes to the
// host.
struct FaultCase {
    const char* name;
    int retries;
    int seed;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in
// messages. Without it the parameter would appear as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultyLine : public EndToEnd, public ::testing::WithParamInterface<FaultCase> {};

// With faults injected, neither success nor failure of a single write can be predicted, so the
// test checks consistency instead: a write reported as done must be in the simulator's memory, any
// other must be reported as given up, and the exit status must agree with the count of those.
TEST_P(FaultyLine, ValuesConvergeAndEveryWriteIsReportedAsItEnded) {
    const QString preset = Write("preset.txt", EveryTypePreset());
    // Few blocks, so that many scans fit in a short run.
    const QString screen = Write("screen.csv", L("Y, 5, 10\nM, 100, 16\n"
                                                 "S, 8, 3\nR, 0, 3\nD, 100, 5\n"
                                                 "F, 7, 2\nTR, 3, 2\nCR, 9, 2\n"
                                                 "DRC, 200, 3\nDRC, 254, 2\n"));
    // The same 10 per cent applies separately to dropping, corrupting, truncating and answering
    // from the wrong station.
    const QString rate = L("0.1");
    Sim sim =
        StartSim({L("--preset"), preset, L("--drop"), rate, L("--corrupt"), rate, L("--truncate"),
                  rate, L("--wrong-station"), rate, L("--seed"), QString::number(GetParam().seed)});
    // The short timeouts keep each lost reply cheap. The 16 scans give a block that failed in one
    // scan further chances, which matters most in the case with no retries.
    auto host = StartHost(LineOptions(sim) + WriteOptions() +
                          QStringList{L("--retries"), QString::number(GetParam().retries),
                                      L("--timeout-ms"), L("60"), L("--inter-byte-ms"), L("20"),
                                      L("--max-per-request"), L("255"), L("--scans"), L("16"),
                                      L("--report"), File("report.json"), screen});
    // Kept rather than checked at once, because the right value, 0 or 3, is known only after the
    // given-up writes have been counted.
    const int status = host->Finish();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const Memory dump = ReadDump();
    const QJsonObject report = ReadReport();
    // Guards the test itself: if the simulator injected no faults, everything below would pass
    // without having tried the recovery.
    EXPECT_GT(Int(report, "retries") + Int(report, "giveUps"), 0) << "the line was not faulty";
    ExpectSameValues(report, dump);
    int givenUp = 0;
    for (const WriteCase& c : kWrites) {
        const QJsonObject w = ReportedWrite(report, c);
        // Asserted only for writes reported as done. A write given up may still have reached the
        // simulator, when it was the reply that got lost, so holding the value is no contradiction
        // there.
        const bool held = dump.value(Key(1, L(c.reg)), 0) == c.held;
        const QString outcome = w.value(L("outcome")).toString();
        if (outcome == QLatin1String("done")) {
            EXPECT_EQ(Int(w, "status"), QUORLIN_STATUS_DONE) << c.option;
            EXPECT_TRUE(held) << c.option << " reported done, the simulator does not hold it";
        } else {
            EXPECT_EQ(outcome, QLatin1String("given up")) << c.option;
            EXPECT_EQ(Int(w, "status"), QUORLIN_STATUS_GIVEN_UP) << c.option;
            ++givenUp;
        }
    }
    // A write given up is a run that did not do what it was asked.
    EXPECT_EQ(status, givenUp > 0 ? 3 : 0) << host->Describe();
    // Without retries this seed gives writes up, so both outcomes are seen.
    if (GetParam().retries == 0) {
        // Depends on the seed chosen for the case without retries. A change of seed, of the screen
        // or of the order of requests can shift the faults, and then another seed may be needed.
        EXPECT_GT(givenUp, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(TenPerCentOfEachFault, FaultyLine,
                         ::testing::Values(FaultCase{"NoRetries", 0, 11},
                                           FaultCase{"TwoRetries", 2, 12}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                             return std::string(i.param.name);
                         });

// Station 3 is silent while stations 1 and 2 share the line with it. The live stations must be
// updated in every scan, and the dead one must show no value at all rather than a zero.
TEST_F(EndToEnd, WithOneStationDeadTheOtherTwoKeepUpdating) {
    const QString preset = Write("preset.txt", L("1 D0 101 102\n2 D0 201 202\n"
                                                 "3 D0 301 302\n1 M3 1\n2 M4 1\n"
                                                 "3 M5 1\n"));
    const QString screen = Write("screen.csv", L("D, 0, 2, 1\nM, 0, 8, 1\n"
                                                 "D, 0, 2, 2\nM, 0, 8, 2\n"
                                                 "D, 0, 2, 3\nM, 0, 8, 3\n"));
    // Station 3 has preset values although it is dead. Its memory is thus not empty, and a null in
    // the report can only mean that nothing was received from it.
    Sim sim = StartSim({L("--preset"), preset, L("--stations"), L("1,2,3"), L("--dead"), L("3")});
    // Used for the host's option and for both expected minimums, so the three stay in step.
    const int scans = 4;
    auto host =
        StartHost(LineOptions(sim) + QStringList{L("--multi-station"), L("--retries"), L("1"),
                                                 L("--timeout-ms"), L("100"), L("--scans"),
                                                 QString::number(scans), L("--report"),
                                                 File("report.json"), screen});
    // A station that never answered makes the run incomplete.
    ASSERT_EQ(host->Finish(), 3) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const QJsonObject report = ReadReport();
    const Memory dump = ReadDump();
    // The station is looked for in the report here and in the printed summary below, as the two
    // are separate outputs.
    EXPECT_EQ(report.value(L("stationsNeverAnswered")).toArray(), QJsonArray{3});
    EXPECT_TRUE(host->Output().contains(L("never answered: station 3"))) << host->Describe();
    // Station 3's two blocks are given up in every scan.
    EXPECT_GE(Int(report, "giveUpsNoReply"), 2 * scans);
    for (const QJsonValue& v : report.value(L("variables")).toArray()) {
        const QJsonObject o = v.toObject();
        const int station = Int(o, "station");
        const QString reg = o.value(L("type")).toString() + QString::number(Int(o, "address"));
        const std::string name = Key(station, reg).toStdString();
        if (station == 3) {
            // Zero updates and a null value are checked together. Reading the value as a number
            // would turn null into 0 and hide the difference between "no answer" and "the register
            // is 0".
            EXPECT_EQ(Int(o, "updates"), 0) << name;
            EXPECT_TRUE(o.value(L("value")).isNull()) << name;
        } else {
            // Each live block is read at least once per scan, so a smaller count would mean that
            // waiting for station 3 cost the other stations some of their reads.
            EXPECT_GE(Int(o, "updates"), scans) << name;
            EXPECT_EQ(quint32(o.value(L("value")).toDouble()), dump.value(Key(station, reg), 0))
                << name;
        }
    }
}

// Host value lines look like "12:34:56.789 D100 @1 = 1234 0x04D2".
bool ValueLine(const QString& line, QString* key, quint32* value) {
    // The captures are the register, the station and the decimal value. The trailing " 0x" ensures
    // that the whole decimal number was taken and keeps other timestamped messages out. The
    // example line gives "1 D100" and 1234, with the station moved to the front as Key wants it.
    static const QRegularExpression re(
        L("^\\d\\d:\\d\\d:\\d\\d\\.\\d+ (\\w+) @(\\d+) = (\\d+) 0x"));
    const QRegularExpressionMatch m = re.match(line);
    // On a line of another kind the outputs are left untouched.
    if (!m.hasMatch()) return false;
    *key = Key(m.captured(2).toInt(), m.captured(1));
    *value = m.captured(3).toUInt();
    return true;
}

/** Follows the host's value lines until every key of `expected` shows its value. */
bool WaitForValues(ChildProgram& host, const Memory& expected) {
    // Collects the latest value per register over all lines seen in this call, because the host
    // prints one register per line and the expected set is complete only after several of them. A
    // later line for the same register replaces the earlier value.
    Memory seen;
    const QString found = host.WaitForLine([&](const QString& line) {
        QString key;
        quint32 value = 0;
        if (ValueLine(line, &key, &value)) seen.insert(key, value);
        // A register not shown yet compares as 0xFFFFFFFF, so an expected 0, such as M9 before the
        // restart, is satisfied only by a line that really says 0. For the same reason 0xFFFFFFFF
        // itself cannot be used as an expected value.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (seen.value(it.key(), 0xFFFFFFFFu) != it.value()) return false;
        return true;
    });
    // An empty result means that no line completed the set.
    return !found.isEmpty();
}

// Takes the simulator away under a running host and brings up another with different memory on the
// same port. The waits fix the order: old values shown, line lost, new simulator up, line back,
// new values shown. Skipping one would let the next step run against the wrong phase.
TEST_F(EndToEnd, SimulatorRestartedOverTcpIsPolledAgainWithItsNewValues) {
    const QString before = Write("before.txt", L("1 D100 1111 1112\n1 M8 1\n"
                                                 "1 DRC200 70000\n"));
    const QString after = Write("after.txt", L("1 D100 2221 2222\n1 M9 1\n"
                                               "1 DRC200 80000\n"));
    const QString screen = Write("screen.csv", L("D, 100, 2\nM, 8, 2\nDRC, 200, 1\n"));
    // Each simulator gets its own dump file, so the final comparison cannot pick up the memory of
    // the first one.
    Sim first = StartSim({L("--preset"), before}, 0, "first.txt");
    // The text after the last colon of the address is the port. The host keeps the address it was
    // started with, so the second simulator has to listen on this same port to be found.
    const QString port = first.where.section(QLatin1Char(':'), -1);
    // Neither --scans nor --duration is given, so the host polls until the test stops it, however
    // long the restart takes.
    auto host = StartHost(LineOptions(first) +
                          QStringList{L("--timeout-ms"), L("100"), L("--refresh-ms"), L("20"),
                                      L("--report"), File("report.json"), screen});
    const Memory oldValues{{Key(1, L("D100")), 1111},
                           {Key(1, L("D101")), 1112},
                           {Key(1, L("M8")), 1},
                           {Key(1, L("M9")), 0},
                           {Key(1, L("DRC200")), 70000}};
    ASSERT_TRUE(WaitForValues(*host, oldValues)) << host->Describe();

    ASSERT_EQ(first.program->Stop(), 0) << first.program->Describe();
    // The host must have noticed the loss before the second simulator starts. Otherwise the outage
    // could pass unseen and the wait for "line back" would have nothing to find.
    ASSERT_FALSE(
        host->WaitForLine([](const QString& l) { return l.contains(QLatin1String("line lost")); })
            .isEmpty())
        << host->Describe();

    Sim second = StartSim({L("--preset"), after}, port.toInt(), "second.txt");
    ASSERT_FALSE(
        host->WaitForLine([](const QString& l) { return l.contains(QLatin1String("line back")); })
            .isEmpty())
        << host->Describe();
    // All five registers differ from the first preset, M8 and M9 by swapping states, so a value
    // left over from before the outage cannot satisfy the wait.
    const Memory newValues{{Key(1, L("D100")), 2221},
                           {Key(1, L("D101")), 2222},
                           {Key(1, L("M8")), 0},
                           {Key(1, L("M9")), 1},
                           {Key(1, L("DRC200")), 80000}};
    ASSERT_TRUE(WaitForValues(*host, newValues)) << host->Describe();

    // The same host process polled across the outage.
    ASSERT_TRUE(host->Running()) << host->Describe();
    // Stopped before the second simulator, so that its report does not include another outage.
    // Exit status 0 shows that an outage it recovered from does not count as a failed run.
    ASSERT_EQ(host->Stop(), 0) << host->Describe();
    ASSERT_EQ(second.program->Stop(), 0) << second.program->Describe();
    const QJsonObject report = ReadReport();
    EXPECT_GE(Int(report, "outages"), 1);
    ExpectSameValues(report, ReadDump("second.txt"));
}

// Two short blocks with different values, 1111 and 2222, are polled with each reply arriving 300
// ms after a request that is given 200 ms. Had the host accepted the late reply to D0 as the
// answer for D5000, the report would show 1111 there.
TEST_F(EndToEnd, LateRepliesAreNeverTakenForTheNextRequestsAnswer) {
    // Every reply comes after the host's timeout, halfway into the quiet time that the host then
    // waits for; two blocks of the same reply length, so that one's reply would pass for the
    // other's.
    const QString preset = Write("preset.txt", L("1 D0 1111\n1 D5000 2222\n"));
    const QString screen = Write("screen.csv", L("D, 0, 1\nD, 5000, 1\n"));
    Sim sim = StartSim({L("--preset"), preset, L("--turnaround-ms"), L("300")});
    auto host =
        StartHost(LineOptions(sim) + QStringList{L("--timeout-ms"), L("200"), L("--retries"),
                                                 L("0"), L("--scans"), L("2"), L("--report"),
                                                 File("report.json"), screen});
    // The PLC never answered in time: exit status 1 and a message that says so.
    EXPECT_EQ(host->Finish(), 1) << host->Describe();
    EXPECT_TRUE(host->Errors().contains(QLatin1String("never answered"))) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const QJsonObject report = ReadReport();
    // Read together with the next check: bytes did arrive, and none of them was accepted as an
    // answer.
    EXPECT_EQ(Int(report, "accepted"), 0);
    EXPECT_GT(Int(report, "lateBytes"), 0);
    // Values turns the null of a register that was never read into 0, and both presets are
    // non-zero, so 0 here means that no reply was used for either register.
    const Memory values = Values(report);
    EXPECT_EQ(values.value(Key(1, L("D0"))), 0u);
    EXPECT_EQ(values.value(Key(1, L("D5000"))), 0u);
}

// Until the PLC first answers, its retries go out without the quiet wait, so a PLC that always
// answers late has its answer to one try taken for the next try of the same request. The other
// tries' answers must then be let pass, never taken for another request's: every value shown is
// the register's own or none.
TEST_F(EndToEnd, LateRepliesToRetriesBeforeTheFirstAnswerAreNeverTakenForAnotherRequest) {
    const QString preset = Write("preset.txt", L("1 D0 1111\n1 D5000 2222\n"));
    const QString screen = Write("screen.csv", L("D, 0, 1\nD, 5000, 1\n"));
    Sim sim = StartSim({L("--preset"), preset, L("--turnaround-ms"), L("300")});
    auto host =
        StartHost(LineOptions(sim) + QStringList{L("--timeout-ms"), L("200"), L("--retries"),
                                                 L("2"), L("--duration"), L("4"), L("--report"),
                                                 File("report.json"), screen});
    host->Finish();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const QJsonObject report = ReadReport();
    EXPECT_GT(Int(report, "lateBytes"), 0) << host->Describe();
    int shown = 0;
    // A variable without a value is allowed here and skipped. One that has a value must carry its
    // own: 1111 at address 0 and 2222 at address 5000. The two presets differ so that a mix-up
    // cannot go unnoticed.
    for (const QJsonValue& v : report.value(L("variables")).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(L("value")).isNull()) continue;
        // Counts the variables actually compared. Without a minimum at the end, a run in which
        // nothing was ever read would pass.
        ++shown;
        EXPECT_EQ(Int(o, "value"), Int(o, "address") == 0 ? 1111 : 2222) << host->Describe();
    }
    // The first answer came on a retry.
    EXPECT_GE(shown, 1) << host->Describe();
}

// Checks the trace as a person reads it: the raw frame with its control bytes spelled out,
// followed by its meaning. One read, its reply and one write are looked for, together with the
// line that reports the outcome of the write.
TEST_F(EndToEnd, TraceShowsEveryFrameReadablyAndDecoded) {
    const QString preset = Write("preset.txt", L("1 D100 0x1234\n"));
    const QString screen = Write("screen.csv", L("D, 100, 1\n"));
    Sim sim = StartSim({L("--preset"), preset});
    auto host = StartHost(LineOptions(sim) + QStringList{L("--trace"), L("--write"), L("M12=1"),
                                                         L("--scans"), L("2"), screen});
    ASSERT_EQ(host->Finish(), 0) << host->Describe();
    sim.program->Stop();
    const QString out = host->Output();
    // Put in front of each pattern, so a frame or message counts only when a time with
    // milliseconds stands directly before it.
    const QString stamp = L("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    for (const char* pattern :
         {"-> <STX>014601D00100[0-9A-F]{2}<ETX>  read D100 x1",
          "<- <STX>014600?1234[0-9A-F]{2}<ETX>  ok D100=0x1234  \\[accepted",
          "-> <STX>01423M0012[0-9A-F]{2}<ETX>  set M12", "write M12=1: done \\(status 1\\)"}) {
        const QRegularExpression re(stamp + L(pattern), QRegularExpression::MultilineOption);
        EXPECT_TRUE(re.match(out).hasMatch()) << pattern << "\n" << out.toStdString();
    }
}

// Runs the host once per mistake and expects exit status 2 and a message naming the option, the
// file line or the library at fault. The cases are independent, so one that fails does not stop
// the rest.
TEST_F(EndToEnd, HostRefusesBadInputWithOneLineThatSaysWhatToDo) {
    const QString good = Write("good.csv", L("D, 100, 1\n"));
    const QString bad = Write("bad.csv", L("D, 100, 1\nD, 10000, 1\nX, 0, 8\n"
                                           "Q, 1, 1\n"));
    // Given in every case except the one about the missing line, so that its absence is not what
    // the host complains about.
    const QString line = L("--tcp=127.0.0.1:9");
    struct Case {
        const char* name;
        QStringList args;
        QStringList expected; // every piece must be in standard error
    } cases[] = {
        {"bad screen lines, each named",
         {line, bad},
         {L("bad.csv:2: D 10000 x1: Address Format:dddd, range:0~9999"),
          L("bad.csv:4: Q 1 x1: Didn't have this register!"), L("2 bad lines in")}},
        {"missing driver",
         {line, L("--library=/nonexistent/libQuorlin.so"), good},
         {L("driver library /nonexistent/libQuorlin.so not found")}},
        {"driver without every export",
         {line, L("--library=") + L(QUORLIN_PARTIAL_DRIVER_PATH), good},
         {L("does not export RegistCallBackFuncIntf")}},
        {"write to an input",
         {line, L("--write=X0=1"), good},
         {L("--write \"X0=1\": X points are inputs")}},
        {"no line", {good}, {L("either --port DEVICE or --tcp HOST:PORT")}},
        {"no screen", {line}, {L("expected one screen file or --read VAR")}},
        {"unknown option", {line, L("--bogus"), good}, {L("Unknown option 'bogus'")}},
        {"driver built for the other Qt",
         {line, L("--library=") + L(QUORLIN_OTHER_QT_DRIVER_PATH), good},
         {L("is built for Qt %1 (libQt%1Core.so.%1), this quorlin-host for Qt %2; pass a Quorlin "
            "build for Qt %2")
              .arg(QUORLIN_OTHER_QT_MAJOR)
              .arg(QT_VERSION_MAJOR)}},
        {"report that cannot be written",
         {line, L("--report=") + File("no/such/folder/report.json"), good},
         {L("cannot write report %1").arg(File("no/such/folder/report.json"))}},
        {"report on a device that fails the write",
         {line, L("--report=/dev/full"), good},
         {L("cannot write report /dev/full: No space left on device")}},
        {"bad --read", {line, L("--read=D100:x")}, {L("--read \"D100:x\": count must be")}},
        {"a timeout neither auto nor a number",
         {line, L("--timeout-ms=fast"), good},
         {L("--timeout-ms \"fast\" is neither auto nor a number from 1 to 600000")}},
        {"a ceiling for a fixed timeout",
         {line, L("--timeout-ms=100"), L("--timeout-max-ms=300"), good},
         {L("--timeout-max-ms bounds --timeout-ms auto only")}},
        {"a ceiling of nothing",
         {line, L("--timeout-max-ms=0"), good},
         {L("--timeout-max-ms \"0\" is not a number from 1 to 600000")}},
    };
    // Each piece is searched for on its own, so the wording around the pieces may change without
    // breaking the test.
    for (const Case& c : cases) {
        auto host = StartHost(c.args);
        EXPECT_EQ(host->Finish(), 2) << c.name;
        const QString errors = host->Errors();
        for (const QString& piece : c.expected)
            EXPECT_TRUE(errors.contains(piece)) << c.name << ": " << errors.toStdString();
    }
}

// Bytes of a frame as a trace writes it: <STX>, <ETX> and <NN> are one byte each.
int TracedBytes(const QString& frame) {
    // A token in angle brackets shrinks to a single character, so the length of the text becomes
    // the number of bytes on the line. For example "<STX>014601D00100", two checksum digits and
    // "<ETX>" count as 1 + 12 + 2 + 1 = 16.
    static const QRegularExpression token(L("<[^>]*>"));
    // QString::replace changes the string it is called on, so the work is done on a copy.
    return int(QString(frame).replace(token, L(".")).size());
}

/** The requests and replies that crossed the line, as the simulator's --trace shows them. */
struct LineTraffic {
    // The frames as text, in the order they arrived, because the plan is compared with them as a
    // sequence. Of the replies only the byte count is kept.
    QStringList requests;
    int requestBytes = 0;
    int replyBytes = 0;
};

LineTraffic TrafficOf(const QString& simOutput) {
    // Takes the time, the direction and then the run of characters without spaces that forms the
    // frame. Whatever follows the frame on the line is ignored.
    static const QRegularExpression re(L("^\\s*\\d+\\.\\d+ (rx|tx) (\\S+)"));
    LineTraffic t;
    for (const QString& line : simOutput.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = re.match(line);
        // Start messages and summaries share the same output and are passed over.
        if (!m.hasMatch()) continue;
        // The directions are the simulator's: what it receives (rx) is a request of the host, and
        // what it sends (tx) is a reply.
        if (m.captured(1) == QLatin1String("rx")) {
            t.requests << m.captured(2);
            t.requestBytes += TracedBytes(m.captured(2));
        } else {
            t.replyBytes += TracedBytes(m.captured(2));
        }
    }
    return t;
}

// A screen together with the settings that decide how it is split into blocks.
struct PlanCase {
    const char* name;
    const char* screen;
    int maxPerRequest;
    const char* stations; // played by the simulator; several need --multi-station
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class PlanAgainstPolling : public EndToEnd, public ::testing::WithParamInterface<PlanCase> {};

// Checks the plan command against reality. The frames and byte counts it predicts without a line
// must equal what the simulator records when the host really polls the same screen once.
TEST_P(PlanAgainstPolling, BlocksAreTheFramesOfOneScanAndTheBytesWhatCrossesTheLine) {
    const PlanCase& c = GetParam();
    const QString screen = Write("screen.csv", L(c.screen));
    // Passed to both the planner and the polling host. If they differed, the two would build
    // different blocks and the comparison would mean nothing.
    QStringList options{L("--max-per-request"), QString::number(c.maxPerRequest)};
    // A comma in the list means more than one station, as in "1,2,3".
    if (QString::fromLatin1(c.stations).contains(QLatin1Char(','))) options << L("--multi-station");
    auto planner = StartHost(QStringList{L("plan"), screen, L("--json")} + options);
    ASSERT_EQ(planner->Finish(), 0) << planner->Describe();
    // The whole standard output is parsed as one JSON document, so any extra text printed there in
    // this mode would leave the object empty and fail the next check.
    const QJsonObject plan = QJsonDocument::fromJson(planner->Output().toUtf8()).object();
    ASSERT_FALSE(plan.value(L("blocks")).toArray().isEmpty()) << planner->Describe();

    Sim sim = StartSim({L("--trace"), L("--stations"), L(c.stations)});
    // Exactly one scan, because the plan describes one. A second scan would double the requests
    // and the bytes.
    auto host =
        StartHost(LineOptions(sim) + options +
                  QStringList{L("--scans"), L("1"), L("--report"), File("report.json"), screen});
    ASSERT_EQ(host->Finish(), 0) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    // Taken after both programs have ended, so the trace holds the complete scan.
    const LineTraffic line = TrafficOf(sim.program->Output());
    QStringList planned;
    for (const QJsonValue& b : plan.value(L("blocks")).toArray())
        planned << b.toObject().value(L("frame")).toString();
    // The order counts as well as the content: the host must send the planned frames in the
    // planned sequence, with nothing added between them.
    EXPECT_EQ(planned, line.requests) << sim.program->Describe();
    const QJsonObject scan = plan.value(L("scan")).toObject();
    // The number of frames is checked against the host's own count, while the two byte counts
    // below come from the simulator's side of the line.
    EXPECT_EQ(Int(scan, "frames"), Int(ReadReport(), "framesSent"));
    EXPECT_EQ(Int(scan, "sentBytes"), line.requestBytes);
    EXPECT_EQ(Int(scan, "receivedBytes"), line.replyBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PlanAgainstPolling,
    ::testing::Values(PlanCase{"EveryType", kEveryType, 32, "1"},
                      PlanCase{"GapsOverlapsAndCuts",
                               "D, 100, 10\nD, 105, 10\nD, 200, 5\nD, 180, 1\nX, 3, 1\n"
                               "X, 20, 4\nM, 0, 600\nR, 0, 130\n",
                               64, "1"},
                      PlanCase{"ThreeStations",
                               "D, 0, 20, 2\nD, 0, 1\nDRC, 254, 2, 3\nM, 0, 8, 2\n"
                               "T, 0, 20, 3\nCR, 5, 3, 1\n",
                               8, "1,2,3"}),
    [](const ::testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

// Finds the entry of one station in the report's "stations" list. The result is empty when the
// station or the whole list is absent, and its fields then read as 0 or as empty text.
QJsonObject StationOf(const QJsonObject& report, int station) {
    for (const QJsonValue& v : report.value(L("stations")).toArray())
        if (v.toObject().value(L("station")).toInt() == station) return v.toObject();
    return QJsonObject();
}

// Covers the plan and decode commands and the limits of numeric options. Three exit statuses are
// told apart: 0 when all went well, 1 when there was a result but some input was refused or bad,
// and 2 when there was nothing to work on or an option was wrong.
TEST_F(EndToEnd, PlanDecodeAndDemotionSayWhatIsWrongAndExitAsDocumented) {
    const QString good = Write("good.csv", L("D, 100, 1\n"));
    const QString someBad = Write("some.csv", L("D, 100, 1\nQ, 1, 1\n"));
    const QString allBad = Write("all.csv", L("D, 10000, 1\n"));
    const QString empty = Write("empty.txt", L("# nothing captured\n"));
    // Has the shape of a complete request, from <STX> to <ETX>, so the decoder reads it as a frame
    // and objects only to the checksum in its last two digits.
    const QString badFrame = Write("bad.txt", L("<STX>014602D0010065<ETX>\n"));
    struct Case {
        const char* name;
        QStringList args;
        // Varies from case to case, unlike in the test of bad input above, where each case ends
        // with 2.
        int status;
        QStringList expected; // every piece in the output or the errors
    } cases[] = {
        {"plan without a screen", {L("plan")}, 2, {L("expected one screen file, got 0")}},
        {"plan of a screen with a refused line",
         {L("plan"), someBad},
         1,
         {L("1 screen line left out (polling refuses"),
          L("some.csv:2: Q 1 x1: Didn't have this register!"),
          L("1 variable (screen line) in 1 block")}},
        {"plan of a screen with no good line",
         {L("plan"), allBad},
         2,
         {L("all.csv:1: D 10000 x1: Address Format:dddd, range:0~9999"), L("no line of")}},
        {"plan of a polling command line, 8E1",
         {L("plan"), L("--port"), L("/dev/ttyUSB0"), L("--retries"), L("5"), L("--parity"),
          L("even"), L("--timeout-ms"), L("100"), good},
         0,
         {L("1 variable (screen line) in 1 block"), L("9600 baud, 11 bits a byte")}},
        {"plan at a baud rate of 0",
         {L("plan"), good, L("--baud"), L("0")},
         2,
         {L("--baud \"0\" is not a number from 50 to 4000000")}},
        {"decode of a missing file",
         {L("decode"), File("missing.txt")},
         2,
         {L("cannot read"), L("\"-\" for standard input")}},
        {"decode of a file without frames", {L("decode"), empty}, 2, {L("no frame in")}},
        {"decode of a bad frame",
         {L("decode"), badFrame},
         1,
         {L("request with bad checksum"), L("1 frame, 1 bad")}},
        {"--demote-for alone",
         {L("--tcp=127.0.0.1:9"), L("--demote-for"), L("5"), good},
         2,
         {L("--demote-for needs --demote-after N")}},
        // "nan" compares false with every limit: it would run for ever.
        {"--duration nan",
         {L("--tcp=127.0.0.1:9"), L("--duration"), L("nan"), good},
         2,
         {L("--duration \"nan\" is not a positive number of seconds")}},
        {"--duration inf",
         {L("--tcp=127.0.0.1:9"), L("--duration"), L("inf"), good},
         2,
         {L("--duration \"inf\" is not a positive number of seconds")}},
        {"--write-after nan",
         {L("--tcp=127.0.0.1:9"), L("--write-after"), L("nan"), good},
         2,
         {L("--write-after \"nan\" is not a number of seconds")}},
        {"--write-after negative",
         {L("--tcp=127.0.0.1:9"), L("--write-after"), L("-1"), good},
         2,
         {L("--write-after \"-1\" is not a number of seconds")}},
        {"--demote-for nan",
         {L("--tcp=127.0.0.1:9"), L("--demote-after"), L("1"), L("--demote-for"), L("nan"), good},
         2,
         {L("--demote-for \"nan\" is not a positive number of seconds")}},
        {"--workload inf",
         {L("--tcp=127.0.0.1:9"), L("--workload"), L("inf"), good},
         2,
         {L("--workload \"inf\" is not a rate")}},
        {"plan --turnaround-ms nan",
         {L("plan"), good, L("--turnaround-ms"), L("nan")},
         2,
         {L("--turnaround-ms \"nan\" is not a number of milliseconds")}},
    };
    for (const Case& c : cases) {
        auto host = StartHost(c.args);
        EXPECT_EQ(host->Finish(), c.status) << c.name << "\n" << host->Describe();
        // A refused screen line is a note beside a result in one case and the reason for failing
        // in another, so the pieces are looked for in both streams joined together.
        const QString all = host->Output() + host->Errors();
        for (const QString& piece : c.expected)
            EXPECT_TRUE(all.contains(piece)) << c.name << ": " << all.toStdString();
    }
}

// Feeds the host's printed trace back into its decode command and checks the decoder's counts
// against the report of the same run. Three independent tallies have to agree: frames sent,
// silences, and retries plus give-ups.
TEST_F(EndToEnd, DecodeReadsTheHostsOwnTraceFrameByFrame) {
    const QString preset = Write("preset.txt", L("1 D100 0x1234\n1 M12 1\n"));
    const QString screen = Write("screen.csv", L("D, 100, 2\nM, 8, 8\nDRC, 200, 1\n"));
    // Drops are injected so that the trace also contains requests without a reply. The seed keeps
    // the choice of drops repeatable.
    Sim sim = StartSim({L("--preset"), preset, L("--drop"), L("0.3"), L("--seed"), L("3")});
    auto host =
        StartHost(LineOptions(sim) + QStringList{L("--trace"), L("--timeout-ms"), L("50"),
                                                 L("--write"), L("D101=7"), L("--scans"), L("3"),
                                                 L("--report"), File("report.json"), screen});
    // Status 0 is required although replies go missing: the default retries have to be enough for
    // this seed, or the write would be given up and the status would be 3.
    ASSERT_EQ(host->Finish(), 0) << host->Describe();
    sim.program->Stop();
    // The output is saved whole, including value lines and the summary, so the decoder must pick
    // the frames out of the other text.
    const QString trace = Write("trace.txt", host->Output());
    const QJsonObject report = ReadReport();

    auto decoder = StartHost({L("decode"), trace});
    ASSERT_EQ(decoder->Finish(), 0) << decoder->Describe();
    const QString out = decoder->Output();
    // Every frame sent and every reply (or silence) that came, and none of them bad.
    EXPECT_TRUE(out.contains(L("%1 frames, 0 bad").arg(2 * Int(report, "framesSent"))))
        << out.toStdString();
    // An answer withheld as another request's may still have been owed is a retry too.
    EXPECT_EQ(out.count(L(": no reply")) +
                  report.value(L("lateAnswers")).toObject().value(L("withheld")).toInt(),
              Int(report, "retries") + Int(report, "giveUpsNoReply"))
        << out.toStdString();
    EXPECT_TRUE(out.contains(L("write D101 x1: 0x0007 | station 1 | command 47 write words")))
        << out.toStdString();
}

// Measures the mean scan time in three runs against one simulator: without the dead station, with
// it demoted, and with it polled in each scan. Demotion must bring the time back to that of the
// first run.
TEST_F(EndToEnd, DemotingADeadStationGivesTheOthersTheirScanTimeBack) {
    const QString preset = Write("preset.txt", L("1 D0 101 102\n2 D0 201 202\n1 M3 1\n2 M4 1\n"));
    // Four blocks, two for each live station. The second screen adds two blocks for station 3, and
    // the frame counts further down build on these numbers.
    const QString live = L("D, 0, 2, 1\nM, 0, 8, 1\nD, 0, 2, 2\nM, 0, 8, 2\n");
    const QString withoutDead = Write("live.csv", live);
    const QString withDead = Write("all.csv", live + L("D, 0, 2, 3\nM, 0, 8, 3\n"));
    // Replies paced as at 9600 baud, so that a scan takes the time of its bytes on the line.
    Sim sim = StartSim({L("--preset"), preset, L("--stations"), L("1,2,3"), L("--dead"), L("3"),
                        L("--baud"), L("9600")});
    // Shared by all three runs, so that their scan times differ only by the screen and the
    // demotion options. One retry makes a give-up cost two frames.
    const QStringList common =
        LineOptions(sim) +
        QStringList{L("--multi-station"), L("--retries"), L("1"), L("--timeout-ms"), L("60"),
                    L("--inter-byte-ms"), L("20")};
    // The first fields describe a run, and the last two receive its results.
    struct Run {
        const char* name;
        QString screen;
        QStringList options;
        int scans;
        QJsonObject report;
        QString output;
    } runs[] = {
        {"without the dead station", withoutDead, {}, 10, {}, {}},
        {"dead station demoted",
         withDead,
         {L("--demote-after"), L("1"), L("--demote-for"), L("600")},
         10,
         {},
         {}},
        {"dead station polled", withDead, {}, 3, {}, {}},
    };
    // Taken by reference, because the results are stored in the row for the comparisons after the
    // loop.
    for (Run& r : runs) {
        auto host = StartHost(common + r.options +
                              QStringList{L("--scans"), QString::number(r.scans), L("--report"),
                                          File("report.json"), r.screen});
        // Station 3 never answers: the run is incomplete, but for the run without it.
        ASSERT_EQ(host->Finish(), r.screen == withoutDead ? 0 : 3) << r.name << "\n"
                                                                   << host->Describe();
        // All runs write to the same file name, so the report has to be read before the next run
        // overwrites it.
        r.report = ReadReport();
        r.output = host->Output();
    }
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const double without = runs[0].report.value(L("meanScanMs")).toDouble();
    const double demoted = runs[1].report.value(L("meanScanMs")).toDouble();
    const double polled = runs[2].report.value(L("meanScanMs")).toDouble();
    // Both ratios below divide by this figure.
    ASSERT_GT(without, 0);
    const std::string figures = L("scan without %1 ms, demoted %2 ms, polled %3 ms")
                                    .arg(without)
                                    .arg(demoted)
                                    .arg(polled)
                                    .toStdString();
    // Recorded as test properties, so the measured times appear in GoogleTest's XML report even
    // when the test passes.
    RecordProperty("scanMsWithoutDeadStation", QString::number(without).toStdString());
    RecordProperty("scanMsDemoted", QString::number(demoted).toStdString());
    RecordProperty("scanMsPolled", QString::number(polled).toStdString());
    // Demoted and absent may differ by 20 per cent. Polling the dead station must cost more than
    // three times as much, since its two blocks wait through two tries of 60 ms each, about 240 ms
    // added to each scan.
    EXPECT_NEAR(demoted / without, 1.0, 0.2) << figures;
    EXPECT_GT(polled / without, 3.0) << figures;

    // Station 3 cost the frames of its one give-up and no more.
    const QJsonObject& d = runs[1].report;
    // Four live blocks in each scan, plus the first try and the one retry that led to the
    // demotion. Ten scans make 4 * 10 + 2 = 42 frames.
    EXPECT_EQ(Int(d, "framesSent"), 4 * Int(d, "scans") + 2) << figures;
    const QJsonObject dead = StationOf(d, 3);
    EXPECT_EQ(dead.value(L("state")).toString(), QLatin1String("off scan"));
    EXPECT_EQ(Int(dead, "demotions"), 1);
    // The demotion lasts 600 s, far longer than the run, so no trial falls due.
    EXPECT_EQ(Int(dead, "trials"), 0);
    // From the second scan on, both blocks of station 3 are skipped, which gives at least 18 for
    // ten scans. The block still due in the first scan after the demotion can add one more, hence
    // a minimum and not an exact number.
    EXPECT_GE(Int(dead, "framesNotSent"), 2 * (Int(d, "scans") - 1));
    for (int s : {1, 2})
        EXPECT_EQ(StationOf(d, s).value(L("state")).toString(), QLatin1String("on scan")) << s;
    for (const char* piece : {"station 3 off scan for 600.0 s after 1 give-up in a row",
                              "| stations 1 on, 2 on, 3 ", "  3: off scan, trial in "})
        EXPECT_TRUE(runs[1].output.contains(L(piece))) << piece << "\n"
                                                       << runs[1].output.toStdString();
    // Without demotion the report and the output stay as they were.
    EXPECT_FALSE(runs[2].report.contains(L("stations")));
    EXPECT_FALSE(runs[2].output.contains(L("| stations")));
}

// Uses a short demotion of 0.2 s so that several trials fit into a run of 1.5 s. A trial must cost
// a single frame without retries, and an unanswered one must not count as a new demotion.
TEST_F(EndToEnd, AStationOffScanIsTriedWithOneFrameWhenItsTimeIsUp) {
    const QString screen = Write("screen.csv", L("D, 0, 2, 1\nD, 0, 2, 3\n"));
    Sim sim = StartSim({L("--stations"), L("1,3"), L("--dead"), L("3")});
    auto host = StartHost(LineOptions(sim) +
                          QStringList{L("--multi-station"), L("--retries"), L("2"),
                                      L("--timeout-ms"), L("50"), L("--demote-after"), L("2"),
                                      L("--demote-for"), L("0.2"), L("--duration"), L("1.5"),
                                      L("--report"), File("report.json"), screen});
    ASSERT_EQ(host->Finish(), 3) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const QJsonObject report = ReadReport();
    const QJsonObject dead = StationOf(report, 3);
    const int trials = Int(dead, "trials");
    // Two give-ups of three tries at 50 ms take about 0.3 s. The remaining 1.2 s leaves room for
    // several trials of about 0.25 s each, so two is a cautious minimum.
    EXPECT_GE(trials, 2) << host->Describe();
    EXPECT_EQ(Int(dead, "demotions"), 1);
    EXPECT_EQ(dead.value(L("state")).toString(), QLatin1String("off scan"));
    EXPECT_TRUE(host->Output().contains(L("station 3 still does not answer"))) << host->Describe();
    // Two give-ups of three attempts each, then one frame a trial; station 1 answers every frame.
    EXPECT_EQ(Int(report, "framesSent"), Int(report, "accepted") + 2 * 3 + trials);
    static const QRegularExpression deadCount(L("(\\d+) dead station"));
    const QRegularExpressionMatch m = deadCount.match(sim.program->Output());
    ASSERT_TRUE(m.hasMatch()) << sim.program->Describe();
    // The simulator counts the requests that reached the dead station on its own. The same sum, 6
    // plus the trials, confirms that the host's figures describe what was really sent.
    EXPECT_EQ(m.captured(1).toInt(), 2 * 3 + trials);
}

// What a terminal shows for a value no reply ever gave, decoded as the programs' output is.
QString Dash() {
    // The three bytes are an en dash in UTF-8. Decoding them with the local encoding yields the
    // same characters as the captured output, even where that encoding is not UTF-8.
    return QString::fromLocal8Bit("\xE2\x80\x93");
}

/** The line of the host's final table for `name` at `station`, empty when there is none. */
QString FinalLine(const QString& output, const QString& name, int station) {
    // At least one space must follow the name, so D0 does not match a row for D01. The name is
    // escaped because it is inserted into a pattern, and multiline mode lets ^ and $ match at each
    // line of the output.
    const QRegularExpression re(
        L("^  %1 +%2 .*$").arg(QRegularExpression::escape(name)).arg(station),
        QRegularExpression::MultilineOption);
    return re.match(output).captured(0);
}

QJsonObject ReportedVariable(const QJsonObject& report, const char* type, int address,
                             int station) {
    // Type, address and station must all match, since the same register can be on the screen for
    // several stations.
    for (const QJsonValue& v : report.value(L("variables")).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(L("type")).toString() == QLatin1String(type) &&
            o.value(L("address")).toInt() == address && o.value(L("station")).toInt() == station)
            return o;
    }
    return QJsonObject();
}

// Describes how a write comes to fail and what the table can still show for the register
// afterwards.
struct GivenUpCase {
    const char* name;
    bool lineGoes; // the simulator stops after the first read: the write finds no line
    int station;   // of the write, D0@station=777
    bool read;     // a read of D0 came before the give-up
};

void PrintTo(const GivenUpCase& c, std::ostream* os) {
    *os << c.name;
}

class GivenUpWrite : public EndToEnd, public ::testing::WithParamInterface<GivenUpCase> {};

// A write that was given up never shows as the register's value: the table shows the last value
// read, or a dash when there was none, with the give-up beside it, and the run exits 3.
TEST_P(GivenUpWrite, ShowsTheLastReadValueOrADashAndExits3) {
    const GivenUpCase& c = GetParam();
    const QString preset = Write("preset.txt", L("1 D0 1234\n"));
    const QString screen = Write("screen.csv", L("D, 0, 1, 1\nD, 0, 1, 3\n"));
    Sim sim = StartSim({L("--preset"), preset, L("--stations"), L("1,3"), L("--dead"), L("3")});
    // The value 777 differs from the preset 1234, so the two cannot be confused in the report or
    // in the table.
    const QString write = L("D0@%1=777").arg(c.station);
    // When the line is to go away, the write is held back for one second so that the first read
    // and the stop of the simulator can come before it. The run is also longer then, to leave time
    // for the give-up.
    auto host =
        StartHost(LineOptions(sim) + QStringList{L("--multi-station"), L("--timeout-ms"), L("100"),
                                                 L("--refresh-ms"), L("20"), L("--write"), write,
                                                 L("--write-after"), L(c.lineGoes ? "1" : "0"),
                                                 L("--duration"), L(c.lineGoes ? "3" : "2"),
                                                 L("--report"), File("report.json"), screen});
    // The read must have been shown before the simulator stops, or there would be no last value
    // for the table to keep.
    if (c.lineGoes) {
        ASSERT_FALSE(host->WaitForPrefix("").isNull());
        ASSERT_TRUE(WaitForValues(*host, {{Key(1, L("D0")), 1234}})) << host->Describe();
        ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();
    }
    EXPECT_EQ(host->Finish(), 3) << host->Describe();
    // Here the simulator has to stay up until the host has ended, because the failure must come
    // from the silent station and not from a lost line.
    if (!c.lineGoes) {
        ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();
    }

    const QJsonObject report = ReadReport();
    EXPECT_EQ(Int(report, "exitStatus"), 3);
    const QJsonObject w = report.value(L("writes")).toArray().at(0).toObject();
    EXPECT_EQ(w.value(L("outcome")).toString(), QLatin1String("given up")) << host->Describe();
    const QJsonObject v = ReportedVariable(report, "D", 0, c.station);
    const QString row = FinalLine(host->Output(), L("D0"), c.station);
    EXPECT_TRUE(row.contains(L("[write 777 given up]"))) << row.toStdString();
    // In one case the last value read must survive the failed write. In the other there is nothing
    // to keep, so the report has null and the table a dash.
    if (c.read) {
        EXPECT_EQ(v.value(L("value")).toDouble(), 1234.0) << host->Describe();
        EXPECT_TRUE(row.contains(L(" 1234 "))) << row.toStdString();
    } else {
        EXPECT_TRUE(v.value(L("value")).isNull()) << host->Describe();
        EXPECT_EQ(Int(v, "updates"), 0);
        EXPECT_TRUE(row.contains(Dash())) << row.toStdString();
    }
    // A value column shows the decimal number followed by its hexadecimal form. The note "[write
    // 777 given up]" is allowed, but "777 0x" would mean that the failed write is displayed as the
    // register's content.
    EXPECT_FALSE(row.contains(L("777 0x"))) << row.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Item, GivenUpWrite,
                         ::testing::Values(GivenUpCase{"ToADeadStation", false, 3, false},
                                           GivenUpCase{"AfterTheLineWentAway", true, 1, true}),
                         [](const ::testing::TestParamInfo<GivenUpCase>& i) {
                             return std::string(i.param.name);
                         });

// With the default timeouts a station that does not answer is named within 3 s, and polling
// goes on until it is stopped; a closed terminal (SIGHUP) still gives the summary and report.
TEST_F(EndToEnd, ADeadStationIsNamedWithinThreeSecondsWithTheDefaultTimeouts) {
    // Started with no options of its own, while the host asks for station 5. Nobody answers there,
    // although the line itself works.
    Sim sim = StartSim({});
    QElapsedTimer clock;
    clock.start();
    // Neither a timeout nor a retry count is given, since the defaults are what is under test.
    // Without --scans or --duration the host also keeps running, as the later checks need.
    auto host = StartHost(LineOptions(sim) + QStringList{L("--station"), L("5"), L("--read"),
                                                         L("D0:2"), L("--read"), L("M0:8"),
                                                         L("--report"), File("report.json")});
    const QString verdict = host->WaitForLine(
        [](const QString& l) { return l.contains(QLatin1String("no reply from station 5")); },
        3000);
    // Taken before any other check, so that it covers the host's start and the wait for the
    // message and nothing else.
    const qint64 took = clock.elapsed();
    ASSERT_FALSE(verdict.isEmpty()) << host->Describe();
    RecordProperty("deadStationVerdictMs", QString::number(took).toStdString());
    EXPECT_LT(took, 3000);
    // Four tries of at most one timeout each: about 2 s. A learned timeout stops waiting for a
    // reply that has not begun once it could no longer finish in time, so a little under 2 s.
    static const QRegularExpression said(L("no reply from station 5 after 4 tries in [12]\\.\\d s: "
                                           "check wiring, baud, parity, --station$"));
    EXPECT_TRUE(said.match(verdict).hasMatch()) << verdict.toStdString();
    EXPECT_TRUE(host->Running()) << host->Describe();
    // Exit status 1 stands for a run in which nothing ever answered, even though it was the signal
    // that ended it.
    EXPECT_EQ(host->Stop(SIGHUP), 1) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();
    EXPECT_TRUE(host->Output().contains(L("never answered: station 5"))) << host->Describe();
    const QJsonObject report = ReadReport();
    EXPECT_EQ(Int(report, "exitStatus"), 1);
    EXPECT_EQ(report.value(L("stationsNeverAnswered")).toArray(), QJsonArray{5});
}

// One way of naming the variables. All the cases ask for the same three: the pair at D500, M12 and
// DRC200.
struct ReadCase {
    const char* name;
    const char* screen; // written to a file, or given on standard input for "-"
    QStringList args;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class AdHocRead : public EndToEnd, public ::testing::WithParamInterface<ReadCase> {};

// --read and "-" give the host the same variables as a screen file would: every one is read
// and shows the simulator's value.
TEST_P(AdHocRead, ReadsWithoutAScreenFile) {
    const ReadCase& c = GetParam();
    // The words 0x4048 and 0xF5C3 joined as 0x4048F5C3 are the single-precision float closest to
    // 3.14. The high word lies at the lower address, which is why the cases ask for float-swap.
    const QString preset =
        Write("preset.txt", L("1 D500 0x4048\n1 D501 0xF5C3\n1 M12 1\n1 DRC200 70000\n"));
    const QString input = Write("input.csv", L(c.screen));
    Sim sim = StartSim({L("--preset"), preset});
    // Run through QProcess directly, because one case needs a file connected to standard input.
    // The same file is connected in all cases, and it is empty when the case has no screen.
    QProcess host;
    host.setStandardInputFile(input);
    QStringList args = LineOptions(sim) + c.args;
    // The cases are built before the temporary folder exists, so they carry the word SCREEN where
    // the real path belongs. It is filled in here.
    for (QString& a : args)
        a.replace(L("SCREEN"), input);
    host.start(L(QUORLIN_HOST_PATH),
               args + QStringList{L("--scans"), L("1"), L("--report"), File("report.json")});
    ASSERT_TRUE(host.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    ASSERT_EQ(host.exitCode(), 0) << out.toStdString() << err.toStdString();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    const QJsonObject report = ReadReport();
    const QJsonArray vars = report.value(L("variables")).toArray();
    // Three and not four: the two words of D500:2 form a single variable when viewed as a float.
    EXPECT_EQ(vars.size(), 3) << out.toStdString();
    for (const QJsonValue& v : vars)
        EXPECT_GE(Int(v.toObject(), "updates"), 1) << out.toStdString();
    const Memory dump = ReadDump();
    // The raw value of the pair is 0xF5C34048, with D500 in the low half. It stays in address
    // order, whatever the format. Only the displayed text swaps the words to give 3.14.
    const Memory values = Values(report);
    // D500 and D501 are one value in the float view, the lower address in the low half.
    EXPECT_EQ(values.value(Key(1, L("D500"))),
              dump.value(Key(1, L("D500"))) | dump.value(Key(1, L("D501"))) << 16);
    EXPECT_EQ(values.value(Key(1, L("M12"))), 1u);
    EXPECT_EQ(values.value(Key(1, L("DRC200"))), dump.value(Key(1, L("DRC200"))));
    // The float view of D500..D501, high word first.
    EXPECT_TRUE(FinalLine(out, L("D500"), 1).contains(L(" 3.14 "))) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Host, AdHocRead,
    ::testing::Values(
        ReadCase{
            "ReadAlone",
            "",
            {L("--read"), L("D500:2/float-swap"), L("--read"), L("m12"), L("--read"), L("DRC200")}},
        ReadCase{"ScreenFromStandardInput",
                 "type;address;count;station;format;tag\nD;500;2;;float-swap;\"Flow, l/s\"\n"
                 "M;12;1;;;\nDRC;200;1\n",
                 {L("-")}},
        ReadCase{"ScreenFileAndRead",
                 "D, 500, 2, 1, float-swap\nM, 12, 1\n",
                 {L("SCREEN"), L("--read"), L("DRC200")}}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// Every way a run ends before polling leaves the report, with the reason and exit status 2.
TEST_F(EndToEnd, AFailedStartStillWritesTheReport) {
    const QString good = Write("good.csv", L("D, 100, 1\n"));
    const QString bad = Write("bad.csv", L("D, 10000, 1\n"));
    struct Case {
        const char* name;
        QStringList args;
        // A part of the reason that must be stored in the report's "error" field.
        const char* error;
    } cases[] = {
        {"line that cannot be opened", {L("--tcp=127.0.0.1:1"), good}, "127.0.0.1:1"},
        {"serial device that is not there",
         {L("--port=/dev/nonexistent-tty"), good},
         "/dev/nonexistent-tty"},
        {"bad screen", {L("--tcp=127.0.0.1:1"), bad}, "bad line in"},
        {"driver of the other Qt",
         {L("--tcp=127.0.0.1:1"), L("--library=") + L(QUORLIN_OTHER_QT_DRIVER_PATH), good},
         "is built for Qt"},
    };
    for (const Case& c : cases) {
        // Removes the report of the previous case. Otherwise a host that wrote none would be
        // judged by the old file.
        QFile::remove(File("report.json"));
        auto host = StartHost(c.args + QStringList{L("--report"), File("report.json")});
        EXPECT_EQ(host->Finish(), 2) << c.name << "\n" << host->Describe();
        const QJsonObject report = ReadReport();
        EXPECT_EQ(Int(report, "exitStatus"), 2) << c.name;
        EXPECT_TRUE(report.value(L("error")).toString().contains(L(c.error)))
            << c.name << ": " << report.value(L("error")).toString().toStdString();
        // The reason in the report has to appear word for word on standard error too, so a user
        // and a program reading the report learn the same thing.
        EXPECT_TRUE(host->Errors().contains(report.value(L("error")).toString())) << c.name;
    }
}

// A PLC that answers in order but now and then late, as a busy PLC or a slow gateway does. The
// answers name no address, so a late one looks like the next request's; the host must take none
// of them for another request's answer, whatever its timeout.
struct LateCase {
    const char* name;
    int lateMs; ///< how much later every fifth or so answer comes; the host waits 50 ms
    bool writes;
    int retries;
    bool tcp; ///< TCP without pacing; otherwise a pseudo-terminal paced at 9600 baud
    /** The learned timeout, from its default ceiling: it must take no more late answers and
     *  misreport no more writes than the fixed one. */
    bool autoTimeout;
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class LateAnswers : public EndToEnd, public ::testing::WithParamInterface<LateCase> {};

// Delays about one answer in five and then compares every value shown and every write reported
// with the simulator's memory. A late answer accepted for another request would show up as a wrong
// value or as a write called done that never took effect.
TEST_P(LateAnswers, AreTakenAtMostOnceAndNoWriteIsMisreported) {
    const LateCase& c = GetParam();
    // Ten blocks of one register each, every one with a value of its own, so that another
    // block's value shows.
    QString screen, preset;
    // Register D(100 * i) holds 1000 + i, so D300 holds 1003. The right value can be worked out
    // from the address alone, which the checks below do with 1000 + address / 100.
    for (int i = 0; i < 10; ++i) {
        screen += L("D, %1, 1\n").arg(100 * i);
        preset += L("1 D%1 %2\n").arg(100 * i).arg(1000 + i);
    }
    const QString presetFile = Write("preset.txt", preset);
    const QString late = QString::number(c.lateMs);
    // The probability is 0.2, and the range of delays has equal ends, so each late answer is
    // delayed by exactly the same time. The seed fixes which answers are delayed.
    QStringList simOptions{L("--preset"),  presetFile,           L("--late"), L("0.2"),
                           L("--late-ms"), late + L(":") + late, L("--seed"), L("5")};
    if (!c.tcp) simOptions << L("--baud") << L("9600");
    Sim sim = StartSim(simOptions, c.tcp ? 0 : -1);
    QStringList hostOptions = LineOptions(sim);
    hostOptions << L("--timeout-ms") << (c.autoTimeout ? L("auto") : L("50")) << L("--retries")
                << QString::number(c.retries) << L("--refresh-ms") << L("10") << L("--report")
                << File("report.json");
    // Within this test the name means a number of writes and hides the table of the same name
    // above.
    const int kWrites = 20;
    if (c.writes) {
        // D2000 to D2019 receive 7000 to 7019. None of them is on the screen and no two values are
        // alike, so each write can be judged separately in the dump.
        for (int i = 0; i < kWrites; ++i)
            hostOptions << L("--write") << L("D%1=%2").arg(2000 + i).arg(7000 + i);
        hostOptions << L("--scans") << L("1");
    } else {
        hostOptions << L("--duration") << L("2");
    }
    auto host = StartHost(hostOptions << Write("screen.csv", screen));
    // 3: some write was not done (given up), as with --retries 0 and a late answer.
    const int status = host->Finish();
    ASSERT_TRUE(status == 0 || status == 3) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();

    // Every value the host showed, against the value the simulator always held there.
    static const QRegularExpression shown(L("^\\S+ D(\\d+) @1 = (\\d+) "));
    int lines = 0, wrong = 0;
    QMap<int, int> lastShown;
    for (const QString& line : host->Output().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = shown.match(line);
        // Addresses from 2000 up belong to the writes and are judged from the dump instead.
        if (!m.hasMatch() || m.captured(1).toInt() >= 2000) continue;
        ++lines;
        const int address = m.captured(1).toInt();
        wrong += m.captured(2).toInt() != 1000 + address / 100;
        // Keeps only the latest value for each register. Inserting an existing key replaces its
        // value.
        lastShown.insert(address, m.captured(2).toInt());
    }
    for (auto it = lastShown.cbegin(); it != lastShown.cend(); ++it)
        EXPECT_EQ(it.value(), 1000 + it.key() / 100) << "D" << it.key() << " was not read again";

    const Memory dump = ReadDump();
    int done = 0, givenUp = 0, misreported = 0, givenUpButHeld = 0;
    for (const QJsonValue& v : ReadReport().value(L("writes")).toArray()) {
        const QJsonObject w = v.toObject();
        // Compares the write's own address and value, as the report gives them, with the
        // simulator's final memory. No register is written twice, so a later write cannot disturb
        // the result.
        const bool held =
            dump.value(Key(1, L("D%1").arg(Int(w, "address"))), 0) == quint32(Int(w, "value"));
        const QString outcome = w.value(L("outcome")).toString();
        if (outcome == QLatin1String("done")) {
            ++done;
            // Only a write that is called done and is not held counts as misreported. The
            // opposite, given up but held, can happen when the answer came too late to be used, so
            // it is printed but not treated as an error.
            misreported += !held;
        } else if (outcome == QLatin1String("given up")) {
            ++givenUp;
            givenUpButHeld += held;
        }
    }
    if (c.writes) {
        // Each of the 20 writes must have ended in one of the two known outcomes. One that is
        // missing from the report or still pending would make the sum too small.
        EXPECT_EQ(done + givenUp, kWrites) << host->Describe();
    }
    EXPECT_EQ(status, givenUp > 0 ? 3 : 0) << host->Describe();

    static const QRegularExpression lateLine(L("late answers: (\\d+) frames discarded"));
    const QRegularExpressionMatch m = lateLine.match(host->Output());
    // The learned timeout may take every slow answer in time: then none is late at all.
    ASSERT_TRUE(m.hasMatch() || c.autoTimeout) << host->Describe();
    std::printf(
        "late answers %s: %d ms late, %d value lines, %d wrong; %d writes done, %d given up "
        "(%d of them held), %d misreported; %s frames discarded\n",
        c.name, c.lateMs, lines, wrong, done, givenUp, givenUpButHeld, misreported,
        m.hasMatch() ? qPrintable(m.captured(1)) : "0");

    EXPECT_EQ(wrong, 0) << host->Describe();
    EXPECT_EQ(misreported, 0) << host->Describe();
    // Within twice the timeout the quiet wait takes every late answer: none is ever taken.
    if (c.lateMs < 100) {
        EXPECT_EQ(wrong, 0) << host->Describe();
    }
    // Every delay used exceeds the fixed timeout of 50 ms, so the host must have noticed late
    // answers and said so. A learned timeout may have grown past them, so nothing is required
    // there.
    if (!c.autoTimeout) {
        EXPECT_TRUE(host->Output().contains(L("PLC answers late: up to "))) << host->Describe();
    }
}

std::vector<LateCase> LateCases() {
    std::vector<LateCase> cases;
    // LateCase keeps only a pointer to its name, so the strings must live as long as the tests do.
    // That is why they are static and not local.
    static std::vector<std::string> names;
    // Reserving up front keeps the strings in place. If the vector had to grow, short strings
    // would move together with their characters and the pointers already handed out would dangle.
    // One call adds 2 * 2 * 4 * 2 * 2 = 64 names, so raise the figure if the combinations outgrow
    // it.
    names.reserve(128);
    for (bool autoTimeout : {false, true})
        for (bool tcp : {false, true})
            // 1.5, 2.1, 2.5 and 4.5 times the fixed timeout.
            for (int late : {75, 105, 125, 225})
                for (bool writes : {false, true})
                    for (int retries : {0, 3}) {
                        // Spells out every setting of the case, for example
                        // "Pty9600_75ms_Reads_Retries0". Test names must be unique within the
                        // suite, so a new dimension has to appear here as well.
                        names.push_back(std::string(tcp ? "Tcp" : "Pty9600") + "_" +
                                        std::to_string(late) + "ms_" +
                                        (writes ? "Writes" : "Reads") + "_Retries" +
                                        std::to_string(retries) + (autoTimeout ? "_Auto" : ""));
                        cases.push_back(
                            {names.back().c_str(), late, writes, retries, tcp, autoTimeout});
                    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFifthAnswer, LateAnswers, ::testing::ValuesIn(LateCases()),
                         [](const ::testing::TestParamInfo<LateCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(EndToEnd, APlcThatSlowsDownCostsAFewFramesAndTheLearnedTimeoutSettles) {
    // From 5 ms to 150 ms turnaround a second into the run: the learned timeout is far too short
    // then, and every request sent meanwhile is still answered, in turn. Ten blocks with values
    // of their own, so that an answer taken for another block's shows.
    QString screen, preset;
    for (int i = 0; i < 10; ++i) {
        screen += L("D, %1, 1\n").arg(100 * i);
        preset += L("1 D%1 %2\n").arg(100 * i).arg(1000 + i);
    }
    // The step "150@1" changes the turnaround to 150 ms after one second. The first second at 5 ms
    // is what teaches the host a short timeout.
    Sim sim = StartSim({L("--preset"), Write("preset.txt", preset), L("--baud"), L("115200"),
                        L("--turnaround-ms"), L("5"), L("--turnaround-step"), L("150@1")});
    auto host =
        StartHost(LineOptions(sim) + QStringList{L("--baud"), L("115200"), L("--duration"), L("5"),
                                                 L("--refresh-ms"), L("10"), L("--report"),
                                                 File("report.json"), Write("screen.csv", screen)});
    ASSERT_EQ(host->Finish(), 0) << host->Describe();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();
    // Makes sure that the slowdown took place. Without it the remaining checks would only describe
    // a fast PLC.
    ASSERT_TRUE(sim.program->Output().contains(L("turnaround now 150 ms")))
        << sim.program->Describe();

    static const QRegularExpression shown(L("^\\S+ D(\\d+) @1 = (\\d+) "));
    int wrong = 0;
    for (const QString& line : host->Output().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = shown.match(line);
        // The expected value follows from the address: D700 must show 1007.
        if (m.hasMatch()) wrong += m.captured(2).toInt() != 1000 + m.captured(1).toInt() / 100;
    }
    const QJsonObject report = ReadReport();
    // Requests sent for which no answer was accepted. This is the price of adapting, and it is
    // limited to 8 below.
    const int lost = Int(report, "framesSent") - Int(report, "accepted");
    const QJsonObject station =
        report.value(L("timeout")).toObject().value(L("stations")).toArray().at(0).toObject();
    const double timeoutMs = station.value(L("timeoutMs")).toDouble();
    std::printf("slowing PLC: %d frames without an answer, %d wrong values shown, timeout now "
                "%.0f ms\n",
                lost, wrong, timeoutMs);
    EXPECT_EQ(wrong, 0) << host->Describe();
    EXPECT_LE(lost, 8) << host->Describe();
    // Settled: waiting for the slow PLC, not at the ceiling, and every block read in the last
    // two seconds, at 1.5 s a scan.
    EXPECT_GE(timeoutMs, 150) << host->Describe();
    // A timeout below 150 ms would be too short for the slowed PLC, and one of 500 ms or more
    // would mean that it kept growing instead of settling near the real delay.
    EXPECT_LT(timeoutMs, 500) << host->Describe();
    EXPECT_TRUE(station.value(L("learned")).toBool());
    for (const QJsonValue& v : report.value(L("variables")).toArray())
        EXPECT_GE(v.toObject().value(L("lastUpdateMs")).toDouble(), 3000) << host->Describe();
    ExpectSameValues(report, ReadDump());
}

// Signals must interrupt a wait of a minute. The two rows put the host into different waits, one
// for a reply and one for the pause between requests, and both must end within a second with the
// summary and the report written.
TEST_F(EndToEnd, ASignalEndsALongWaitAtOnceWithTheSummary) {
    const QString screen = Write("screen.csv", L("D, 0, 2\n"));
    // A station that never answers, a minute's timeout, and a minute between requests.
    struct Row {
        const char* what;
        QStringList options;
        int signal;
    } rows[] = {
        {"SIGTERM in a 60 s reply timeout", {L("--timeout-ms"), L("60000")}, SIGTERM},
        {"SIGINT in a 60 s pause between requests",
         {L("--timeout-ms"), L("10"), L("--inter-frame-ms"), L("60000")},
         SIGINT},
    };
    for (const Row& row : rows) {
        Sim sim = StartSim({L("--dead"), L("1")});
        auto host = StartHost(LineOptions(sim) + row.options +
                              QStringList{L("--report"), File("report.json"), screen});
        // The host has to be polling before it gets the signal, so that what is interrupted is the
        // wait and not the start.
        ASSERT_TRUE(host->WaitForText("quorlin-host: polling")) << host->Describe();
        // Half a second lets the host enter the long wait. In the second row the first request
        // times out after 10 ms, so the 60 s pause has begun by then.
        QThread::msleep(500);
        QElapsedTimer stopped;
        stopped.start();
        host->Stop(row.signal);
        EXPECT_LT(stopped.elapsed(), 1000) << row.what;
        EXPECT_TRUE(host->Output().contains(L("summary: "))) << row.what << host->Describe();
        EXPECT_TRUE(QFile::exists(File("report.json"))) << row.what;
        // The next row checks that the file exists, and a report left over from this one would
        // satisfy it.
        QFile::remove(File("report.json"));
        sim.program->Stop();
    }
}

} // namespace

// A main of its own is needed because the Qt application object must exist before the first test
// and outlive the last one. It keeps a reference to argc, so it is created here in the same scope,
// and GoogleTest then takes its own options out of the arguments.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
