/*
 * Tests the simulator's parts inside one process, without a line or a clock: frames go to
 * Simulator::Handle as bytes and its return value is the reply, with an empty one meaning silence.
 * RequestFramer is tested on its own as the step that cuts a byte stream into such frames.
 * Register names, preset text, station lists and typed commands are checked through the station
 * memories they read or change. Many tests walk a table of rows, mostly with fresh state for each
 * row; the command tests keep their memories from row to row. Fixed seeds make the random faults
 * repeatable.
 */
#include "tools/sim/core/Animation.h"
#include "tools/sim/core/Commands.h"
#include "tools/sim/core/MemoryFile.h"
#include "tools/sim/core/RequestFramer.h"
#include "tools/sim/core/Requests.h"
#include "tools/sim/core/Simulator.h"

#include "protocol/Frame.h"

#include "support/FrameText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quorlin::sim;
using quorlin::ETX;
using quorlin::STX;

namespace {

// Reads a register by its typed name, past the protocol. The station must be one the simulator was
// built with, since the pointer from Memory is used unchecked. EXPECT is used because ASSERT
// cannot leave a function that returns a value.
quint32 ValueOf(Simulator& sim, int station, const char* name) {
    Area area;
    qint64 address;
    EXPECT_TRUE(ParseRegisterName(name, &area, &address)) << name;
    return sim.Memory(station)->Value(area, address);
}

// Writes straight into memory, so no request is counted and no fault applies. A failed ASSERT
// leaves this helper only; the calling test runs on, marked as failed.
void Set(Simulator& sim, int station, const char* name, quint32 value) {
    Area area;
    qint64 address;
    ASSERT_TRUE(ParseRegisterName(name, &area, &address)) << name;
    ASSERT_TRUE(sim.Memory(station)->SetValue(area, address, value)) << name;
}

// The empty braces set every rate to zero.
FaultRates NoFaults() {
    return FaultRates{};
}

/** Stations 1 and 2 with known values, and station 5, which never answers. */
class SimStations : public ::testing::Test {
  protected:
    // The arguments are the stations played, those of them that are dead, the fault rates and the
    // seed. The values are picked so that word order, bit order and the ends of the ranges show in
    // the replies.
    SimStations() : sim({1, 2, 5}, {5}, NoFaults(), 1) {
        Set(sim, 1, "D100", 0x1234);
        Set(sim, 1, "D101", 0xABCD);
        Set(sim, 1, "R0", 0x0001);
        Set(sim, 1, "R99999", 0x00FF);
        Set(sim, 1, "TR5", 0x0064);
        Set(sim, 1, "CR10", 0x0007);
        // X0 and X3 give the word 0009, and X17 is bit 1 of the second word. M16 and M31 are the
        // lowest and highest bit of one word, 8001. M10000 is the first point past four decimal
        // digits.
        for (const char* point : {"X0", "X3", "X17", "M16", "M31", "M10000", "T0", "T2", "C8"}) {
            Set(sim, 1, point, 1);
        }
        // These registers are 32 bits wide and take 8 hex digits in a frame. DRC255 is the last of
        // them, used to read across the end.
        Set(sim, 1, "DRC200", 0x12345678);
        Set(sim, 1, "DRC201", 0xDEADBEEF);
        Set(sim, 1, "DRC255", 0xCAFEF00D);
        Set(sim, 2, "F123", 0x0102);
    }
    Simulator sim;
};

struct ReadRow {
    const char* shows;
    const char* request;
    // Owns its text because one expected reply is put together at run time.
    std::string reply;
};

// The replies are compared whole, checksum included. The checksum is the low byte of the sum from
// STX on: for the D100 request the sum is 0x264, so the frame ends in 64.
TEST_F(SimStations, AnswersEveryReadWithTheExactReply) {
    // A count of two hex digits cannot express 256, so 00 stands for it. The first point read is
    // C8, which is set; the other 255 are 0.
    const std::string points256 = "·01440" + std::string("1") + std::string(255, '0') + "FC·";
    // Requests use RT, RC and DRC where the names here are TR, CR and DRC. For DRC the read count
    // is in 16-bit words, so 2 and 3 both give one register and 4 gives two. In the row past 9999,
    // reading starts at M9992, which puts M10000 at bit 8 and gives 0100.
    const ReadRow rows[] = {
        {"D words, most significant first", "·014602D0010064·", "·014601234ABCDD1·"},
        {"R by a 5-digit field", "·014601R0000070·", "·014600001BE·"},
        {"R reads 0 beyond its last register", "·014602R999999E·", "·0146000FF0000A9·"},
        {"F from the memory of station 2", "·02460AF001237B·",
         "·02460010200000000000000000000000000000000000081·"},
        {"TR named RT", "·014601RT000599·", "·014600064C7·"},
        {"CR named RC", "·014604RC001087·", "·01460000700000000000004·"},
        {"X words: bit j of word k is point 16k+j", "·014602WX00009E·", "·014600009000288·"},
        {"M words from bit 16", "·014601WM001699·", "·014608001C6·"},
        {"Y never written reads 0", "·014601WY0040A2·", "·014600000BD·"},
        {"bit words run past point 9999", "·014601WM9992AF·", "·014600100BE·"},
        {"a letter as first digit names point 10000", "·014601WMA000A3·", "·014600001BE·"},
        {"T points one character each", "·014410T000040·", "·014401010000000000000FD·"},
        {"C count 0x20 is 32 points", "·014420C000838·",
         "·0144010000000000000000000000000000000FC·"},
        {"44 count 00 is 256 points", "·014400C000836·", points256},
        {"DRC count 2 words is one register", "·014602DRC0200CA·", "·0146012345678A1·"},
        {"DRC count 3 words is still one register", "·014603DRC0200CB·", "·0146012345678A1·"},
        {"DRC count 4 words is two registers", "·014604DRC0200CC·", "·0146012345678DEADBEEFC1·"},
        {"DRC reads 0 past DRC255", "·014604DRC0255D6·", "·01460CAFEF00D0000000076·"},
        {"42 replies without data", "·01423Y000318·", "·01420F9·"},
        {"47 replies without data", "·014701R0001012343C·", "·01470FE·"},
    };
    for (const ReadRow& row : rows) {
        EXPECT_EQ(Shown(sim.Handle(Dots(row.request))), row.reply) << row.shows;
    }
}

// One scenario: the requests go in order to one simulator, and the registers listed for either
// station are checked after the last of them.
struct WriteRow {
    const char* shows;
    std::vector<const char*> requests;
    std::vector<std::pair<const char*, quint32>> station1;
    std::vector<std::pair<const char*, quint32>> station2;
};

TEST(SimWrites, ChangeTheMemoryOfTheirStationOnly) {
    // Neighbours with an expected 0 catch a write that reaches too far. In a DRC write the count
    // is in registers, unlike in a read, where it is in words. In the last row 8001 is spread over
    // Y16 to Y31, so only the two ends are set.
    const WriteRow rows[] = {
        {"42 sets one point", {"·01423M00120C·"}, {{"M12", 1}, {"M11", 0}, {"M13", 0}}, {}},
        {"42 resets it again", {"·01423S000716·", "·01424S000717·"}, {{"S7", 0}}, {}},
        {"47 D words, most significant first",
         {"·014702D001001234ABCD39·"},
         {{"D100", 0x1234}, {"D101", 0xABCD}, {"D102", 0}},
         {}},
        {"47 for station 2 leaves station 1 alone",
         {"·024701RT0005006465·"},
         {{"TR5", 0}},
         {{"TR5", 0x64}}},
        {"47 F all ones", {"·014701F00007FFFF84·"}, {{"F7", 0xFFFF}}, {}},
        {"47 DRC with one register",
         {"·014701DRC0200123456786E·"},
         {{"DRC200", 0x12345678}, {"DRC201", 0}},
         {}},
        {"47 DRC255", {"·014701DRC0255FFFFFFFF04·"}, {{"DRC255", 0xFFFFFFFF}}, {}},
        {"47 DRC count is registers, not words",
         {"·014702DRC02001111111122222222E3·"},
         {{"DRC200", 0x11111111}, {"DRC201", 0x22222222}},
         {}},
        {"47 a word of bits writes 16 points",
         {"·014701WY001680016F·"},
         {{"Y16", 1}, {"Y17", 0}, {"Y31", 1}},
         {}},
    };
    for (const WriteRow& row : rows) {
        // A new simulator for each row, so that an expected 0 cannot be hidden or caused by an
        // earlier write.
        Simulator sim({1, 2}, {}, NoFaults(), 1);
        for (const char* request : row.requests) {
            const QByteArray reply = sim.Handle(Dots(request));
            // A write is confirmed without data, so the reply has just the fixed parts: STX,
            // station, command, status, checksum and ETX.
            EXPECT_EQ(reply.size(), quorlin::kReplyOverhead) << row.shows << ": " << Shown(reply);
        }
        for (const auto& check : row.station1) {
            EXPECT_EQ(ValueOf(sim, 1, check.first), check.second)
                << row.shows << ": " << check.first;
        }
        for (const auto& check : row.station2) {
            EXPECT_EQ(ValueOf(sim, 2, check.first), check.second)
                << row.shows << ": " << check.first;
        }
    }
}

// Checks that write and read agree on digit order: 0102 goes into D5 and comes back as 0102.
// Station 2 is the only one here, so it also shows that station 1 need not be played.
TEST(SimWrites, ReadBackAsWritten) {
    Simulator sim({2}, {}, NoFaults(), 1);
    EXPECT_EQ(Shown(sim.Handle(Dots("·024701D0000501022C·"))), "·02470FF·");
    EXPECT_EQ(Shown(sim.Handle(Dots("·024601D0000568·"))), "·024600102C1·");
}

struct SilentRow {
    const char* shows;
    const char* request;
    // Points to the member of SimStats that must grow, so that one loop can check different
    // counters.
    qint64 SimStats::*counter;
};

TEST_F(SimStations, StaysSilentAndCountsWhy) {
    // Apart from the two checksum rows, the frames carry a checksum that matches their content.
    // With a wrong one they would be counted under badChecksum and never reach the check they are
    // meant for. The dead station is played but mute, which is counted apart from a station that
    // is not played.
    const SilentRow rows[] = {
        {"checksum off by one", "·014602D0010065·", &SimStats::badChecksum},
        {"checksum not hex", "·014602D00100ZZ·", &SimStats::badChecksum},
        {"station not played", "·034602D0010066·", &SimStats::otherStation},
        {"dead station", "·054602D0010068·", &SimStats::deadStation},
        {"unknown command", "·014502D0010063·", &SimStats::unparsable},
        {"42 with action 5", "·01425M00120E·", &SimStats::unparsable},
        {"42 on a register type", "·01423D001203·", &SimStats::unparsable},
        {"44 on a register type", "·014410D000030·", &SimStats::unparsable},
        {"letter inside a number", "·014602D00A0074·", &SimStats::unparsable},
        {"46 words of T", "·014601WT000099·", &SimStats::unparsable},
        {"DRC below 200", "·014602DRC0199DB·", &SimStats::unparsable},
        {"DRC above 255", "·014602DRC0256D5·", &SimStats::unparsable},
        {"47 values not whole registers", "·014701D00100123FA·", &SimStats::unparsable},
        {"47 count disagrees with the values", "·014702D0010012342F·", &SimStats::unparsable},
        {"47 value not hex", "·014701D00100G23444·", &SimStats::unparsable},
        {"46 with a character too many", "·014602D00100094·", &SimStats::unparsable},
        {"station not hex", "·0G4602D001007A·", &SimStats::unparsable},
        {"nothing between STX and ETX", "··", &SimStats::unparsable},
    };
    for (const SilentRow& row : rows) {
        // The fixture lives through the whole table, so the counters add up and each row compares
        // with the value just before it.
        const qint64 before = sim.Stats().*row.counter;
        EXPECT_TRUE(sim.Handle(Dots(row.request)).isEmpty()) << row.shows;
        EXPECT_EQ(sim.Stats().*row.counter, before + 1) << row.shows;
    }
    EXPECT_EQ(sim.Stats().replies, 0);
    // Some of the rejected frames are writes to D100, so the old value shows that a frame is
    // checked in full before anything is stored.
    EXPECT_EQ(ValueOf(sim, 1, "D100"), 0x1234u) << "a rejected write changed memory";
}

TEST(SimFramer, CutsFramesOutOfNoise) {
    RequestFramer framer;
    const QByteArray frame = Dots("·014602D0010064·");
    // No frame is complete yet. The framer has to drop the two stray bytes and keep the first 7
    // bytes of the frame until the next call.
    EXPECT_TRUE(framer.Feed("xy" + frame.left(7)).isEmpty());
    // One call can return several frames: here the rest of the first one and a whole second one,
    // with a stray byte between them.
    const QList<QByteArray> frames = framer.Feed(frame.mid(7) + "z" + frame);
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames.at(0), frame);
    EXPECT_EQ(frames.at(1), frame);
    // The discarded bytes are x, y and z; bytes that end up in a frame do not count.
    EXPECT_EQ(framer.Discarded(), 3);
}

