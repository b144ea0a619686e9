// The soak's checker on made-up runs: a sound run passes, and each way a driver, host or
// simulator can go wrong makes it fail with a line that names what went wrong.
#include "SoakCheck.h"

#include <gtest/gtest.h>
#include <quorlin/Quorlin.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using namespace quorlin::host;

namespace {

// Turns literals into the QString keys and values used throughout the cases.
QString L(const char* text) {
    return QString::fromLatin1(text);
}

/** A run as its files would hold it, in pieces that a case can change. */
struct SoakRun {
    // Written out in this order. Cases insert and remove by position, so moving lines in the
    // constructor changes what they do.
    QList<QJsonObject> journal;
    QMap<QString, QString> dump; ///< "1 D100" -> value text
    QByteArray preset = "1 X0 1\n1 D100 9\n";
    QJsonObject report;
    QJsonArray variables;
    // In the sound run requests equals the report's framesSent (100) and clean equals its accepted
    // (80). Cases upset one side of such a pair.
    int requests = 100, clean = 80, faulty = 10;
    QByteArray faultNote = "corrupted", cleanNote; ///< what the trace says of a reply's faults
    int requestsLost = 0;

    // The time follows from n: write 5 is made at 500 ms. n numbers the line while subTag is what
    // an outcome refers to, so a case can let the two differ.
    static QJsonObject Write(int n, int subTag, const char* type, int address,
                             std::initializer_list<double> values, int station = 1) {
        QJsonArray v;
        for (double x : values)
            v.append(x);
        return QJsonObject{{L("event"), L("write")}, {L("n"), n},          {L("subTag"), subTag},
                           {L("ms"), 100 * n},       {L("type"), L(type)}, {L("station"), station},
                           {L("address"), address},  {L("values"), v},     {L("result"), 1}};
    }
    // The tags 1 and -1 are fixed, which is why the expected messages below read "(tag 1, -1, 99,
    // status 1)".
    static QJsonObject Outcome(int subTag, int status, double ms) {
        return QJsonObject{{L("event"), L("outcome")}, {L("subTag"), subTag}, {L("ms"), ms},
                           {L("status"), status},      {L("callbackTag"), 1}, {L("hostTag"), -1}};
    }
    static QJsonObject Resident(double ms, double kib) {
        return QJsonObject{{L("event"), L("rss")}, {L("ms"), ms}, {L("kib"), kib}};
    }
    // updatedMs decides whether the value counts as read after the register's last write. The
    // station is fixed at 1.
    static QJsonObject Variable(const char* type, int address, double value, double updatedMs) {
        return QJsonObject{{L("type"), L(type)}, {L("address"), address},
                           {L("station"), 1},    {L("value"), value},
                           {L("updates"), 3},    {L("lastUpdateMs"), updatedMs}};
    }

    /** Every writable type written once on station 1 and reported done; then D100 written
     *  again and given up, after which the simulator holds the later value. */
    SoakRun() {
        // Resulting positions: 0 is the start line, 1 to 13 are memory samples, 14 to 33 are
        // writes each followed by its outcome, and 34 is the end line.
        journal << QJsonObject{{L("event"), L("start")}, {L("rate"), 20}, {L("seed"), 1}};
        // Thirteen equal samples; those at 10000, 11000 and 12000 ms lie at or past the default
        // warm-up of 10 s.
        for (int ms = 0; ms <= 12000; ms += 1000)
            journal << Resident(ms, 10000);
        // Write 10 hits D100 again, so write 5's 0x1234 (4660) is legitimately gone at the end
        // while its second value, 0xABCD (43981), remains in D101.
        const QJsonObject writes[] = {Write(1, 1, "Y", 5, {1}),
                                      Write(2, 2, "M", 100, {1, 0}),
                                      Write(3, 3, "S", 8, {1}),
                                      Write(4, 4, "R", 0, {7}),
                                      Write(5, 5, "D", 100, {0x1234, 0xABCD}),
                                      Write(6, 6, "F", 7, {5}),
                                      Write(7, 7, "TR", 3, {300}),
                                      Write(8, 8, "CR", 9, {900}),
                                      Write(9, 9, "DRC", 200, {70000}),
                                      Write(10, 10, "D", 100, {42})};
        for (const QJsonObject& w : writes) {
            journal << w;
            const int subTag = w.value(L("subTag")).toInt();
            // Each outcome comes 50 ms after its write, so write 10, made at 1000 ms, is given up
            // at 1050 ms.
            journal << Outcome(subTag, subTag == 10 ? QUORLIN_STATUS_GIVEN_UP : QUORLIN_STATUS_DONE,
                               100 * subTag + 50);
        }
        // Must stay the last line: cases take it off the end or insert just before it.
        journal << QJsonObject{{L("event"), L("end")},
                               {L("ms"), 12000},
                               {L("drained"), true},
                               {L("issued"), 10},
                               {L("pending"), 0}};
        // X0 comes from the preset alone. M101, cleared by write 2, is left out on purpose: a
        // register missing from the dump counts as 0.
        const char* held[][2] = {{"1 X0", "1"},       {"1 Y5", "1"},        {"1 M100", "1"},
                                 {"1 S8", "1"},       {"1 R0", "7"},        {"1 D100", "42"},
                                 {"1 D101", "43981"}, {"1 F7", "5"},        {"1 TR3", "300"},
                                 {"1 CR9", "900"},    {"1 DRC200", "70000"}};
        for (const auto& h : held)
            dump.insert(L(h[0]), L(h[1]));
        // The numbers agree with each other: 80 accepted, 15 retries and 5 give-ups make up the
        // 100 frames sent.
        report = QJsonObject{{L("framesSent"), 100}, {L("accepted"), 80},     {L("retries"), 15},
                             {L("giveUps"), 5},      {L("elapsedMs"), 12000}, {L("scans"), 5},
                             {L("lateBytes"), 0}};
        // All read at 11000 ms, well after the last write. Cases replace D100 through index 1, so
        // the order matters.
        variables = QJsonArray{Variable("X", 0, 1, 11000), Variable("D", 100, 42, 11000),
                               Variable("DRC", 200, 70000, 11000)};
    }

