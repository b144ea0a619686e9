// The poll loop and four host threads on one driver at once: no data race, no deadlock and no
// lost or doubled report. A stress run, bounded by work and by time; nothing here is timed.
#include "driver/Quorlin.h"
#include "support/QuorlinProbe.h"
#include "support/ScriptedPlc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Fault = ScriptedPlc::Fault;

constexpr auto kRunTime = std::chrono::milliseconds(1500); // per operation, two operations
constexpr int kCallsPerThread = 200000;
constexpr int kOnceTag = 5;
// A list this long is left to the poll loop for a while, so that most calls find room.
constexpr int kBacklog = 512;
// Far beyond any pause of a healthy run, sanitizers included.
constexpr auto kStall = std::chrono::seconds(30);

// What HostCallback saw. It runs with the driver's list lock held, so it only records.
struct Reports {
    std::mutex mutex;
    std::map<int, int> writes;    // hostSubTag -> reports
    std::map<int, int> onceReads; // hostSubTag -> reports
    int givenUp = 0;
    int strays = 0; // unknown hostTag or status
};
Reports* reports = nullptr; // a plain function carries no state

bool Reported(int writeCall) {
    std::lock_guard<std::mutex> lock(reports->mutex);
    return reports->writes.count(writeCall) != 0;
}

void Record(int /*callbackTag*/, int hostTag, int hostSubTag, int status) {
    std::lock_guard<std::mutex> lock(reports->mutex);
    if (hostTag == -1)
        ++reports->writes[hostSubTag];
    else if (hostTag == kOnceTag)
        ++reports->onceReads[hostSubTag];
    else
        ++reports->strays;
    if (status == QUORLIN_STATUS_GIVEN_UP)
        ++reports->givenUp;
    else if (status != QUORLIN_STATUS_DONE)
        ++reports->strays;
}

/** Aborts the program when a thread stops making progress: a deadlocked thread can never be
 *  joined, so the test cannot fail any other way. */
class Watchdog {
  public:
    explicit Watchdog(std::vector<const char*> names)
        : names_(std::move(names)), beats_(names_.size()), finished_(names_.size()) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Beat(size_t who) { beats_[who].fetch_add(1, std::memory_order_relaxed); }
    void Finished(size_t who) { finished_[who].store(true); }

  private:
    void Watch() {
        std::vector<long> last(names_.size(), -1);
        std::vector<Clock::time_point> since(names_.size(), Clock::now());
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
            for (size_t i = 0; i < names_.size(); ++i) {
                const long b = beats_[i].load(std::memory_order_relaxed);
                if (finished_[i].load() || b != last[i]) {
                    last[i] = b;
                    since[i] = Clock::now();
                } else if (Clock::now() - since[i] > kStall) {
                    std::fprintf(stderr, "deadlock: the %s thread made no progress for %d s\n",
                                 names_[i], int(kStall.count()));
                    std::fflush(stderr);
                    std::abort();
                }
            }
        }
    }

    std::vector<const char*> names_;
    std::vector<std::atomic<long>> beats_;
    std::vector<std::atomic<bool>> finished_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

enum Worker : size_t { kPoll, kWriter, kReader, kOnce, kRebuild };

// The variables of one screen; `k` moves them around so that successive rebuilds differ.
QList<VarSpec> Screen(int k) {
    auto spec = [](const char* type, int address, int count) {
        VarSpec s{};
        s.regType = QString::fromLatin1(type);
        s.address = address;
        s.count = count;
        return s;
    };
    QList<VarSpec> specs;
    specs << spec("D", k % 200, 20) << spec("D", 300 + k % 50, 40) << spec("M", 8 * (k % 30), 70)
          << spec("X", k % 64, 9) << spec("T", 16 * (k % 8), 20) << spec("R", 10, 3)
          << spec("DRC", k % 40, 1 + k % 6) << spec("TR", 5, 2) << spec("Z", 0, 1);
    return specs;
}