// An STX begins a new frame even if the last one never ended. Otherwise a request cut short on the
// line would swallow the good one behind it.
TEST(SimFramer, RestartsAtAnSTXInsideAFrame) {
    RequestFramer framer;
    const QByteArray frame = Dots("·014602D0010064·");
    const QList<QByteArray> frames = framer.Feed(QByteArray(1, STX) + "0146" + frame);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.at(0), frame);
    // The abandoned STX and the four characters after it.
    EXPECT_EQ(framer.Discarded(), 5);
}

// A run without an ETX must not grow without limit. Past kMaxFrame it is given up, the late ETX
// then completes nothing, and the next frame is found as usual.
TEST(SimFramer, DropsAnOverlongRunAndRecovers) {
    RequestFramer framer;
    const QByteArray frame = Dots("·014602D0010064·");
    QByteArray noise(1, STX);
    noise.append(QByteArray(RequestFramer::kMaxFrame + 10, 'A'));
    noise.append(ETX);
    EXPECT_TRUE(framer.Feed(noise).isEmpty());
    const QList<QByteArray> frames = framer.Feed(frame);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.at(0), frame);
}

TEST(SimFramer, ResetForgetsAHalfFrame) {
    RequestFramer framer;
    const QByteArray frame = Dots("·014602D0010064·");
    framer.Feed(frame.left(6));
    framer.Reset();
    // The remaining bytes hold an ETX but no STX. They would complete the frame if the first 6
    // bytes were still held, so an empty result shows that Reset cleared them.
    EXPECT_TRUE(framer.Feed(frame.mid(6)).isEmpty());
}

