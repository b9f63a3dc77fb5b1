// A bench of units over the paced wire (one report per 1 ms frame each way, as wire_bench): N units
// updated at once, one worker thread per unit as update --all runs them (connect, the update job, then the
// comparison of verify), against one unit updated alone in the same run. Counters: "one_unit_s", "all_s",
// "ratio" = all_s / one_unit_s (goal <= 1.05 for four units), "cpu_ms_per_unit" (the process's CPU time,
// the simulated units' serving threads included, over N), and for the comparison "verify_min_s" = reports
// the comparison moved x 1 ms, "verify_s" and "verify_ratio" = verify_s / verify_min_s (goal <= 1.05).
#include "base/Log.h"
#include "bench/BenchPackage.h"
#include "bench/BenchRun.h"
#include "bench/BenchSupport.h"
#include "common_k27/KV_Machine.h"
#include "job/UpdateJob.h"
#include "job/UpdateVerify.h"
#include "platform/FdReportChannel.h"
#include "sim/SimUnit.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMiB = 1024 * 1024;
// One frame of the wire (shortened in short mode).
const uint32_t kFrameMicros = BenchRun_frameMicros(kSimFrameMicros);

struct UnitRun {
    bool succeeded = false;
    double verifySeconds = 0;
    uint64_t verifyReports = 0;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One unit on its own paced wire: connect, update, then verify; as one update --all worker does.
void runUnit(const std::string &package, UnitRun *run) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    const int smallest = 1;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    std::shared_ptr<SimUnit> unit = SimUnit_create(8 * kMiB, kSimDefaultBootVersion);
    std::thread server([&unit, fd = fds[1]] { SimUnit_servePaced(unit, fd, kFrameMicros, nullptr); });
    UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
    UnitDevice_setPortOpener(device, std::make_shared<OneChannelOpener>(FdReportChannel_create(fds[0])));
    bool succeeded = false;
    if (KV_Machine_connect(device, "wire")) {
        succeeded = BenchUpdate(package, device);
    }
    if (succeeded) {
        PackageDatabase *database = PackageDatabase_load(package.c_str());
        VerifyReport report;
        const uint64_t before = unit->reportsMoved;
        const auto begin = std::chrono::steady_clock::now();
        // Timed whatever the areas hold; the report says below whether it read them.
        (void)UpdateVerify_run(device, database, ProvinceChoice{}, &report);
        run->verifySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        run->verifyReports = unit->reportsMoved - before;
        PackageDatabase_free(database);
        run->succeeded = report.refusal.empty() && !report.areas.empty();
    }
    UnitDevice_free(device);
    server.join();
}

void BM_UpdateAllOverPacedWire(benchmark::State &state) {
    Log_setSink(nullptr, 0);
    const size_t units = size_t(state.range(0));
    const std::string path = writeBenchPackage(kMiB, "torvane_unit_bench.dkv");
    if (path.empty()) {
        state.SkipWithError("no package");
        return;
    }
    for (auto _ : state) {
        UnitRun alone;
        auto begin = std::chrono::steady_clock::now();
        runUnit(path, &alone);
        const double oneUnit = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

        std::vector<UnitRun> runs(units);
        std::vector<std::thread> workers;
        const double cpuBefore = cpuSeconds();
        begin = std::chrono::steady_clock::now();
        for (UnitRun &run : runs) {
            workers.emplace_back(runUnit, path, &run);
        }
        for (std::thread &worker : workers) {
            worker.join();
        }
        const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double cpu = cpuSeconds() - cpuBefore;
        bool every = alone.succeeded;
        for (const UnitRun &run : runs) {
            every = every && run.succeeded;
        }
        if (!every) {
            state.SkipWithError("an update failed");
            break;
        }
        state.SetIterationTime(all);
        state.counters["one_unit_s"] = oneUnit;
        state.counters["all_s"] = all;
        state.counters["ratio"] = all / oneUnit;
        state.counters["cpu_ms_per_unit"] = cpu * 1e3 / double(units);
        const double verifyMinimum = double(alone.verifyReports) * kFrameMicros * 1e-6;
        state.counters["verify_min_s"] = verifyMinimum;
        state.counters["verify_s"] = alone.verifySeconds;
        state.counters["verify_ratio"] = alone.verifySeconds / verifyMinimum;
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_UpdateAllOverPacedWire)
    ->Apply([](benchmark::internal::Benchmark *b) {
        BenchRun_args(b, {4, 16});
    })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