    // Removes the first match only and returns at once, since the later positions have shifted.
    // Without a match the journal stays as it is.
    void RemoveJournal(const std::function<bool(const QJsonObject&)>& match) {
        for (int i = 0; i < journal.size(); ++i)
            if (match(journal.at(i))) {
                journal.removeAt(i);
                return;
            }
    }

    // Renders the pieces as text at the time of the call, so a case must make its changes first.
    // The run itself is not altered.
    SoakFiles Files() const {
        SoakFiles f;
        for (const QJsonObject& o : journal)
            f.journal += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        f.dump = "# station register value\n";
        for (auto it = dump.cbegin(); it != dump.cend(); ++it)
            f.dump += (it.key() + QLatin1Char(' ') + it.value() + QLatin1Char('\n')).toLatin1();
        f.preset = preset;
        // The variables go into a copy of the report, which lets cases edit them as an array of
        // their own.
        QJsonObject r = report;
        r.insert(L("variables"), variables);
        f.report = QJsonDocument(r).toJson();
        f.simLog = "quorlin-sim: stations 1; seed 1\nquorlin-sim: listening on /dev/pts/9\n";
        // One trace line per reply, the faulty ones first. An empty note leaves out the fault
        // suffix; a note on a clean reply, such as lateness, keeps the suffix without making the
        // reply faulty.
        for (int i = 0; i < clean + faulty; ++i) {
            const QByteArray note = i < faulty ? faultNote : cleanNote;
            f.simLog += "     1.000 tx <STX>0146000ABC<ETX>" +
                        (note.isEmpty() ? QByteArray() : "  (fault: " + note + ")") + '\n';
        }
        f.simLog += "quorlin-sim: stopped by SIGTERM\n";
        // The reply total follows the trace lines: 80 clean and 10 faulty give 90. Requests are
        // set separately, so a case can lose a frame without touching the replies.
        f.simLog += "quorlin-sim: " + QByteArray::number(requests) + " requests, " +
                    QByteArray::number(clean + faulty) + " replies in 12.0 s\n";
        f.simLog += "quorlin-sim: faults: 10 dropped, 10 corrupted, 0 truncated, 0 wrong station, "
                    "0 garbage; 0 bytes outside frames\n";
        // A count above 0 here is what excuses a given-up write that never reached memory.
        f.simLog += "quorlin-sim: request faults: " + QByteArray::number(requestsLost) +
                    " lost, 0 damaged; 3 replies late, the latest by 80 ms\n";
        return f;
    }
};

// The event is tested too because a write line carries the same subTag as its outcome.
bool IsOutcome(const QJsonObject& o, int subTag) {
    return o.value(L("event")).toString() == QLatin1String("outcome") &&
           o.value(L("subTag")).toInt() == subTag;
}

struct Case {
    const char* name;
    std::function<void(SoakRun&)> change;
    const char* failure; ///< a piece of one failure line; empty: the run passes
};

// Each case changes a fresh sound run. The expected text is matched as a part of one line, so a
// change may cause further failures without breaking its case.
const Case kCases[] = {
    {"SoundRunPasses", [](SoakRun&) {}, ""},
    {"WriteReportedTwice",
     [](SoakRun& r) { r.journal.insert(30, SoakRun::Outcome(3, QUORLIN_STATUS_DONE, 2000)); },
     "write #3 S8@1=1 was reported 2 times"},
    {"WriteNeverReported",
     [](SoakRun& r) { r.RemoveJournal([](const QJsonObject& o) { return IsOutcome(o, 4); }); },
     "write #4 R0@1=7 was never reported"},
    {"CallbackForNoWrite",
     [](SoakRun& r) { r.journal.insert(20, SoakRun::Outcome(99, QUORLIN_STATUS_DONE, 1500)); },
     "(tag 1, -1, 99, status 1) answers no write"},
    {"CallbackBeforeItsWrite",
     [](SoakRun& r) {
         // Removal has to come first: it takes the first match, which would otherwise be the
         // outcome inserted near the start. Write 9 is then answered just once, but too early.
         r.RemoveJournal([](const QJsonObject& o) { return IsOutcome(o, 9); });
         r.journal.insert(1, SoakRun::Outcome(9, QUORLIN_STATUS_DONE, 0));
     },
     "(tag 1, -1, 9, status 1) answers no write made before it"},
    {"DoneWriteMissingFromThePlc", [](SoakRun& r) { r.dump.insert(L("1 TR3"), L("301")); },
     "write #7 TR3@1=300 was reported done, but 1 TR3 holds 301"},
    {"ClearingWriteMissingFromThePlc", [](SoakRun& r) { r.dump.insert(L("1 M101"), L("1")); },
     "write #2 M100@1=1,0 was reported done, but 1 M101 holds 1"},
    {"GivenUpWriteThatNeverReachedThePlc",
     [](SoakRun& r) { r.dump.insert(L("1 D100"), L("4660")); },
     "its last write, write #10 D100@1=42 (status 2), put 42 there"},
    {"GivenUpWriteLostOnTheWayIsNotHeldAgainstTheHost",
     [](SoakRun& r) {
         // With requests lost, D100 may still hold 4660 from write 5. The host's variable has to
         // follow, or its 42 would be reported as differing from the simulator.
         r.requestsLost = 2;
         r.dump.insert(L("1 D100"), L("4660"));
         r.variables[1] = SoakRun::Variable("D", 100, 4660, 11000);
     },
     ""},
    {"GivenUpWriteLostOnTheWayLeavesOnlyAnEarlierValue",
     [](SoakRun& r) {
         // 7777 is neither write 10's 42 nor the 4660 of write 5, so lost requests do not explain
         // it.
         r.requestsLost = 2;
         r.dump.insert(L("1 D100"), L("7777"));
     },
     "its last write, write #10 D100@1=42 (status 2), put 42 there"},
    {"RegisterNobodyWroteChanged", [](SoakRun& r) { r.dump.insert(L("1 D500"), L("3")); },
     "register 1 D500 holds 3 but was never written"},
    {"PresetRegisterLost", [](SoakRun& r) { r.dump.remove(L("1 X0")); },
     "register 1 X0 holds 0 but was never written; it held 1"},
    {"HostShowsAnotherValueAfterItsLastRead",
     [](SoakRun& r) { r.variables[1] = SoakRun::Variable("D", 100, 41, 11000); },
     "the host shows 1 D100 = 41 after its last read, the simulator holds 42"},
    {"ValueNotReadSinceItsLastWriteIsNotHeldAgainstTheHost",
     [](SoakRun& r) { r.variables[1] = SoakRun::Variable("D", 100, 41, 1040); }, ""},
    {"FaultyReplyTaken", [](SoakRun& r) { r.clean = 79; },
     "80 replies accepted but the simulator sent only 79 clean ones"},
    {"LateReplyIsStillClean", [](SoakRun& r) { r.cleanNote = "late by 80 ms"; }, ""},
    {"LateCorruptedReplyIsFaulty",
     [](SoakRun& r) {
         // A corrupted reply stays faulty when it is also late. Were lateness enough to make it
         // clean, 89 clean replies would cover the 80 accepted and the case would find nothing.
         r.clean = 79;
         r.faultNote = "corrupted, late by 80 ms";
     },
     "80 replies accepted but the simulator sent only 79 clean ones"},
    {"FrameThatNeverReachedThePlc", [](SoakRun& r) { r.requests = 99; },
     "the host sent 100 frames, the simulator took 99 requests"},
    {"MemoryGrowsAfterTheWarmUp",
     [](SoakRun& r) { r.journal.insert(12, SoakRun::Resident(11500, 10000 + 1024)); },
     "resident memory grew by 1024 KiB after the warm-up"},
    {"MemoryGrowsOnlyDuringTheWarmUp",
     [](SoakRun& r) {
         // Samples before 10 s climb from 4000 to 13000 KiB, while the later ones stay at 10000.
         // The climb would break the limit if the warm-up were counted.
         for (QJsonObject& o : r.journal)
             if (o.value(L("event")).toString() == QLatin1String("rss") &&
                 o.value(L("ms")).toDouble() < 10000)
                 o.insert(L("kib"), 4000 + o.value(L("ms")).toDouble());
     },
     ""},
    {"HostStoppedBeforeItsWritesDrained",
     [](SoakRun& r) {
         r.RemoveJournal([](const QJsonObject& o) { return IsOutcome(o, 10); });
         // Takes off the end line, which is still last after the outcome's removal.
         r.journal.removeLast();
     },
     "the journal has no end line"},
    {"HostStoppedWithWritesPending",
     [](SoakRun& r) {
         // Leaves write 10 unanswered so that the journal agrees with the pending count of 1 set
         // below.
         r.RemoveJournal([](const QJsonObject& o) { return IsOutcome(o, 10); });
         QJsonObject end = r.journal.takeLast();
         end.insert(L("drained"), false);
         end.insert(L("pending"), 1);
         r.journal << end;
     },
     "the host ended with 1 writes still pending"},
    {"HostCountsTheDriversNumbersWrong",
     [](SoakRun& r) {
         // Line number 11 reuses subTag 6, which write 6 already had; inserting at size() - 1
         // keeps the end line last.
         QJsonObject again = SoakRun::Write(11, 6, "D", 101, {1});
         r.journal.insert(r.journal.size() - 1, again);
     },
     "write #11 D101@1=1 has the number 6 of an earlier call"},
    {"TypeNeverWrittenOnAStation",
     [](SoakRun& r) {
         // One Y write brings station 2 into the run, and M is among the types it then lacks.
         // Writing 0 needs no dump entry.
         r.journal.insert(r.journal.size() - 1, SoakRun::Write(11, 11, "Y", 0, {0}, 2));
         // size() has grown by one, so the outcome lands after its write and before the end line.
         r.journal.insert(r.journal.size() - 1, SoakRun::Outcome(11, QUORLIN_STATUS_DONE, 1200));
     },
     "no M write on station 2"},
};

// GoogleTest finds this through the namespace of Case and prints the name; otherwise it would show
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state; it only ties the parameter type to the suite name.
class SoakCheck : public ::testing::TestWithParam<Case> {};

TEST_P(SoakCheck, FindsWhatWentWrong) {
    SoakRun run;
    GetParam().change(run);
    // The default limits apply: 10 s of warm-up and 1024 KiB of growth. The memory cases are built
    // around these numbers.
    const SoakVerdict v = CheckSoak(run.Files(), SoakLimits());
    const QString expected = L(GetParam().failure);
    // A passing case must have no failure at all, and any that appear are printed.
    if (expected.isEmpty()) {
        EXPECT_TRUE(v.failures.isEmpty()) << v.failures.join(L("\n")).toStdString();
    } else {
        bool found = false;
        for (const QString& f : v.failures)
            found = found || f.contains(expected);
        EXPECT_TRUE(found) << "expected a failure with \"" << expected.toStdString() << "\", got:\n"
                           << v.failures.join(L("\n")).toStdString();
    }
    // Figures are expected from failed runs too, not just from sound ones.
    EXPECT_FALSE(v.figures.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Runs, SoakCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(i.param.name);
                         });

// Several values on a line fill successive registers. -1 becomes 0xFFFF in D202 but 0xFFFFFFFF in
// DRC200, m12 is stored under "3 M12", and 5 in that bit register reads back as 1.
TEST(SoakMemoryFile, PresetRunsAndNegativeValuesAreReadAsTheSimulatorStoresThem) {
    QMap<QString, quint32> m;
    QString error;
    ASSERT_TRUE(ParseMemory("# c\n1 D200 1 2 -1\n2 DRC200 -1\n3 m12 5  # on\n", m, error))
        << error.toStdString();
    EXPECT_EQ(m.value(L("1 D200")), 1u);
    EXPECT_EQ(m.value(L("1 D201")), 2u);
    EXPECT_EQ(m.value(L("1 D202")), 0xFFFFu);
    EXPECT_EQ(m.value(L("2 DRC200")), 0xFFFFFFFFu);
    EXPECT_EQ(m.value(L("3 M12")), 1u);
    // A register without a value is refused, and the message must name the line.
    EXPECT_FALSE(ParseMemory("1 D100\n", m, error));
    EXPECT_TRUE(error.contains(L("line 1"))) << error.toStdString();
}

} // namespace
