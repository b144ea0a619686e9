// A PLC whose answers come later than the host waits, with the real programs on a real line. The
// replies name the station and the command but no address, so an answer the PLC still owes that
// the host takes for a later request's answer of the same length shows one register's value
// under another's name. Every register of the screen holds a value of its own, and every reply
// that the host's trace shows accepted is decoded with the host's own decoder and held against
// the simulator's memory.
#include "e2e/EndToEnd.h"

#include "protocol/Frame.h"
#include "protocol/RegisterTypes.h"
#include "tools/host/analysis/FrameDecoder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace quorlin::e2e;
using quorlin::host::DecodeReply;
using quorlin::host::DecodeRequest;
using quorlin::host::RequestMeaning;

namespace {

// Six blocks of one D register, whose replies are 13 bytes as Y's one word is; two words of X,
// two D pairs and a DRC register, 17 bytes each; T points, 25 bytes. The D blocks are 100
// apart, so that the driver merges none of them.
const char kScreen[] = "# type, address, count\n"
                       "X, 0, 16\n"
                       "Y, 0, 8\n"
                       "T, 0, 8\n"
                       "D, 0, 1\n"
                       "D, 100, 1\n"
                       "D, 200, 1\n"
                       "D, 300, 1\n"
                       "D, 400, 1\n"
                       "D, 500, 1\n"
                       "D, 600, 2\n"
                       "D, 700, 2\n"
                       "DRC, 200, 1\n";

constexpr int kStation = 1;

// Points sixteen at a time: bit j is point first + j, as a "46" read packs them into a word.
struct PointWord {
    const char* type;
    int first;
    quint16 bits;
};
const PointWord kPointWords[] = {
    {"X", 0, 0x8421}, {"X", 16, 0x0F0F}, {"Y", 0, 0x1234}, {"T", 0, 0x2A48}};

/** The PLC's memory: no two words of the screen alike and none zero, so that a value shown under
 *  another register's name never matches by chance. */
Memory PlcMemory() {
    Memory m;
    for (int a : {0, 100, 200, 300, 400, 500, 600, 601, 700, 701})
        m.insert(Key(kStation, L("D%1").arg(a)), 0x4000u + quint32(a));
    m.insert(Key(kStation, L("DRC200")), 0x7A5A3C3Cu);
    for (const PointWord& w : kPointWords)
        for (int j = 0; j < 16; ++j)
            if (w.bits >> j & 1)
                m.insert(Key(kStation, L("%1%2").arg(L(w.type)).arg(w.first + j)), 1);
    return m;
}

QString PresetText(const Memory& memory) {
    QString text;
    for (auto it = memory.cbegin(); it != memory.cend(); ++it)
        text += L("%1 %2\n").arg(it.key()).arg(it.value());
    return text;
}

// Writes go to registers of their own, off the screen, so that every value read has one right
// answer.
constexpr int kWrites = 4;
QString WrittenRegister(int i) {
    return L("D%1").arg(3000 + i);
}
quint32 WrittenValue(int i) {
    return 7000u + quint32(i);
}

/** A value a read reply gave, and what the PLC holds there. */
struct Shown {
    QString name; ///< "D100", "DRC200", "T3", or "X0..15" for a word of points
    quint32 value;
    quint32 held;
};

quint32 Held(const Memory& memory, const QString& type, int address) {
    return memory.value(Key(kStation, type + QString::number(address)), 0);
}

/** The values of a read reply to `q`, each beside the PLC's own (0 where `memory` has none). */
QList<Shown> ValuesOf(const RequestMeaning& q, const QByteArray& reply, const Memory& memory) {
    QList<Shown> shown;
    const QByteArray data =
        reply.mid(quorlin::kReplyDataOffset, reply.size() - quorlin::kReplyOverhead);
    if (q.command == quorlin::kCmdReadPoints) {
        for (int i = 0; i < data.size(); ++i)
            shown.append({q.type + QString::number(q.address + i), data.at(i) == '1' ? 1u : 0u,
                          Held(memory, q.type, q.address + i)});
        return shown;
    }
    const bool points = quorlin::IsBitWordType(quorlin::RegTypeFromText(q.type));
    const int width = q.type == QLatin1String("DRC") ? 8 : 4;
    for (int k = 0; k < data.size() / width; ++k) {
        const quint32 v = quorlin::HexValue(data.constData() + width * k, width);
        if (!points) {
            shown.append(
                {q.type + QString::number(q.address + k), v, Held(memory, q.type, q.address + k)});
            continue;
        }
        const int first = q.address + 16 * k;
        quint32 held = 0;
        for (int j = 0; j < 16; ++j)
            held |= (Held(memory, q.type, first + j) != 0 ? 1u : 0u) << j;
        shown.append({L("%1%2..%3").arg(q.type).arg(first).arg(first + 15), v, held});
    }
    return shown;
}

/** What the accepted read replies of a trace showed. */
struct Accepted {
    int replies = 0;
    int wrong = 0;         ///< replies that gave some register a value the PLC never held there
    QStringList wrongOnes; ///< the first of them, request and reply
};

/** Every read reply that the host's trace shows accepted, taken as the answer to the request
 *  traced before it, against `memory` (0 where it has nothing). */
Accepted AcceptedReads(const QString& trace, const Memory& memory) {
    static const QRegularExpression sent(L("^\\S+ -> (\\S+)  (.*)$"));
    static const QRegularExpression taken(L("^\\S+ <- (\\S+)  (.*)  \\[accepted, \\d+ ms\\]$"));
    Accepted a;
    QString requestLine;
    QByteArray request;
    for (const QString& line : trace.split(QLatin1Char('\n'))) {
        QString error;
        const QRegularExpressionMatch s = sent.match(line);
        if (s.hasMatch()) {
            requestLine = line;
            request.clear();
            if (!s.captured(2).contains(L("[not sent"))) {
                EXPECT_TRUE(quorlin::tools::BytesFromReadable(s.captured(1), request, error))
                    << line.toStdString() << ": " << error.toStdString();
            }
            continue;
        }
        const QRegularExpressionMatch t = taken.match(line);
        if (!t.hasMatch()) continue;
        QByteArray reply;
        EXPECT_TRUE(quorlin::tools::BytesFromReadable(t.captured(1), reply, error))
            << line.toStdString() << ": " << error.toStdString();
        const RequestMeaning q = DecodeRequest(request);
        EXPECT_TRUE(q.valid) << "accepted without a request before it: " << line.toStdString();
        if (!q.valid || q.item.source.access != 0) continue;
        ++a.replies;
        EXPECT_TRUE(DecodeReply(&q, reply).ok) << line.toStdString();
        QStringList wrong;
        for (const Shown& v : ValuesOf(q, reply, memory))
            if (v.value != v.held)
                wrong << L("%1 0x%2, the PLC holds 0x%3")
                             .arg(v.name)
                             .arg(v.value, 0, 16)
                             .arg(v.held, 0, 16);
        if (wrong.isEmpty()) continue;
        if (++a.wrong <= 5)
            a.wrongOnes << requestLine + QLatin1Char('\n') + line + L("\n    ") +
                               wrong.join(L("; "));
    }
    return a;
}

/** How the writes ended, against what the simulator holds at the end. */
struct WriteOutcomes {
    int done = 0;
    int doneNotHeld = 0;
    int givenUp = 0;
    int givenUpHeld = 0;
    int other = 0;     ///< still pending when the run ended
    QStringList lines; ///< each write, its outcome and what the PLC holds
};

WriteOutcomes OutcomesOf(const QJsonObject& report, const Memory& dump) {
    WriteOutcomes o;
    for (const QJsonValue& v : report.value(L("writes")).toArray()) {
        const QJsonObject w = v.toObject();
        const QString reg =
            w.value(L("type")).toString() + QString::number(w.value(L("address")).toInt());
        const bool held =
            dump.value(Key(kStation, reg), 0) == quint32(w.value(L("value")).toDouble());
        const QString outcome = w.value(L("outcome")).toString();
        o.lines << L("%1: %2, the PLC holds %3")
                       .arg(w.value(L("write")).toString(), outcome)
                       .arg(dump.value(Key(kStation, reg), 0));
        if (outcome == QLatin1String("done")) {
            ++o.done;
            o.doneNotHeld += !held;
        } else if (outcome == QLatin1String("given up")) {
            ++o.givenUp;
            o.givenUpHeld += held;
        } else {
            ++o.other;
        }
    }
    return o;
}

/** How the PLC answers: its turnaround over the run, or its late replies. */
struct Behaviour {
    const char* name;
    QStringList options;
    QStringList announced; ///< what the simulator says when a step acts
    bool startsFast;       ///< at 2 ms for the first second
    bool beyondCeiling;    ///< slower than the learned timeout's ceiling, --timeout-max-ms 500
};

// Steps a second in, the PLC answered at 2 ms until then: long enough for the learned timeout
// to have come down to the fast PLC's.
std::vector<Behaviour> Behaviours() {
    const QString fast = L("--turnaround-ms");
    const QString step = L("--turnaround-step");
    return {
        {"SlowsFrom2To300ms",
         {fast, L("2"), step, L("300@1")},
         {L("turnaround now 300 ms")},
         true,
         false},
        {"SlowsTo300msAndBackTo2",
         {fast, L("2"), step, L("300@1"), step, L("2@3")},
         {L("turnaround now 300 ms"), L("turnaround now 2 ms")},
         true,
         false},
        {"SlowsTo1500msBeyondTheCeiling",
         {fast, L("2"), step, L("1500@1")},
         {L("turnaround now 1500 ms")},
         true,
         true},
        {"Jitters2To400ms", {L("--turnaround-jitter"), L("2:400")}, {}, false, false},
        {"TenPerCentLate100To400ms",
         {fast, L("2"), L("--late"), L("0.1"), L("--late-ms"), L("100:400")},
         {},
         true,
         false},
    };
}

struct TimingCase {
    std::string name;
    Behaviour plc;
    bool tcp;
    int baud;     ///< the simulator paces its replies at it; the host is told it too
    bool learned; ///< --timeout-ms auto (the default), else a fixed 100 ms
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<TimingCase> TimingCases() {
    std::vector<TimingCase> cases;
    for (const Behaviour& plc : Behaviours())
        for (bool tcp : {true, false})
            for (int baud : {9600, 115200})
                for (bool learned : {true, false})
                    cases.push_back({std::string(plc.name) + "_" + (tcp ? "Tcp" : "Pty") +
                                         std::to_string(baud) + "_" +
                                         (learned ? "LearnedTimeout" : "Fixed100ms"),
                                     plc, tcp, baud, learned});
    return cases;
}

/** What the host printed from its summary on, and its errors: enough to say why a run failed
 *  without the whole trace. */
std::string Closing(ChildProgram& host) {
    const QString out = host.Output();
    const int at = int(out.lastIndexOf(L("summary: ")));
    return (out.mid(std::max(at, 0)) + L("--- stderr:\n") + host.Errors()).toStdString();
}

class PlcTimingScreen : public EndToEnd {};

// The screen is what the table needs: at least six blocks of one reply length, as the driver
// plans them.
TEST_F(PlcTimingScreen, HasSixBlocksOfOneReplyLength) {
    auto planner = StartHost({L("plan"), Write("screen.csv", L(kScreen)), L("--json")});
    ASSERT_EQ(planner->Finish(), 0) << planner->Describe();
    QMap<int, int> blocksOfLength;
    const QJsonObject plan = QJsonDocument::fromJson(planner->Output().toUtf8()).object();
    for (const QJsonValue& b : plan.value(L("blocks")).toArray())
        ++blocksOfLength[b.toObject().value(L("replyBytes")).toInt()];
    EXPECT_GE(blocksOfLength.value(13), 6) << planner->Describe();
    EXPECT_GE(blocksOfLength.value(17), 4) << planner->Describe();
}

class PlcTiming : public EndToEnd, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(PlcTiming, ShowsNoValueUnderAnotherRegistersNameAndMisreportsNoWrite) {
    const TimingCase& c = GetParam();
    const Memory plc = PlcMemory();
    const QString baud = QString::number(c.baud);
    // One seed, so that the jitter and the late replies come the same way in every run.
    Sim sim = StartSim(QStringList{L("--preset"), Write("preset.txt", PresetText(plc)), L("--baud"),
                                   baud, L("--seed"), L("2")} +
                           c.plc.options,
                       c.tcp ? 0 : -1);
    QStringList options = LineOptions(sim);
    options << L("--baud") << baud << L("--retries") << L("3") << L("--duration") << L("5")
            << L("--trace") << L("--report") << File("report.json");
    if (!c.learned) options << L("--timeout-ms") << L("100");
    // Half a second after the first step, while the PLC is slow.
    options << L("--write-after") << L("1.5");
    for (int i = 0; i < kWrites; ++i)
        options << L("--write") << L("%1=%2").arg(WrittenRegister(i)).arg(WrittenValue(i));
    auto host = StartHost(options << Write("screen.csv", L(kScreen)));
    const int status = host->Finish();
    ASSERT_EQ(sim.program->Stop(), 0) << sim.program->Describe();
    for (const QString& said : c.plc.announced)
        ASSERT_TRUE(sim.program->Output().contains(said)) << sim.program->Describe();