class ConcurrencyTest : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrencyTest, PollLoopAndHostThreadsTogether) {
    Reports seen;
    reports = &seen;
    ComInfo info = TestComInfo(16, 1);
    info.multiStation = GetParam() ? 1 : 0;
    Quorlin q;
    q.SetComInfo(&info);
    q.RegistCallBackFuncIntf(&Record, 0);
    {
        QList<VarSpec> screen = Screen(0);
        q.ReCreatReadVarList(screen);
    }
    ScriptedPlc plc;

    Watchdog dog(
        {"poll", "SetRegisterData", "GetRegisterData", "AddListOnceReadVar", "ReCreatReadVarList"});
    std::atomic<bool> hostsDone{false};
    std::atomic<long> frames{0};
    const Clock::time_point end = Clock::now() + kRunTime;
    auto running = [&](int i) { return i < kCallsPerThread && Clock::now() < end; };
    // Lets the poll loop work off a long list, without waiting on anything but its progress.
    auto letPollCatchUp = [&] {
        const long from = frames.load();
        while (frames.load() < from + kBacklog / 2 && Clock::now() < end)
            std::this_thread::yield();
    };

    std::thread poll([&] {
        const Fault faults[] = {Fault::NoReply, Fault::BadChecksum, Fault::WrongLength,
                                Fault::WrongStation, Fault::WrongCommand};
        for (long n = 1;; ++n) {
            if (hostsDone.load() && QuorlinProbe::WriteList(q).isEmpty() &&
                QuorlinProbe::OnceReadList(q).isEmpty())
                break;
            FrameItem* f = q.ComCommunication();
            // Only answered frames count as progress: an item stuck at the head of its list
            // would keep the loop turning without any.
            if (!f) continue;
            // With a retry limit of 1, a double fault gives the item up.
            if (n % 31 == 0) plc.failNext(faults[(n / 31) % 5]);
            if (n % 97 == 0) plc.failNext(faults[(n / 97) % 5], 2);
            QByteArray reply = plc.answer(f->frame);
            q.DataCom(&reply);
            frames.fetch_add(1);
            dog.Beat(kPoll);
        }
        dog.Finished(kPoll);
    });

    struct WriteCall {
        int number; // the hostSubTag the driver gave it
        int result;
    };
    std::vector<WriteCall> writeCalls;
    std::thread writer([&] {
        std::mt19937 rng(1);
        struct Shape {
            const char* type;
            int maxAddress, maxCount;
        };
        // Several pieces per call for most shapes; now and then one call nearly fills an empty
        // list alone, and one has more pieces than the list can ever take.
        const Shape shapes[] = {{"D", 500, 40}, {"M", 900, 3}, {"DRC", 40, 8}, {"Y", 900, 1},
                                {"R", 100, 20}, {"S", 900, 2}, {"F", 50, 17},  {"TR", 50, 4}};
        const Shape fill = {"M", 0, 1001};
        const Shape tooMany = {"M", 0, 1500};
        int numbered = 0;
        for (int i = 0; running(i); ++i) {
            const Shape& s = i % 512 == 297 ? fill : i % 512 == 300 ? tooMany : shapes[i % 8];
            QString type = QString::fromLatin1(s.type);
            const int address = int(rng() % unsigned(s.maxAddress + 1));
            const int count =
                s.maxCount > 1000 ? s.maxCount : 1 + int(rng() % unsigned(s.maxCount));
            QByteArray values(4 * count, '\0');
            for (char& c : values)
                c = char(rng());
            const int station = 1 + i % 3;
            const int r = q.SetRegisterData(&type, address, station, &values, count);
            dog.Beat(kWriter);
            // A refused call (QUORLIN_LIST_LIMIT) uses up no number.
            writeCalls.push_back({r != 0 && r != QUORLIN_LIST_LIMIT ? ++numbered : 0, r});
            if (r >= kBacklog) letPollCatchUp();
            // Every few calls the next one finds an empty list, so that its first piece can be
            // sent and answered while the later ones are still being queued.
            if (i % 4 == 0 && r != QUORLIN_LIST_LIMIT) {
                while (!Reported(numbered) && Clock::now() < end)
                    std::this_thread::yield();
            }
        }
        dog.Finished(kWriter);
    });

