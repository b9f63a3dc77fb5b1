// How every benchmark program runs: its main, which fails when a benchmark could not run, and a short mode in
// which CI runs every benchmark program (scripts/bench_smoke.sh), so that a benchmark that cannot run fails the
// build within seconds instead of rotting unseen. The short mode's figures mean nothing and nobody judges them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

// True when TORVANE_BENCH_SHORT is set: every benchmark runs once, on its smallest input, over a wire with
// shortened frames.
inline bool BenchRun_isShort() {
    static const bool isShort = std::getenv("TORVANE_BENCH_SHORT") != nullptr;
    return isShort;
}

// A benchmark's number of iterations: full, or 1 in short mode.
inline int64_t BenchRun_iterations(int64_t full) {
    return BenchRun_isShort() ? 1 : full;
}

// A benchmark's least running time in seconds: full, or a hundredth of a second in short mode.
inline double BenchRun_minTime(double full) {
    return BenchRun_isShort() ? 0.01 : full;
}

// Gives benchmark its arguments: every one in a full run, the first alone in short mode.
inline void BenchRun_args(benchmark::internal::Benchmark *benchmark, std::initializer_list<int64_t> arguments) {
    for (const int64_t argument : arguments) {
        benchmark->Arg(argument);
        if (BenchRun_isShort()) {
            return;
        }
    }
}

// The same for benchmarks that take several arguments per run.
inline void BenchRun_argSets(benchmark::internal::Benchmark *benchmark,
                             std::initializer_list<std::vector<int64_t>> sets) {
    for (const std::vector<int64_t> &set : sets) {
        benchmark->Args(set);
        if (BenchRun_isShort()) {
            return;
        }
    }
}

// The length of one frame of the paced wire in microseconds: full, or a fiftieth of it (at least 1) in short
// mode, where only the running matters, not the time.
inline uint32_t BenchRun_frameMicros(uint32_t full) {
    return BenchRun_isShort() ? (full / 50 > 0 ? full / 50 : 1) : full;
}

// Watches the runs on their way to the display: whether any benchmark ended with an error (SkipWithError).
class BenchRunErrorWatch final : public benchmark::BenchmarkReporter {
public:
    explicit BenchRunErrorWatch(benchmark::BenchmarkReporter *shown) : shown_(shown) {}
    bool ReportContext(const Context &context) override { return shown_->ReportContext(context); }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            failed = failed || run.error_occurred;
        }
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }

    bool failed = false;

private:
    std::unique_ptr<benchmark::BenchmarkReporter> shown_;
};

// The main of a benchmark program (after its own set-up): runs the benchmarks the command line chose, shown as
// the command line asks. Returns 1 when the command line holds an unknown argument or a benchmark failed, with
// a line on standard error, and 0 otherwise.
inline int BenchRun_main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    BenchRunErrorWatch watch(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&watch);
    benchmark::Shutdown();
    if (watch.failed) {
        std::fprintf(stderr, "%s: a benchmark failed (its error is in the table above)\n", argv[0]);
        return 1;
    }
    return 0;
}