    const Accepted reads = AcceptedReads(host->Output(), plc);
    const WriteOutcomes writes = OutcomesOf(ReadReport(), ReadDump());
    std::printf("plc timing %s: %d read replies accepted, %d wrong; writes %d done (%d not held), "
                "%d given up (%d held), %d pending; exit %d\n",
                c.name.c_str(), reads.replies, reads.wrong, writes.done, writes.doneNotHeld,
                writes.givenUp, writes.givenUpHeld, writes.other, status);
    std::fflush(stdout);

    // A PLC that starts at 2 ms answers the first scan, 12 blocks, within its first second.
    EXPECT_GE(reads.replies, c.plc.startsFast ? 12 : 1) << Closing(*host);
    EXPECT_EQ(reads.wrong, 0) << reads.wrongOnes.join(L("\n")).toStdString();
    const std::string outcomes = writes.lines.join(L("\n")).toStdString();
    EXPECT_EQ(writes.doneNotHeld, 0) << outcomes;
    EXPECT_TRUE(status == 0 || status == 1 || status == 3) << Closing(*host);
    if (!c.plc.beyondCeiling) {
        // Three retries: a write whose answer came late is asked again, and the answer counts.
        EXPECT_EQ(writes.givenUpHeld, 0) << outcomes;
        return;
    }
    // No wait the host accepts covers this PLC: the run says so and does not pass. Its answers
    // are not taken, a write's acknowledgement neither, so a write it did is given up: the
    // verdict says why.
    static const QRegularExpression verdict(
        L("answers later than \\d+ ms: raise --timeout-(max-)?ms"));
    EXPECT_TRUE(verdict.match(host->Output() + host->Errors()).hasMatch()) << Closing(*host);
    EXPECT_TRUE(status == 1 || status == 3) << "exit " << status;
}

INSTANTIATE_TEST_SUITE_P(OwedAnswers, PlcTiming, ::testing::ValuesIn(TimingCases()),
                         [](const ::testing::TestParamInfo<TimingCase>& i) {
                             return i.param.name;
                         });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
