// The report trace's cost on an update: the whole update job of a 7 MiB package into the simulated unit with no
// latency, untraced and with every report traced into a trace file, the two in turn. The simulated unit answers
// as fast as the tool sends, so this is the worst case; a real unit moves at most one report per millisecond
// each way. "trace_ns_per_report" is what the trace adds to the CPU time of the job's own thread (which formats
// the lines) per report moved; the file is written by a thread of its own, whose time shows only in the wall
// times ("untraced_ms", "traced_ms", "wall_ratio"). Goal: the trace costs the job at most 1000 ns per report,
// a thousandth of the time a real unit takes for one, and every update traced whole (the trace ends early
// nowhere).
#include "base/Log.h"
#include "bench/BenchPackage.h"
#include "bench/BenchSupport.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/ReportTrace.h"
#include "job/UpdateJob.h"
#include "platform/TraceFile.h"
#include "sim/SimUnit.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

const std::string &benchPackage() {
    static const std::string path = writeBenchPackage(7 * kMiB, "torvane_trace_bench_7m.dkv");
    return path;
}

// The cost of one update of the bench package into a fresh unit, traced into a new file when trace is given.
struct UpdateCost {
    bool succeeded = false;
    double wallSeconds = 0;
    double jobSeconds = 0;  // CPU time of the job's thread
    uint64_t reports = 0;
    std::string fault;  // the trace's early end
};

UpdateCost updateOnce(const std::string &tracePath) {
    UpdateCost cost;
    std::shared_ptr<SimUnit> unit = SimUnit_create(kSimDefaultFlashSize, kSimDefaultBootVersion);
    UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
    UnitDevice_setPortOpener(device, std::make_shared<OneChannelOpener>(SimUnit_connect(unit)));
    std::shared_ptr<TraceFile> trace;
    if (!tracePath.empty()) {
        std::remove(tracePath.c_str());
        trace = TraceFile_open(tracePath, &cost.fault);
        if (trace == nullptr) {
            UnitDevice_free(device);
            return cost;
        }
        UnitDevice_setRecorder(device, trace);
    }
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = threadSeconds();
    const bool connected = KV_Machine_connect(device, "bench");
    const bool succeeded = connected && BenchUpdate(benchPackage(), device);
    UnitDevice_free(device);
    cost.fault = TraceFile_finish(trace.get());
    cost.jobSeconds = threadSeconds() - cpuBegin;
    cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    cost.reports = unit->reportsMoved;
    cost.succeeded = succeeded && cost.fault.empty();
    return cost;
}

// Each iteration updates one unit untraced and one traced; the iteration's time is the traced update's.
void BM_UpdateTracedAgainstUntraced(benchmark::State &state) {
    Log_setSink(nullptr, 0);
    if (benchPackage().empty()) {
        state.SkipWithError("no package");
        return;
    }
    const std::string tracePath = std::filesystem::temp_directory_path().string() + "/torvane_trace_bench_" +
                                  std::to_string(getpid()) + ".trace";
    UpdateCost untraced;
    UpdateCost traced;
    uint64_t traceBytes = 0;
    for (auto _ : state) {
        const UpdateCost plain = updateOnce("");
        const UpdateCost recorded = updateOnce(tracePath);
        if (!plain.succeeded || !recorded.succeeded) {
            state.SkipWithError(recorded.fault.empty() ? "the update failed" : recorded.fault.c_str());
            break;
        }
        traceBytes += std::filesystem::file_size(tracePath);
        state.SetIterationTime(recorded.wallSeconds);
        untraced.wallSeconds += plain.wallSeconds;
        untraced.jobSeconds += plain.jobSeconds;
        traced.wallSeconds += recorded.wallSeconds;
        traced.jobSeconds += recorded.jobSeconds;
        traced.reports += recorded.reports;
    }
    std::remove(tracePath.c_str());
    const double n = double(state.iterations());
    if (n == 0 || traced.reports == 0) {
        return;
    }
    state.counters["reports"] = double(traced.reports) / n;
    state.counters["trace_MiB"] = double(traceBytes) / n / kMiB;
    state.counters["untraced_ms"] = untraced.wallSeconds * 1e3 / n;
    state.counters["traced_ms"] = traced.wallSeconds * 1e3 / n;
    state.counters["wall_ratio"] = traced.wallSeconds / untraced.wallSeconds;
    state.counters["job_cpu_ratio"] = traced.jobSeconds / untraced.jobSeconds;
    state.counters["trace_ns_per_report"] = (traced.jobSeconds - untraced.jobSeconds) * 1e9 / double(traced.reports);
}
BENCHMARK(BM_UpdateTracedAgainstUntraced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