    int badSizes = 0;
    std::thread reader([&] {
        struct Area {
            const char* type;
            int address, count, bytes;
        };
        const Area areas[] = {{"D", 0, 50, 100}, {"M", 0, 100, 100},  {"DRC", 0, 8, 16},
                              {"X", 5, 30, 30},  {"R", 9990, 20, 40}, {"T", 0, 64, 64}};
        for (int i = 0; running(i); ++i) {
            const Area& a = areas[i % 6];
            QString type = QString::fromLatin1(a.type);
            QByteArray out;
            q.GetRegisterData(&type, a.address, 1 + i % 3, &out, a.count);
            dog.Beat(kReader);
            if (out.size() != a.bytes) ++badSizes;
        }
        dog.Finished(kReader);
    });

    struct OnceCall {
        int hostSubTag;
        int result;
    };
    std::vector<OnceCall> onceCalls;
    std::thread once([&] {
        const char* types[] = {"D", "X", "DRC", "C", "R", "M"};
        for (int i = 0; running(i); ++i) {
            VarItem item = Item(types[i % 6], (i * 7) % 40, 1 + i % 40, 1 + i % 3);
            item.hostTag = kOnceTag;
            item.hostSubTag = i + 1;
            if (i % 6 == 2) item.count = 1 + i % 8; // DRC registers 0..55
            const int r = q.AddListOnceReadVar(&item);
            dog.Beat(kOnce);
            onceCalls.push_back({i + 1, r});
            if (r >= kBacklog) letPollCatchUp();
        }
        dog.Finished(kOnce);
    });

    int emptyRebuilds = 0;
    std::thread rebuild([&] {
        for (int i = 0; running(i); ++i) {
            QList<VarSpec> screen = Screen(i);
            if (q.ReCreatReadVarList(screen) == 0) ++emptyRebuilds;
            dog.Beat(kRebuild);
        }
        dog.Finished(kRebuild);
    });

    for (std::thread* t : {&writer, &reader, &once, &rebuild})
        t->join();
    hostsDone.store(true);
    poll.join(); // the poll loop stops once every write and one-shot read has finished

    EXPECT_EQ(badSizes, 0) << "GetRegisterData gave a buffer of the wrong size";
    EXPECT_EQ(emptyRebuilds, 0);
    EXPECT_EQ(seen.strays, 0) << "reports with an unknown tag or status";

    int numbered = 0, dropped = 0;
    for (const WriteCall& c : writeCalls) {
        ASSERT_NE(c.result, 0) << "every call of the run queues items or is refused whole";
        if (c.result == QUORLIN_LIST_LIMIT) {
            ++dropped; // nothing of it was queued, so there is nothing that could be reported
            continue;
        }
        ++numbered;
        ASSERT_EQ(c.number, numbered);
        const int n = seen.writes.count(c.number) ? seen.writes[c.number] : 0;
        EXPECT_EQ(n, 1) << "write call " << c.number << " (result " << c.result << ") reported "
                        << n << " times";
    }
    for (const auto& [number, n] : seen.writes)
        EXPECT_TRUE(number >= 1 && number <= numbered) << "report for no call: " << number;

    int onceDropped = 0;
    for (const OnceCall& c : onceCalls) {
        ASSERT_GT(c.result, 0);
        const int n = seen.onceReads.count(c.hostSubTag) ? seen.onceReads[c.hostSubTag] : 0;
        if (c.result >= QUORLIN_LIST_LIMIT) {
            ++onceDropped;
            EXPECT_LE(n, 1) << "one-shot read " << c.hostSubTag << " (list full) reported " << n
                            << " times";
        } else {
            EXPECT_EQ(n, 1) << "one-shot read " << c.hostSubTag << " (result " << c.result
                            << ") reported " << n << " times";
        }
    }

    std::printf("%ld frames; %d write calls queued (%d refused whole), %d one-shot reads (%d met a "
                "full list), %d given up\n",
                frames.load(), numbered, dropped, int(onceCalls.size()), onceDropped, seen.givenUp);
    reports = nullptr;
}

INSTANTIATE_TEST_SUITE_P(BothOperations, ConcurrencyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "MultiStation" : "SingleStation";
                         });

} // namespace