// Sets a single fault and leaves the others at zero; the default rate of 1 makes it strike each
// time, so a test need not depend on chance.
FaultRates Only(FaultKind kind, double rate = 1.0) {
    FaultRates rates{};
    rates[kind] = rate;
    return rates;
}

// A read of D100 and D101. Together with kReply it forms the exchange that an undisturbed
// simulator from WithMemory gives, against which faulty replies are compared.
const char kRequest[] = "·014602D0010064·";
const char kReply[] = "·014601234ABCDD1·";

// The two values must match kReply: a change here needs a new reply text and checksum there.
Simulator WithMemory(const FaultRates& rates, quint32 seed) {
    Simulator sim({1}, {}, rates, seed);
    sim.Memory(1)->SetValue(Area::D, 100, 0x1234);
    sim.Memory(1)->SetValue(Area::D, 101, 0xABCD);
    return sim;
}

TEST(SimFaults, DropSendsNothingButTheWriteIsDone) {
    Simulator sim({1}, {}, Only(kDrop), 7);
    EXPECT_TRUE(sim.Handle(Dots("·01423M00120C·")).isEmpty());
    // Losing the reply is not the same as losing the request: here the write has happened. The
    // test of request faults further down expects M12 to stay 0.
    EXPECT_EQ(ValueOf(sim, 1, "M12"), 1u) << "the PLC did the write, only its reply was lost";
    EXPECT_EQ(sim.Stats().faults[kDrop], 1);
    EXPECT_EQ(sim.Stats().replies, 0);
}

