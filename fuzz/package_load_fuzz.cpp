// Fuzz target: a database file of arbitrary bytes is loaded (by the reader over memory, which the file
// reader feeds) and cut to every province it holds.
//
//     package_load_fuzz --make-seeds DIR   writes the seed packages (all three header forms) into DIR
//     package_load_fuzz DIR [libFuzzer options]
#include "base/Bytes.h"
#include "base/TextUtil.h"
#include "fuzz/FuzzInput.h"
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"
#include "package/ProvinceTable.h"
#include "tools/dkvpack/DemoPackage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes kept of each plain section in a seed: enough for its date, small enough to mutate quickly.
constexpr size_t kSeedSectionSize = 256;

// A small program table: two boards, short images, in the current or the old form.
bool smallProgramTable(bool oldForm, std::vector<uint8_t> *section) {
    std::vector<ProgramTableInput> programs;
    for (uint32_t i = 0; i < 2; ++i) {
        ProgramTableInput program;
        program.boardId = Bytes_u32(reinterpret_cast<const uint8_t *>(kDemoBoards[i].name), 4, 0);
        program.payload.assign(64 + 32 * i, uint8_t(0x30 + i));
        PackageWriter_scramble(&program.payload);
        program.serverDataSize = kDemoBoards[i].serverDataSize;
        program.voiceVariant = kDemoBoards[i].voiceVariant;
        program.programVersion = kDemoBoards[i].programVersion;
        program.layout502 = kDemoBoards[i].layout502;
        program.altVoice = kDemoBoards[i].altVoice;
        program.altGps = kDemoBoards[i].altGps;
        program.trackSize = kDemoBoards[i].trackSize;
        program.extendedBlock = kDemoBoards[i].extendedBlock;
        program.oled = kDemoBoards[i].oled;
        programs.push_back(std::move(program));
    }
    ProgramTableOptions options;
    options.oldForm = oldForm;
    return PackageWriter_buildProgramTable(programs, options, section) == 1;
}

// The demo's provinces with a few point records each: enough to reach the merge and its sort, small
// enough that a run is spent on the reader rather than on sorting the same records.
bool smallProvinceSection(std::vector<uint8_t> *section) {
    constexpr uint32_t kSeedRecords = 4;
    std::vector<ProvinceRegionInput> regions;
    for (const DemoProvince &province : kDemoProvinces) {
        std::vector<uint8_t> records(kSeedRecords * kProvinceRecordSize);
        for (size_t i = 0; i < records.size(); ++i) {
            records[i] = uint8_t(i * 29 + uint32_t(province.provinceIndex));
        }
        regions.push_back({kProvinceTable[province.provinceIndex].gbkName, std::move(records)});
    }
    return PackageWriter_buildProvinceSection(1735689600, regions, section) == 1;
}

// The demo package with every plain section cut short, a small program table and few province
// records, in headerForm.
bool seedPackage(int32_t headerForm, std::vector<uint8_t> *image) {
    PackageWriter writer;
    if (DemoPackage_fill(&writer, nullptr) != 1) {
        return false;
    }
    writer.headerForm = headerForm;
    for (int slot = 0; slot < PACKAGE_SLOT_COUNT; ++slot) {
        std::vector<uint8_t> &bytes = writer.sections[slot].bytes;
        if (headerForm != 520 && slot >= kPackageClassicSlots) {
            bytes.clear();
        } else if (bytes.size() > kSeedSectionSize) {
            bytes.resize(kSeedSectionSize);
        }
    }
    return smallProgramTable(headerForm != 520, &writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes) &&
           (headerForm != 520 || smallProvinceSection(&writer.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes)) &&
           PackageWriter_build(&writer, image) == 1;
}

int makeSeeds(const char *directory) {
    for (int32_t form : {520, 320, 304}) {
        std::vector<uint8_t> image;
        const std::string path = std::string(directory) + "/seed_" + std::to_string(form) + ".dkv";
        FILE *file = seedPackage(form, &image) ? std::fopen(path.c_str(), "wb") : nullptr;
        const bool written = file != nullptr && std::fwrite(image.data(), 1, image.size(), file) == image.size();
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "package_load_fuzz: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.c_str(), image.size());
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInput_handleMakeSeeds(*argc, *argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PackageDatabase *database = PackageDatabase_loadBuffer(data, size);
    if (database != nullptr && database->province.regionCount != 0) {
        // The provinces of the table that the input holds: a cut to provinces it does not hold merges nothing.
        int32_t flags[kProvinceCount] = {};
        for (int i = 0; i < kProvinceCount; ++i) {
            for (uint32_t r = 0; r < database->province.regionCount && flags[i] == 0; ++r) {
                flags[i] = Text_equalsIgnoreCase(database->province.regions[r].name, kProvinceTable[i].gbkName) ? 1 : 0;
            }
        }
        (void)PackageDatabase_selectProvinces(database, flags);  // any outcome but a fault is fine
    }
    PackageDatabase_free(database);
    return 0;
}
