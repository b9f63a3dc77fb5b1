// Loading a 64 MiB database package against reading the same file raw into one buffer. Both run in
// every iteration, one after the other, so they see the same page cache; the counter "ratio" is the
// load's CPU time over the raw read's (goal: at most 1.5). CPU time of the thread, kernel work
// included: the machine is shared, and time spent descheduled belongs to neither side.
//
// Memory of an amplifying package: every program entry names the whole file, so a reader that copied
// each entry's bytes would take entries x file size. The counters give the heap the loaded package holds
// (the load frees nothing it took, so this is also its peak) and its ratio to the file's size.
#include "bench/BenchRun.h"
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMiB = 1u << 20;

std::vector<uint8_t> pattern(uint32_t size, uint32_t seed) {
    return PackageWriter_datedSection(0, 0, size, seed);
}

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
    if (!PackageWriter_buildProgramTable(programs, {}, &writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes)) {
        return {};
    }
    writer.sections[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(1700000000, 0, kMiB, 2);
    writer.sections[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(1700000000, 16 * kMiB, 3);
    writer.sections[PACKAGE_SLOT_GPS_ALT].bytes = PackageWriter_scrambledSection(1700000000, 8 * kMiB, 4);
    writer.sections[PACKAGE_SLOT_OLED].bytes = PackageWriter_scrambledSection(1700000000, kMiB, 5);
    writer.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes = pattern(kMiB, 6);
    for (int slot : {PACKAGE_SLOT_VOICE_STD0, PACKAGE_SLOT_VOICE_STD1, PACKAGE_SLOT_VOICE_PROV0,
                     PACKAGE_SLOT_VOICE_PROV1, PACKAGE_SLOT_VOICE_ALT0, PACKAGE_SLOT_VOICE_ALT1}) {
        writer.sections[slot].bytes = PackageWriter_datedSection(1700000000, 1, 4 * kMiB, 20 + uint32_t(slot));
    }
    std::vector<ProvinceRegionInput> regions;
    for (uint32_t i = 0; i < 34; ++i) {
        regions.push_back({"region " + std::to_string(i), pattern(20000 * 12, 40 + i)});
    }
    if (!PackageWriter_buildProvinceSection(1700000000, regions, &writer.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes)) {
        return {};
    }
    size_t total = 520;
    for (const PackageWriterSection &section : writer.sections) {
        total += section.bytes.size();
    }
    // The update tool takes up what is left to 64 MiB.
    writer.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes.resize(writer.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes.size() +
                                                           (64 * kMiB - total));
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

BENCHMARK(BM_LoadVersusRawRead)->Unit(benchmark::kMillisecond)->MinTime(BenchRun_minTime(2.0));

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A package of fileSize bytes whose program table (old form, at the file's start) holds entries entries,
// each naming the whole file as its program image; update-tool data fills the rest.
std::string writeAmplifyingPackage(uint32_t fileSize, uint32_t entries) {
    PackageWriter writer;
    PackageWriter_setClient(&writer, "TQA");
    writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].offset = 0;
    std::vector<ProgramTableInput> programs(entries);
    ProgramTableOptions oldForm;
    oldForm.oldForm = true;
    auto buildTable = [&](uint32_t payloadSize) {
        for (ProgramTableInput &program : programs) {
            program.boardId = 0x4137324Bu;
            program.payloadOffset = 0;
            program.declaredPayloadSize = payloadSize;
        }
        return PackageWriter_buildProgramTable(programs, oldForm, &writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes);
    };
    if (!buildTable(fileSize)) {
        return {};
    }
    const size_t tableSize = writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes.size();
    if (tableSize + kHeaderSizeCurrent > fileSize) {
        return {};
    }
    writer.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes = pattern(uint32_t(fileSize - tableSize - kHeaderSizeCurrent), 7);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("torvane_amplify_bench_" + std::to_string(getpid()) + ".dkv"))
                                 .string();
    if (!PackageWriter_writeFile(&writer, path.c_str()) || std::filesystem::file_size(path) != fileSize) {
        std::filesystem::remove(path);
        return {};
    }
    return path;
}

// Arguments: file size in KiB, program entries.
void BM_AmplifyingPackageMemory(benchmark::State &state) {
    const uint32_t fileSize = uint32_t(state.range(0)) * 1024;
    const uint32_t entries = uint32_t(state.range(1));
    const std::string path = writeAmplifyingPackage(fileSize, entries);
    if (path.empty()) {
        state.SkipWithError("cannot write the package");
        return;
    }
    size_t held = 0;
    double load = 0;
    double raw = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        const auto t0 = threadSeconds();
        PackageDatabase *database = PackageDatabase_load(path.c_str());
        const auto t1 = threadSeconds();
        held = heapInUse() - before;
        const bool loaded = database != nullptr && database->programTable.entryCount == entries &&
                            database->programTable.entries[entries - 1].payloadSize == fileSize;
        PackageDatabase_free(database);
        const auto t2 = threadSeconds();
        const bool read = readRaw(path);
        const auto t3 = threadSeconds();
        if (!loaded || !read) {
            state.SkipWithError("package did not load whole");
            break;
        }
        load += t1 - t0;
        raw += t3 - t2;
    }
    std::filesystem::remove(path);
    state.counters["file_MiB"] = double(fileSize) / kMiB;
    state.counters["held_MiB"] = double(held) / kMiB;
    state.counters["held_per_file_byte"] = double(held) / fileSize;
    state.counters["copies_would_take_MiB"] = double(entries) * fileSize / kMiB;
    state.counters["load_over_raw_read"] = load / raw;
}

// The two packages of the finding (410 KB with 1,861 entries; 2 MB with about 9,300) and a 64 MiB one.
BENCHMARK(BM_AmplifyingPackageMemory)
    ->Apply([](benchmark::internal::Benchmark *b) {
        BenchRun_argSets(b, {{410, 1861}, {2048, 9300}, {65536, 9300}});
    })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(BenchRun_minTime(0.5));

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