TEST(SimFaults, CorruptChangesExactlyOneByte) {
    Simulator sim = WithMemory(Only(kCorrupt), 7);
    const QByteArray good = Dots(kReply);
    for (int i = 0; i < 50; ++i) {
        const QByteArray bad = sim.Handle(Dots(kRequest));
        // The length is checked first because the loop below indexes both byte arrays with the
        // same position.
        ASSERT_EQ(bad.size(), good.size());
        int differ = 0;
        for (int b = 0; b < good.size(); ++b)
            differ += bad.at(b) != good.at(b);
        // Exactly one also rules out zero: a random replacement that happens to equal the old byte
        // would leave the reply correct while it is counted as corrupted.
        EXPECT_EQ(differ, 1) << Shown(bad);
    }
    EXPECT_EQ(sim.Stats().faults[kCorrupt], 50);
}

// The intact reply has 17 bytes, so a cut one has 1 to 16. An empty one would look like a dropped
// reply and a full one like no fault at all.
TEST(SimFaults, TruncateSendsAProperPrefix) {
    Simulator sim = WithMemory(Only(kTruncate), 7);
    const QByteArray good = Dots(kReply);
    for (int i = 0; i < 50; ++i) {
        const QByteArray cut = sim.Handle(Dots(kRequest));
        EXPECT_GT(cut.size(), 0);
        EXPECT_LT(cut.size(), good.size());
        EXPECT_TRUE(good.startsWith(cut)) << Shown(cut);
    }
}

TEST(SimFaults, WrongStationKeepsTheFrameSound) {
    Simulator sim = WithMemory(Only(kWrongStation), 7);
    const QByteArray reply = sim.Handle(Dots(kRequest));
    // Station 01 becomes 02 and the checksum moves from D1 to D2 with it. The frame passes a
    // checksum test, so a host can notice the fault only by comparing the station.
    EXPECT_EQ(Shown(reply), "·024601234ABCDD2·");
    EXPECT_EQ(sim.Stats().faults[kWrongStation], 1);
}

// The noise is 1 to 8 bytes long and the reply behind it is untouched, so a host that skips to the
// right STX can still use it.
TEST(SimFaults, GarbageComesBeforeAnIntactReply) {
    Simulator sim = WithMemory(Only(kGarbage), 7);
    const QByteArray good = Dots(kReply);
    for (int i = 0; i < 50; ++i) {
        const QByteArray noisy = sim.Handle(Dots(kRequest));
        EXPECT_TRUE(noisy.endsWith(good));
        EXPECT_GE(noisy.size() - good.size(), 1);
        EXPECT_LE(noisy.size() - good.size(), 8);
    }
}

TEST(SimFaults, TheSeedMakesARunRepeatable) {
    FaultRates rates{};
    // With a moderate rate for each kind, the 200 replies mix different faults and correct
    // answers, so a difference in any random draw is likely to show.
    rates.fill(0.2);
    const auto run = [&rates](quint32 seed) {
        Simulator sim = WithMemory(rates, seed);
        std::vector<QByteArray> replies;
        for (int i = 0; i < 200; ++i)
            replies.push_back(sim.Handle(Dots(kRequest)));
        return replies;
    };
    // Each call builds its own simulator, so equal results come from the seed alone and not from a
    // shared generator.
    EXPECT_EQ(run(42), run(42));
    EXPECT_NE(run(42), run(43));
}

TEST(SimFaults, HappenAtTheirRate) {
    Simulator sim = WithMemory(Only(kDrop, 0.25), 3);
    for (int i = 0; i < 4000; ++i)
        sim.Handle(Dots(kRequest));
    // 4000 requests at a rate of 0.25 give 1000 on average, with a standard deviation of about 27.
    // The margin of 100 is wide, and the fixed seed gives the same number in each run.
    EXPECT_NEAR(double(sim.Stats().faults[kDrop]), 1000.0, 100.0);
    // A dropped reply is not counted as a reply, so the two counters together account for each
    // request once.
    EXPECT_EQ(sim.Stats().replies + sim.Stats().faults[kDrop], 4000);
}

// What goes in and what must be seen after it: whether a reply came, whether the write took
// effect, the three counters, and the delay reported to the caller.
struct RequestFaultRow {
    const char* what;
    RequestFaults faults;
    bool replied;
    quint32 m12; ///< after a request to set M12
    qint64 lost, damaged, late;
    int lateMs;
};

