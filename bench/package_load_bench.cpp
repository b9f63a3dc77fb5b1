// Loading a 64 MiB database package against reading the same file raw into one buffer. Both run in
// every iteration, one after the other, so they see the same page cache; the counter "ratio" is the
// load's CPU time over the raw read's (goal: at most 1.5). CPU time of the thread, kernel work
// included: the machine is shared, and time spent descheduled belongs to neither side.
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMiB = 1u << 20;

std::vector<uint8_t> pattern(uint32_t size, uint32_t seed) { return PackageWriter_datedSection(0, 0, size, seed); }

// A package of 64 MiB shaped like a real one: three programs, both gps variants, six voice sections,
// province data for all 34 provinces and the small sections.
std::string writePackage() {
    PackageWriter writer;
    PackageWriter_setClient(&writer, "TQA");
    writer.sections[PACKAGE_SLOT_BOOT].bytes = pattern(32 * 1024, 1);
    std::vector<ProgramTableInput> programs(3);
    for (uint32_t i = 0; i < programs.size(); ++i) {
        programs[i].boardId = 0x4137324Bu + (i << 24);
        programs[i].payload = pattern(kMiB, 10 + i);
    }
    PackageWriter_buildProgramTable(programs, {}, &writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes);
    writer.sections[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(1700000000, 0, kMiB, 2);
    writer.sections[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(1700000000, 16 * kMiB, 3);
    writer.sections[PACKAGE_SLOT_GPS_ALT].bytes = PackageWriter_scrambledSection(1700000000, 8 * kMiB, 4);
    writer.sections[PACKAGE_SLOT_OLED].bytes = PackageWriter_scrambledSection(1700000000, kMiB, 5);
    writer.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes = pattern(kMiB, 6);
    for (int slot : {PACKAGE_SLOT_VOICE_STD0, PACKAGE_SLOT_VOICE_STD1, PACKAGE_SLOT_VOICE_PROV0, PACKAGE_SLOT_VOICE_PROV1,
                     PACKAGE_SLOT_VOICE_ALT0, PACKAGE_SLOT_VOICE_ALT1}) {
        writer.sections[slot].bytes = PackageWriter_datedSection(1700000000, 1, 4 * kMiB, 20 + uint32_t(slot));
    }
    std::vector<ProvinceRegionInput> regions;
    for (uint32_t i = 0; i < 34; ++i) {
        regions.push_back({"region " + std::to_string(i), pattern(20000 * 12, 40 + i)});
    }
    PackageWriter_buildProvinceSection(1700000000, regions, &writer.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes);
    size_t total = 520;
    for (const PackageWriterSection &section : writer.sections) {
        total += section.bytes.size();
    }
    // The update tool takes up what is left to 64 MiB.
    writer.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes.resize(
        writer.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes.size() + (64 * kMiB - total));
    const std::string path =
        (std::filesystem::temp_directory_path() / ("torvane_load_bench_" + std::to_string(getpid()) + ".dkv")).string();
    if (!PackageWriter_writeFile(&writer, path.c_str())) {
        return {};
    }
    return path;
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

bool readRaw(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    uint8_t *buffer = static_cast<uint8_t *>(malloc(size_t(size)));
    const bool whole = buffer != nullptr && fread(buffer, 1, size_t(size), file) == size_t(size);
    benchmark::DoNotOptimize(buffer);
    free(buffer);
    fclose(file);
    return whole;
}

void BM_LoadVersusRawRead(benchmark::State &state) {
    const std::string path = writePackage();
    if (path.empty()) {
        state.SkipWithError("cannot write the package");
        return;
    }
    double load = 0;
    double raw = 0;
    for (auto _ : state) {
        const auto t0 = threadSeconds();
        PackageDatabase *database = PackageDatabase_load(path.c_str());
        benchmark::DoNotOptimize(database);
        const bool loaded = database != nullptr && database->gpsMain.size == 16 * kMiB;
        PackageDatabase_free(database);
        const auto t1 = threadSeconds();
        const bool read = readRaw(path);
        const auto t2 = threadSeconds();
        if (!loaded || !read) {
            state.SkipWithError("package did not load whole");
            break;
        }
        load += t1 - t0;
        raw += t2 - t1;
    }
    std::filesystem::remove(path);
    const double loadMs = load * 1e3 / double(state.iterations());
    const double rawMs = raw * 1e3 / double(state.iterations());
    state.counters["load_ms"] = loadMs;
    state.counters["raw_ms"] = rawMs;
    state.counters["ratio"] = loadMs / rawMs;
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * kMiB);
}

BENCHMARK(BM_LoadVersusRawRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
