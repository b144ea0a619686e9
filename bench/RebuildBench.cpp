// ReCreatReadVarList over screens of random variables of every type, per variable.
#include "Frames.h"

#include "driver/Quorlin.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <random>

namespace {
struct TypeRange {
    const char* text;
    int addresses; // first address that is out of the area
    int maxCount;  // largest count a screen variable of this type has here
};
const TypeRange kTypes[] = {{"X", 20000, 64},  {"Y", 20000, 64}, {"M", 20000, 64},
                            {"S", 20000, 64},  {"T", 20000, 32}, {"C", 20000, 32},
                            {"R", 10000, 16},  {"D", 10000, 16}, {"TR", 10000, 16},
                            {"CR", 10000, 16}, {"F", 10000, 16}, {"DRC", 56, 4}};

// Each variable has its own texts, as a host that parsed its screen file would hand them over.
QList<VarSpec> RandomScreen(int n) {
    std::mt19937 random(20240601u + unsigned(n));
    std::uniform_int_distribution<int> typeOf(0, int(std::size(kTypes)) - 1);
    QList<VarSpec> specs;
    specs.reserve(n);
    for (int i = 0; i < n; ++i) {
        const TypeRange& t = kTypes[typeOf(random)];
        VarSpec s{};
        s.regType = QString::fromLatin1(t.text);
        s.address = std::uniform_int_distribution<int>(0, t.addresses - 1)(random);
        s.count = std::uniform_int_distribution<int>(1, t.maxCount)(random);
        s.addressText = QString::number(s.address);
        specs.append(s);
    }
    return specs;
}

void Rebuild(benchmark::State& state) {
    const int n = int(state.range(0));
    const QList<VarSpec> specs = RandomScreen(n);
    ComInfo info = quorlin::bench::PollComInfo();
    auto q = std::make_unique<Quorlin>();
    q->SetComInfo(&info);
    int blocks = 0;
    for (auto _ : state) {
        blocks = q->ReCreatReadVarList(specs);
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["blocks"] = blocks;
    state.counters["per_variable"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(Rebuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