TEST(SimFaults, RequestsLostDamagedOrAnsweredLate) {
    RequestFaults lost, damaged, late;
    lost.drop = 1;
    damaged.corrupt = 1;
    late.late = 1;
    // Equal ends leave one possible delay, so the table can expect exactly 210.
    late.lateMinMs = late.lateMaxMs = 210;
    const RequestFaultRow rows[] = {
        {"a lost request is never acted on", lost, false, 0, 1, 0, 0, 0},
        {"a damaged request is never acted on", damaged, false, 0, 0, 1, 0, 0},
        {"a late reply is the right reply, held back", late, true, 1, 0, 0, 1, 210},
        {"none set: an answer at once", RequestFaults{}, true, 1, 0, 0, 0, 0},
    };
    for (const RequestFaultRow& row : rows) {
        Simulator sim({1}, {}, NoFaults(), 7);
        sim.SetRequestFaults(row.faults);
        // Starts at a value Handle should not leave there. The rows expect 0 for a lost or damaged
        // request as well, so the delay has to be written even when no reply is returned.
        int lateMs = -1;
        const QByteArray reply = sim.Handle(Dots("·01423M00120C·"), nullptr, &lateMs);
        EXPECT_EQ(!reply.isEmpty(), row.replied) << row.what;
        if (row.replied) {
            EXPECT_EQ(Shown(reply), "·01420F9·") << row.what;
        }
        EXPECT_EQ(ValueOf(sim, 1, "M12"), row.m12) << row.what;
        EXPECT_EQ(sim.Stats().requestsLost, row.lost) << row.what;
        EXPECT_EQ(sim.Stats().requestsDamaged, row.damaged) << row.what;
        EXPECT_EQ(sim.Stats().late, row.late) << row.what;
        // Handle reports the delay and returns at once; holding the reply back is up to its
        // caller, which is why this test needs no waiting.
        EXPECT_EQ(lateMs, row.lateMs) << row.what;
    }
}

// A rate of 0.2 over 4000 requests gives about 800 late replies, whose delays must fill the range
// from 210 to 450 ms.
TEST(SimFaults, LateRepliesSpreadOverTheirRange) {
    RequestFaults late;
    late.late = 0.2;
    late.lateMinMs = 210;
    late.lateMaxMs = 450;
    Simulator sim = WithMemory(NoFaults(), 3);
    sim.SetRequestFaults(late);
    // The start values lie outside any real delay, so the first late reply replaces both of them.
    int lowest = 1 << 30, highest = 0, held = 0;
    for (int i = 0; i < 4000; ++i) {
        int ms = 0;
        ASSERT_FALSE(sim.Handle(Dots(kRequest), nullptr, &ms).isEmpty());
        if (ms == 0) continue;
        ++held;
        lowest = std::min(lowest, ms);
        highest = std::max(highest, ms);
    }
    EXPECT_NEAR(double(held), 800.0, 100.0);
    EXPECT_GE(lowest, 210);
    EXPECT_LE(highest, 450);
    // The range is 240 ms wide. Asking for more than 200 of it fails a generator that returns one
    // end or stays near the middle.
    EXPECT_GT(highest - lowest, 200) << "the whole range is used";
    // The statistics keep the largest delay drawn, not the last one.
    EXPECT_EQ(sim.Stats().latestMs, highest);
}

TEST(SimAnimation, StepsLikeARunningMachine) {
    struct Row {
        quint64 step;
        quint32 seconds;
        int walkingBit;
        quint32 timer;
    };
    // The expected values follow from the step number. Seconds are step / 4, the lit point is step
    // % 8, and the timer is on in odd seconds: step 13 gives second 3, point X5 and timer 1.
    const Row rows[] = {{1, 0, 1, 0}, {4, 1, 4, 1}, {7, 1, 7, 1}, {8, 2, 0, 0}, {13, 3, 5, 1}};
    for (const Row& row : rows) {
        StationMemory memory;
        // The counter builds on what memory holds, 41 becoming 42, while the other values depend
        // on the step alone. That allows a row to begin at step 13 without the steps before it.
        memory.SetValue(Area::D, 0, 41);
        AnimateStep(memory, row.step);
        EXPECT_EQ(memory.Value(Area::D, 0), 42u) << "step " << row.step;
        EXPECT_EQ(memory.Value(Area::D, 1), row.seconds) << "step " << row.step;
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(memory.Value(Area::X, x), quint32(x == row.walkingBit))
                << "step " << row.step << " X" << x;
        }
        EXPECT_EQ(memory.Value(Area::T, 0), row.timer) << "step " << row.step;
    }
}

TEST(SimAnimation, CounterWrapsAt16Bits) {
    StationMemory memory;
    memory.SetValue(Area::D, 0, 0xFFFF);
    // 0xFFFF + 1 needs 17 bits; only the lower 16 are kept, which leaves 0.
    AnimateStep(memory, 1);
    EXPECT_EQ(memory.Value(Area::D, 0), 0u);
}

