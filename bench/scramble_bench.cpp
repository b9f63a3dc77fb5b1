// Scramble_decode throughput against a plain XOR pass of one key word over the same buffer. Both run
// in every iteration on the same buffer; the counter "ratio" is decode CPU time over XOR CPU time
// (goal: at most 2). Sizes: one that stays in the cache and one as large as a gps section.
#include "bench/BenchRun.h"
#include "package/Scramble.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Every 32-bit word XORed with one key: the least work a word scrambler can do. Blocks of a fixed
// 64 words so that the compiler vectorises it as it does the decoder's key periods.
void xorPass(uint8_t *data, size_t size, uint32_t key) {
    constexpr size_t kBlock = 256;
    size_t at = 0;
    for (; at + kBlock <= size; at += kBlock) {
        for (size_t w = 0; w < kBlock; w += 4) {
            uint32_t word;
            memcpy(&word, data + at + w, 4);
            word ^= key;
            memcpy(data + at + w, &word, 4);
        }
    }
    for (; at + 4 <= size; at += 4) {
        uint32_t word;
        memcpy(&word, data + at, 4);
        word ^= key;
        memcpy(data + at, &word, 4);
    }
}

// CPU time of this thread: the machine is shared, and time spent descheduled belongs to neither side.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void BM_DecodeVersusXor(benchmark::State &state) {
    std::vector<uint8_t> buffer(size_t(state.range(0)));
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = uint8_t(i * 131 + 7);
    }
    double decode = 0;
    double plain = 0;
    ScrambleState scramble;
    for (auto _ : state) {
        const auto t0 = threadSeconds();
        Scramble_reset(&scramble);
        Scramble_decode(&scramble, uint32_t(buffer.size()), buffer.data());
        benchmark::ClobberMemory();
        const auto t1 = threadSeconds();
        xorPass(buffer.data(), buffer.size(), 0x5A17C3E9u);
        benchmark::ClobberMemory();
        const auto t2 = threadSeconds();
        decode += t1 - t0;
        plain += t2 - t1;
    }
    benchmark::DoNotOptimize(buffer.data());
    const double bytes = double(buffer.size()) * double(state.iterations());
    state.counters["decode_GBps"] = bytes / decode * 1e-9;
    state.counters["xor_GBps"] = bytes / plain * 1e-9;
    state.counters["ratio"] = decode / plain;
}

BENCHMARK(BM_DecodeVersusXor)
    ->Apply([](benchmark::internal::Benchmark *b) {
        BenchRun_args(b, {256 << 10, 16 << 20});
    })
    ->MinTime(BenchRun_minTime(1.0));

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
