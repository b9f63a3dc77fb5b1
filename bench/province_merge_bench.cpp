// The province merge of 1,000,000 point records against std::sort of the same records' point keys.
// Both run in every iteration; the counter "ratio" is the merge's CPU time over the sort's (goal: at
// most 1.5). The merge does everything it does for the unit: gather, sort, scramble.
#include "base/Bytes.h"
#include "bench/BenchRun.h"
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"
#include "package/ProvinceTable.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a package of ten provinces filled with random point records, loads it back, and each
// iteration times selecting those provinces against sorting the keys pulled from the same records.
// loadPackage collects the keys while it generates the records, so the sort works on exactly the
// data the merge sees. The one loaded database is reused by every iteration and freed at the end.
constexpr int kChosen = 10;
constexpr uint32_t kRecordsPerProvince = 100000;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A package with ten provinces of 100,000 random point records each; their keys go to *keys.
PackageDatabase *loadPackage(std::vector<int32_t> *keys) {
    // A fixed seed gives the same records, and so the same sort input, on every run.
    std::mt19937 random(2024);
    std::vector<ProvinceRegionInput> regions;
    for (int province = 0; province < kChosen; ++province) {
        std::vector<uint8_t> records(size_t(kRecordsPerProvince) * kProvinceRecordSize);
        for (size_t at = 0; at < records.size(); at += 4) {
            Bytes_writeU32(records.data(), records.size(), at, uint32_t(random()));
        }
        // The key comes from the second word of each record: bit 31 is the sign and bits 6 to 30
        // are the magnitude. For example, 0x80000040 gives magnitude 1 and key -1.
        for (size_t at = 4; at < records.size(); at += kProvinceRecordSize) {
            const uint32_t word = Bytes_u32(records.data(), records.size(), at);
            const int32_t magnitude = int32_t((word >> 6) & 0x1FFFFFF);
            keys->push_back((word & 0x80000000u) != 0 ? -magnitude : magnitude);
        }
        // The names are taken from the first ten entries of kProvinceTable, so flag indices 0 to 9
        // select these regions.
        regions.push_back({kProvinceTable[province].gbkName, std::move(records)});
    }
    PackageWriter writer;
    if (!PackageWriter_buildProvinceSection(1700000000, regions, &writer.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes)) {
        return nullptr;
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("torvane_merge_bench_" + std::to_string(getpid()) + ".dkv"))
                                 .string();
    // The temporary file is removed after loading, and also when writing failed, in which case the
    // result is null.
    PackageDatabase *database = PackageWriter_writeFile(&writer, path.c_str()) ? PackageDatabase_load(path.c_str())
                                                                               : nullptr;
    std::filesystem::remove(path);
    return database;
}

void BM_MergeVersusSort(benchmark::State &state) {
    std::vector<int32_t> keys;
    PackageDatabase *database = loadPackage(&keys);
    if (database == nullptr || database->province.regionCount != kChosen) {
        state.SkipWithError("cannot load the province package");
        PackageDatabase_free(database);
        return;
    }
    // Only the first kChosen flags are set to 1; all other provinces stay 0.
    int32_t flags[kProvinceCount] = {};
    std::fill(flags, flags + kChosen, 1);
    double merge = 0;
    double sort = 0;
    std::vector<int32_t> work;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        const int merged = PackageDatabase_selectProvinces(database, flags);
        const double t1 = threadSeconds();
        // Restoring the unsorted keys falls outside both timed spans, so every sort starts from
        // random order.
        work = keys;
        const double t2 = threadSeconds();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
        const double t3 = threadSeconds();
        // With 1,000,000 keys the merged size must be 8 + 12 × 1,000,000 = 12,000,008. This check
        // runs after the timers, so its cost is not counted.
        if (merged != 1 || database->province.mergedSize != 8 + 12 * keys.size()) {
            state.SkipWithError("merge failed");
            break;
        }
        merge += t1 - t0;
        sort += t3 - t2;
    }
    PackageDatabase_free(database);
    state.counters["merge_ms"] = merge * 1e3 / double(state.iterations());
    state.counters["sort_ms"] = sort * 1e3 / double(state.iterations());
    state.counters["ratio"] = merge / sort;
}

BENCHMARK(BM_MergeVersusSort)->Unit(benchmark::kMillisecond)->MinTime(BenchRun_minTime(2.0));

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
