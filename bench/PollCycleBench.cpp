// One poll cycle (ComCommunication, then DataCom with the reply) against the baseline that
// spells the same request and checks and decodes the same reply with nothing around it.
#include "Baseline.h"
#include "Frames.h"

#include "driver/Quorlin.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace quorlin::bench;

namespace {
constexpr int kStation = 1;
constexpr int kAddress = 0;
constexpr int kWriteAddress = 100;

void DriverReadCycle(benchmark::State& state, int words) {
    ComInfo info = PollComInfo();
    auto q = std::make_unique<Quorlin>();
    q->SetComInfo(&info);
    const VarItem item = Record("D", kAddress, words);
    q->AddListReadVar(&item);
    QByteArray reply = ReadReply(kStation, SampleWords(words));

    // The figure only counts when the driver accepts what the baseline accepts.
    char request[16];
    BaselineWordRead(request, kStation, 'D', kAddress, words);
    FrameItem* first = q->ComCommunication();
    if (!first || first->frame != QByteArray(request, 16) ||
        q->DataCom(&reply) != QUORLIN_ACCEPTED) {
        state.SkipWithError("the driver did not send the baseline's request or refused its reply");
        return;
    }
    for (auto _ : state) {
        FrameItem* f = q->ComCommunication();
        benchmark::DoNotOptimize(f->frame.constData());
        benchmark::DoNotOptimize(q->DataCom(&reply));
    }
}

void BaselineReadCycle(benchmark::State& state, int words) {
    const QByteArray reply = ReadReply(kStation, SampleWords(words));
    char request[16];
    quint16 values[255];
    int station = kStation, address = kAddress, count = words;
    for (auto _ : state) {
        benchmark::DoNotOptimize(station);
        benchmark::DoNotOptimize(address);
        benchmark::DoNotOptimize(count);
        BaselineWordRead(request, station, 'D', address, count);
        benchmark::DoNotOptimize(request);
        benchmark::DoNotOptimize(
            BaselineReadReply(reply.constData(), int(reply.size()), request, values, count));
        benchmark::ClobberMemory();
    }
}

// A host write as the scheduler sees it: one item on the write list, its frame, its reply.
void DriverWriteCycle(benchmark::State& state) {
    ComInfo info = PollComInfo();
    auto q = std::make_unique<Quorlin>();
    q->SetComInfo(&info);
    const VarItem item = Record("D", kWriteAddress, 1, 1, QByteArray("\x34\x12", 2));
    QByteArray reply = WriteReply(kStation);

    char request[20];
    const quint16 value = 0x1234;
    BaselineWordWrite(request, kStation, 'D', kWriteAddress, &value, 1);
    q->AddListWriteVar(&item);
    FrameItem* first = q->ComCommunication();
    if (!first || first->frame != QByteArray(request, 20) ||
        q->DataCom(&reply) != QUORLIN_ACCEPTED) {
        state.SkipWithError("the driver did not send the baseline's request or refused its reply");
        return;
    }
    for (auto _ : state) {
        q->AddListWriteVar(&item);
        FrameItem* f = q->ComCommunication();
        // After five writes in a row the scheduler gives the (empty) read lists their turn.
        if (!f) f = q->ComCommunication();
        benchmark::DoNotOptimize(f->frame.constData());
        benchmark::DoNotOptimize(q->DataCom(&reply));
    }
}

void BaselineWriteCycle(benchmark::State& state) {
    const QByteArray reply = WriteReply(kStation);
    char request[20];
    quint16 value = 0x1234;
    int station = kStation, address = kWriteAddress;
    for (auto _ : state) {
        benchmark::DoNotOptimize(station);
        benchmark::DoNotOptimize(address);
        benchmark::DoNotOptimize(value);
        BaselineWordWrite(request, station, 'D', address, &value, 1);
        benchmark::DoNotOptimize(request);
        benchmark::DoNotOptimize(BaselineWriteReply(reply.constData(), int(reply.size()), request));
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK_CAPTURE(DriverReadCycle, D64, 64);
BENCHMARK_CAPTURE(BaselineReadCycle, D64, 64);
BENCHMARK_CAPTURE(DriverReadCycle, D1, 1);
BENCHMARK_CAPTURE(BaselineReadCycle, D1, 1);
BENCHMARK(DriverWriteCycle);
BENCHMARK(BaselineWriteCycle);