TEST(SimMemory, KeepsValuesInsideTheirAreaAndWidth) {
    StationMemory memory;
    // A value too wide for its register is accepted and cut to the lower 16 bits: 0x12345 becomes
    // 0x2345. Only an address outside its area makes SetValue return false.
    EXPECT_TRUE(memory.SetValue(Area::D, 7, 0x12345));
    EXPECT_EQ(memory.Value(Area::D, 7), 0x2345u);
    // For a point, any value other than 0 counts as on. Keeping the lowest bit would turn 2 into
    // 0.
    EXPECT_TRUE(memory.SetValue(Area::M, 65535, 2));
    EXPECT_EQ(memory.Value(Area::M, 65535), 1u);
    EXPECT_FALSE(memory.SetValue(Area::M, 65536, 1));
    EXPECT_FALSE(memory.SetValue(Area::TR, 10000, 1));
    EXPECT_FALSE(memory.SetValue(Area::DRC, 199, 1));
    // Reading outside an area gives 0, with no error. The replies that run past the last register
    // depend on this.
    EXPECT_EQ(memory.Value(Area::D, 100000), 0u);
    EXPECT_EQ(memory.Value(Area::X, -1), 0u);
}

// In rows with ok set to false, area and address are fillers that the test does not look at.
struct NameRow {
    const char* text;
    bool ok;
    Area area;
    qint64 address;
};

TEST(SimMemory, ReadsRegistersAsTyped) {
    // Types that begin alike must not be confused: TR5 is not T with a strange number, nor DRC255
    // a D. Lower case is taken, while a missing number, trailing characters or an address outside
    // the type's range are refused.
    const NameRow rows[] = {
        {"D100", true, Area::D, 100},     {"TR5", true, Area::TR, 5},
        {"T5", true, Area::T, 5},         {"CR0", true, Area::CR, 0},
        {"DRC255", true, Area::DRC, 255}, {"m12", true, Area::M, 12},
        {"X65535", true, Area::X, 65535}, {"DRC199", false, Area::D, 0},
        {"X65536", false, Area::D, 0},    {"Q1", false, Area::D, 0},
        {"D", false, Area::D, 0},         {"D1x", false, Area::D, 0},
        {"100", false, Area::D, 0},
    };
    for (const NameRow& row : rows) {
        Area area = Area::D;
        qint64 address = 0;
        EXPECT_EQ(ParseRegisterName(row.text, &area, &address), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(area, row.area) << row.text;
            EXPECT_EQ(address, row.address) << row.text;
            // The way back from area and address gives the same name in capitals, so m12 returns
            // as M12.
            EXPECT_EQ(RegisterName(area, address), QByteArray(row.text).toUpper());
        }
    }
}

TEST(SimMemoryFile, PresetTakesCommentsCommasHexNegativesAndRuns) {
    // The map decides which stations the text may name; a line for any other station is an error.
    std::map<int, StationMemory> stations{{1, {}}, {2, {}}};
    QString error;
    ASSERT_TRUE(ParseMemoryText("# plant preset\n"
                                "1 D100 4660   # a comment\n"
                                "\n"
                                "2,DRC200,0x12345678\n"
                                "1 D200 1 2 3\n"
                                "1 F7 -1\n"
                                "2 DRC201 -2\n"
                                "1 M12 1\n",
                                "p.txt", stations, &error))
        << error.toStdString();
    // Negative numbers are stored as two's complement in the width of their register: -1 in F7
    // becomes 0xFFFF, -2 in DRC201 becomes 0xFFFFFFFE. The run of three values from D200 ends in
    // D202.
    EXPECT_EQ(stations[1].Value(Area::D, 100), 4660u);
    EXPECT_EQ(stations[2].Value(Area::DRC, 200), 0x12345678u);
    EXPECT_EQ(stations[1].Value(Area::D, 201), 2u);
    EXPECT_EQ(stations[1].Value(Area::D, 202), 3u);
    EXPECT_EQ(stations[1].Value(Area::F, 7), 0xFFFFu);
    EXPECT_EQ(stations[2].Value(Area::DRC, 201), 0xFFFFFFFEu);
    EXPECT_EQ(stations[1].Value(Area::M, 12), 1u);
}

