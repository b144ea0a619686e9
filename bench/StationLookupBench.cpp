// Multi-station host reads and stored writes of one register while stationValues holds many
// records, and for comparison the front-to-back scan that the index replaces.
#include "Frames.h"

#include "driver/Quorlin.h"
#include "support/QuorlinProbe.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace quorlin;
using namespace quorlin::bench;

namespace {
// The register every benchmark touches; it is created last, where a scan finds it last.
constexpr int kStation = 7;
constexpr int kRegister = 9999;

struct MultiStationDriver {
    ComInfo info = PollComInfo();
    std::unique_ptr<Quorlin> q = std::make_unique<Quorlin>();

    explicit MultiStationDriver(int records) {
        info.multiStation = 1;
        info.runMode = 0;
        q->SetComInfo(&info);
        RegisterImage& image = QuorlinProbe::Image(*q);
        const RegType types[] = {RegType::R, RegType::D, RegType::F, RegType::TR, RegType::CR};
        // Keys below 100, so that none of them is the register under test.
        for (int i = 0; i + 1 < records; ++i)
            image.FindOrCreate(1 + i % 250, types[(i / 250) % 5], i / 1250);
        image.FindOrCreate(kStation, RegType::D, kRegister);
    }
    size_t records() { return QuorlinProbe::Image(*q).stationValues().size(); }
};

void CheckRecords(benchmark::State& state, MultiStationDriver& d) {
    if (d.records() != size_t(state.range(0)))
        state.SkipWithError("the lookup created records: the register was not found");
}

void StationGet(benchmark::State& state) {
    MultiStationDriver d(int(state.range(0)));
    const QString type = QString::fromLatin1("D");
    QByteArray out;
    for (auto _ : state) {
        d.q->GetRegisterData(&type, kRegister, kStation, &out, 1);
        benchmark::DoNotOptimize(out.constData());
    }
    CheckRecords(state, d);
}

void StationStore(benchmark::State& state) {
    MultiStationDriver d(int(state.range(0)));
    VarItem item = Record("D", kRegister, 1, 1, QByteArray("\x34\x12", 2));
    item.station = kStation;
    RegisterImage& image = QuorlinProbe::Image(*d.q);
    for (auto _ : state) {
        image.StoreWriteValues(item, true);
        benchmark::ClobberMemory();
    }
    CheckRecords(state, d);
}

// What finding a record costs without the index: the first match from the front.
const StationValue* ScanFind(const RegisterImage& image, int station, const QString& type,
                             int key) {
    for (const auto& r : image.stationValues()) {
        if (r->station == station && r->address == key && r->regType == type) return r.get();
    }
    return nullptr;
}

void StationScan(benchmark::State& state) {
    MultiStationDriver d(int(state.range(0)));
    const QString type = QString::fromLatin1("D");
    const RegisterImage& image = QuorlinProbe::Image(*d.q);
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanFind(image, kStation, type, kRegister));
    if (!ScanFind(image, kStation, type, kRegister)) state.SkipWithError("no record to find");
}
} // namespace

BENCHMARK(StationGet)->Arg(1000)->Arg(100000);
BENCHMARK(StationStore)->Arg(1000)->Arg(100000);
BENCHMARK(StationScan)->Arg(1000)->Arg(100000);
