// Cost of moving a whole 8 MiB flash through the HID transport into and out of the simulated unit:
// the ~131,000 reports of a full update, so later benchmarks of the writers can see what the link adds.
#include "base/Bytes.h"
#include "bench/BenchRun.h"
#include "common_k27/HidTransport.h"
#include "package/Scramble.h"
#include "sim/SimUnit.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr uint32_t kFlash = kSimDefaultFlashSize;

struct Link {
    std::shared_ptr<SimUnit> unit = SimUnit_create(kFlash, kSimDefaultBootVersion);
    HidTransport *transport = HidTransport_create();

    Link() {
        KV_Hid_attach(transport, KV_Hid_open(SimUnit_connect(unit)));
        transport->bootVersion = kSimDefaultBootVersion;
    }
    ~Link() { HidTransport_free(transport); }
};

std::vector<uint8_t> sample() {
    std::vector<uint8_t> data(kFlash);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 31 + (i >> 9));
    }
    return data;
}

void report(benchmark::State &state, const Link &link) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kFlash);
    state.counters["reports"] = benchmark::Counter(double(link.unit->reportsMoved), benchmark::Counter::kIsRate);
}

void BM_WritePlain8MiB(benchmark::State &state) {
    Link link;
    const std::vector<uint8_t> data = sample();
    const uint32_t sum = Bytes_sum(data.data(), data.size());
    for (auto _ : state) {
        if (KV_Hid_write(link.transport, 0, data.data(), kFlash, 0, 1, sum) != HID_OK) {
            state.SkipWithError("write refused");
            break;
        }
    }
    report(state, link);
}
BENCHMARK(BM_WritePlain8MiB)->Unit(benchmark::kMillisecond)->MinTime(BenchRun_minTime(0.5));

// The unit decodes a scrambled area to check and store it, the most work it does per report.
void BM_WriteScrambled8MiB(benchmark::State &state) {
    Link link;
    const std::vector<uint8_t> data = sample();
    std::vector<uint8_t> copy(data);
    ScrambleState scramble;
    Scramble_reset(&scramble);
    Scramble_decode(&scramble, kFlash, copy.data());
    const uint32_t sum = Bytes_sum(copy.data(), copy.size());
    for (auto _ : state) {
        if (KV_Hid_write(link.transport, 0, data.data(), kFlash, kFlash, 1, sum) != HID_OK) {
            state.SkipWithError("write refused");
            break;
        }
    }
    report(state, link);
}
BENCHMARK(BM_WriteScrambled8MiB)->Unit(benchmark::kMillisecond)->MinTime(BenchRun_minTime(0.5));

void BM_Read8MiB(benchmark::State &state) {
    Link link;
    std::vector<uint8_t> destination(kFlash);
    for (auto _ : state) {
        if (KV_Hid_read(link.transport, 0, destination.data(), kFlash, 0) != HID_OK) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(destination.data());
    }
    report(state, link);
}
BENCHMARK(BM_Read8MiB)->Unit(benchmark::kMillisecond)->MinTime(BenchRun_minTime(0.5));

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