TEST(SimMemoryFile, PresetErrorsSayWhereAndStoreNothing) {
    struct Row {
        const char* line;
        const char* says;
    };
    // The numbers lie just past what is allowed: 65536 and -32769 are one beyond the widest
    // unsigned and signed 16-bit values. The last row starts on a valid register and fails because
    // its second value would need DRC256.
    const Row rows[] = {
        {"1 D100", "expected \"station register value\""},
        {"x D100 1", "station \"x\""},
        {"3 D100 1", "station 3 is not simulated"},
        {"1 Q100 1", "\"Q100\" is not a register"},
        {"1 DRC100 1", "\"DRC100\" is not a register"},
        {"1 M5 2", "value \"2\" for M5"},
        {"1 D5 65536", "value \"65536\" for D5"},
        {"1 D5 -32769", "value \"-32769\""},
        {"1 D5 12a", "value \"12a\""},
        {"1 DRC255 1 2", "run past DRC255"},
    };
    for (const Row& row : rows) {
        std::map<int, StationMemory> stations{{1, {}}};
        QString error;
        EXPECT_FALSE(
            ParseMemoryText(QByteArray("1 D1 7\n") + row.line + "\n", "p.txt", stations, &error))
            << row.line;
        EXPECT_TRUE(error.startsWith(QString::fromLatin1("p.txt:2: "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(row.says))) << error.toStdString();
        EXPECT_EQ(stations[1].Value(Area::D, 1), 0u) << "half a preset was stored: " << row.line;
    }
}

TEST(SimStationList, TakesNumbersAndRangesOnce) {
    struct Row {
        const char* text;
        std::vector<int> stations; // empty: refused
        const char* bad;
    };
    // Stations come out in the order first named and only once, so 5,1-3,2 gives 5, 1, 2, 3. The
    // limits are 0 and 255. For a refused list the last column is the item at fault, a range being
    // reported as a whole.
    const Row rows[] = {
        {"1", {1}, ""},
        {"1,2, 3", {1, 2, 3}, ""},
        {"1-3", {1, 2, 3}, ""},
        {"5,1-3,2", {5, 1, 2, 3}, ""},
        {"0-0,255", {0, 255}, ""},
        {"3-1", {}, "3-1"},
        {"1-", {}, "1-"},
        {"-1", {}, "-1"},
        {"256", {}, "256"},
        {"1,,2", {}, ""},
        {"a-b", {}, "a-b"},
    };
    for (const Row& row : rows) {
        std::vector<int> stations;
        QString bad;
        const bool ok = ParseStationList(QString::fromLatin1(row.text), &stations, &bad);
        EXPECT_EQ(ok, !row.stations.empty()) << row.text;
        if (ok) {
            EXPECT_EQ(stations, row.stations) << row.text;
        } else {
            EXPECT_EQ(bad.toStdString(), row.bad) << row.text;
        }
    }
}

// The rows form one session: memory is carried over, so later rows show, dump or keep what earlier
// ones set. Adding, removing or moving a row can change what others expect.
TEST(SimCommands, SetShowAndDumpAnyValueOfAnyStation) {
    struct Row {
        const char* command;
        bool ok;
        const char* says; // in the outcome
        int station;      // then holds
        const char* reg;
        quint32 value;
    };
    const Row rows[] = {
        {"X3=1", true, "station 1 X3 = 1", 1, "X3", 1},
        {"t5@2 = 1", true, "station 2 T5 = 1", 2, "T5", 1},
        {"C7@2=1", true, "station 2 C7 = 1", 2, "C7", 1},
        {"DRC200=-1", true, "station 1 DRC200 = 4294967295", 1, "DRC200", 0xFFFFFFFF},
        {"2 D100 1 2 3", true, "station 2 D100 = 1 2 3", 2, "D102", 3},
        {"set 1-2 M4 1", true, "station 1 M4 = 1\nstation 2 M4 = 1", 2, "M4", 1},
        {"set D9 0x10", true, "station 1 D9 = 16", 1, "D9", 16},
        {"D100@2", true, "station 2 D100 = 1", 2, "D100", 1},
        {"dump 2", true, "2 M4 1\n2 T5 1\n2 C7 1\n2 D100 1", 2, "D101", 2},
        {"  # only a comment", true, "", 1, "X3", 1},
        {"X3@9=1", false, "station 9 is not simulated", 1, "X3", 1},
        {"D5=70000", false, "input:12: value \"70000\" for D5", 1, "D5", 0},
        {"M4=", false, "expected REGISTER[@STATION]=VALUE", 1, "M4", 1},
        {"Q1=1", false, "\"Q1\" is not a register", 1, "X3", 1},
        {"9-7 D1 1", false, "\"9-7\" is not a station", 1, "D1", 0},
        {"dump 5", false, "station 5 is not played", 1, "X3", 1},
        {"frobnicate", false, "is no command", 1, "X3", 1},
    };
    // Only stations 1 and 2 may appear in the station column, because the lookup at the end of the
    // loop would create any other one and later commands would then find it.
    std::map<int, StationMemory> stations{{1, {}}, {2, {}}};
    int number = 0;
    for (const Row& row : rows) {
        // The running number stands for the line of input and appears in some messages. D5=70000
        // is the twelfth row and expects input:12, so rows added above it shift that number.
        const CommandOutcome o = RunCommand(QString::fromLatin1(row.command), ++number, stations);
        EXPECT_EQ(o.ok, row.ok) << row.command << ": " << o.text.toStdString();
        EXPECT_TRUE(o.text.contains(QString::fromLatin1(row.says)))
            << row.command << ": " << o.text.toStdString();
        Area area;
        qint64 address;
        ASSERT_TRUE(ParseRegisterName(row.reg, &area, &address)) << row.reg;
        // Checked after refused commands too: M4= must leave the 1 that an earlier row set.
        EXPECT_EQ(stations[row.station].Value(area, address), row.value) << row.command;
    }
}

// A malformed command is refused with one line that says what is accepted, and changes nothing.
TEST(SimCommands, MalformedCommandsChangeNothingAndSayWhatIsAccepted) {
    struct Row {
        const char* command;
        const char* says;
    };
    // Several rows look like numbers that a general conversion would take, such as +5, -0 or +1,
    // but plus signs are refused, and so is a sign on a station. A comma or blank inside a
    // register name is not skipped either.
    const Row rows[] = {
        {"1 D100,5 6", "\"D100,5\" is not a register; write a type"},
        {"D100 3=1", "\"D100 3\" is not a register"},
        {"D100,5=3", "\"D100,5\" is not a register"},
        {"1 D100 5,6", "value \"5,6\" is not a number; write decimal or 0x hex"},
        {"D100=0x0x5", "value \"0x0x5\" is not a number"},
        {"D100=  -  5", "value \"-  5\" is not a number"},
        {"D100=1 2", "one value after =; for a run of values type \"1 D100 1 2 3\""},
        {"D100=+5", "value \"+5\" is not a number"},
        {"D100@-0=5", "\"-0\" is not a station; give a number from 0 to 255"},
        {"D100@+1=5", "\"+1\" is not a station"},
        {"D100@=5", "\"\" is not a station"},
        {"D+5=1", "\"D+5\" is not a register"},
        {"+1 D100 5", "\"+1\" is not a station"},
        {"1 D100 0x", "value \"0x\" is not a number"},
        {"=5", "expected REGISTER[@STATION]=VALUE"},
        {"D100@+1", "is no command or played register"},
        {"D100@1 1", "expected STATIONS REGISTER VALUE"},
    };
    std::map<int, StationMemory> stations{{1, {}}, {2, {}}};
    stations[1].SetValue(Area::D, 100, 7);
    // Comparing the whole dump also finds a value written to some other register or station, which
    // a look at D100 alone would miss.
    const QByteArray before = MemoryText(stations);
    for (const Row& row : rows) {
        const CommandOutcome o = RunCommand(QString::fromLatin1(row.command), 1, stations);
        EXPECT_FALSE(o.ok) << row.command << ": " << o.text.toStdString();
        EXPECT_TRUE(o.text.contains(QString::fromLatin1(row.says)))
            << row.command << ": " << o.text.toStdString();
        // The caller prints a refusal as one line, so the text must not contain a line break.
        EXPECT_FALSE(o.text.contains(QLatin1Char('\n'))) << row.command;
        EXPECT_EQ(MemoryText(stations), before) << row.command;
    }
    // The forms the manual gives are taken.
    for (const char* command : {"D100=-5", "D100@2=0x10", "1-2 D100 1 0x2 -3", "set D9 0x10"}) {
        const CommandOutcome o = RunCommand(QString::fromLatin1(command), 1, stations);
        EXPECT_TRUE(o.ok) << command << ": " << o.text.toStdString();
    }
    // Set by the third of these commands: its run 1, 0x2, -3 starts at D100, so -3 lands in D102
    // as 0xFFFD, on station 2 as well as station 1.
    EXPECT_EQ(stations[2].Value(Area::D, 102), 0xFFFDu);
}

TEST(SimMemoryFile, DumpListsEveryNonZeroValueAndReadsBack) {
    std::map<int, StationMemory> stations{{1, {}}, {3, {}}};
    // Written in mixed order on purpose. The dump must sort by station and then by type and
    // address, whatever the order of writing.
    stations[3].SetValue(Area::DRC, 200, 0xFFFFFFFF);
    stations[1].SetValue(Area::D, 100, 4660);
    // A register set to 0 cannot be told from one never written, so it has no line in the dump.
    stations[1].SetValue(Area::D, 101, 0);
    stations[1].SetValue(Area::M, 12, 1);
    stations[1].SetValue(Area::TR, 9, 7);
    stations[1].SetValue(Area::X, 3, 1);
    const QByteArray dump = MemoryText(stations);
    EXPECT_EQ(dump.toStdString(), "# quorlin-sim memory: station register value\n"
                                  "1 X3 1\n"
                                  "1 M12 1\n"
                                  "1 D100 4660\n"
                                  "1 TR9 7\n"
                                  "3 DRC200 4294967295\n");
    std::map<int, StationMemory> copy{{1, {}}, {3, {}}};
    QString error;
    // The dump is valid preset text: its heading starts with # and is skipped as a comment. The
    // copy needs the same stations, or the lines for station 3 would be refused.
    ASSERT_TRUE(ParseMemoryText(dump, "dump", copy, &error)) << error.toStdString();
    EXPECT_EQ(MemoryText(copy), dump);
}

TEST(SimLineTiming, ReplyTakesItsBytesAtTheBaudPlusTurnaround) {
    // A byte takes ten bits on the line. 17 bytes are 170 bits, which at 9600 baud last 17708.3
    // microseconds, rounded up to 17709; the turnaround of 3 ms is added as 3000. Likewise 90 bits
    // at 115200 baud are 781.25, rounded up to 782.
    EXPECT_EQ(ReplyDelayUs(17, 9600, 3), 3000 + 17709);
    EXPECT_EQ(ReplyDelayUs(9, 115200, 0), 782);
    // Baud 0 means that the bytes take no time, and it must not be used as a divisor. The
    // turnaround still applies, so 5 ms gives 5000.
    EXPECT_EQ(ReplyDelayUs(17, 0, 0), 0);
    EXPECT_EQ(ReplyDelayUs(17, 0, 5), 5000);
}

} // namespace
