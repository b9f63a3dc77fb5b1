// The history's cost: recording one job (its row written at the start and completed at the end, each commit synced)
// in CPU time of the recording thread (goal: at most 2 ms), the package facts a row keeps (size and SHA-256 of the
// demo package, read once per package however many units take it), and answering one unit's jobs in a history of
// 100,000 jobs as history --unit SERIAL does it: open, query, close (goal: under 0.2 s of CPU).
#include "bench/BenchRun.h"
#include "history/JobHistory.h"
#include "job/JobRecord.h"
#include "tools/dkvpack/DemoPackage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A private folder for the benchmark's files, removed when it goes.
struct BenchFolder {
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvane-history-bench-XXXXXX").string();
        path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~BenchFolder() {
        if (!path.empty()) {
            std::filesystem::remove_all(path);
        }
    }
    std::string path;
};

void BM_RecordOneJob(benchmark::State &state) {
    BenchFolder folder;
    JobRecorder recorder;
    JobRecorder_init(&recorder, folder.path + "/history.db", "torvane-cli", nullptr, nullptr);
    JobPackage package;
    package.path = "/shop/packages/demo.dkv";
    package.size = 2682738;
    package.sha256 = std::string(64, 'a');
    package.client = "TQA demo";
    package.format = 5;
    package.dates = "gps=20261120 voice=20261120 radarMute=20261120";
    const JobUnit unit{"SHOP-0001", "1-2.3", "/dev/hidraw3"};
    ProvinceChoice provinces;
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        JobRecordRun run;
        JobRecord_begin(&recorder, kJobUpdate, unit, nullptr, &package, &provinces, &run);
        JobRecord_end(&recorder, &run, nullptr, kHistorySucceeded, 0, "Update Successfully!", "same");
        cpu += threadSeconds() - t0;
        if (run.job.id == 0) {
            state.SkipWithError("the job was not recorded");
            break;
        }
    }
    state.counters["cpu_ms_per_job"] = cpu * 1e3 / double(state.iterations());
}

void BM_PackageFacts(benchmark::State &state) {
    BenchFolder folder;
    const std::string path = folder.path + "/demo.dkv";
    if (DemoPackage_writeFile(path.c_str(), "K27A") != 1) {
        state.SkipWithError("no demo package");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        const JobPackage package = JobRecord_package(path);
        cpu += threadSeconds() - t0;
        benchmark::DoNotOptimize(package.sha256.data());
    }
    state.counters["cpu_ms_per_package"] = cpu * 1e3 / double(state.iterations());
    state.counters["package_MiB"] = double(std::filesystem::file_size(path)) / (1 << 20);
}

void BM_OneUnitOfManyJobs(benchmark::State &state) {
    const int64_t jobs = state.range(0);
    const int64_t units = std::max<int64_t>(1, jobs / 100);
    BenchFolder folder;
    const std::string path = folder.path + "/history.db";
    JobHistory history;
    std::string warning;
    if (!JobHistory_open(path, &history, &warning)) {
        state.SkipWithError(warning.c_str());
        return;
    }
    // The history of a busy shop: every unit updated again and again, rows interleaved in time.
    sqlite3_exec(history.db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int64_t i = 0; i < jobs; ++i) {
        HistoryJob job;
        char started[32];
        const time_t when = time_t(1700000000 + i * 60);
        strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", gmtime(&when));
        job.started = started;
        job.kind = kJobUpdate;
        job.unitSerial = "SHOP-" + std::to_string(i % units);
        job.unitPath = "/dev/hidraw" + std::to_string(i % 8);
        job.packagePath = "/shop/packages/demo.dkv";
        job.packageSha256 = std::string(64, 'a');
        if (!JobHistory_begin(&history, &job, &warning)) {
            state.SkipWithError(warning.c_str());
            return;
        }
        job.outcome = kHistorySucceeded;
        job.message = "Update Successfully!";
        (void)JobHistory_end(&history, job, &warning);
    }
    sqlite3_exec(history.db, "COMMIT;", nullptr, nullptr, nullptr);
    JobHistory_close(&history);

    double cpu = 0;
    size_t found = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        JobHistory reader;
        HistoryFilter filter;
        filter.unit = "SHOP-7";
        std::vector<HistoryJob> rows;
        const bool read = JobHistory_open(path, &reader, &warning) && JobHistory_list(&reader, filter, &rows, &warning);
        JobHistory_close(&reader);
        cpu += threadSeconds() - t0;
        if (!read) {
            state.SkipWithError(warning.c_str());
            break;
        }
        found = rows.size();
    }
    state.counters["cpu_ms_per_query"] = cpu * 1e3 / double(state.iterations());
    state.counters["jobs_of_the_unit"] = double(found);
}

BENCHMARK(BM_RecordOneJob)->Iterations(BenchRun_iterations(200));
BENCHMARK(BM_PackageFacts)->Iterations(BenchRun_iterations(20));
BENCHMARK(BM_OneUnitOfManyJobs)
    ->Apply([](benchmark::internal::Benchmark *b) {
        BenchRun_args(b, {1000, 100000});
    })
    ->Iterations(BenchRun_iterations(20));

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
