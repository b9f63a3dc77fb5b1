#include "tools/dkvpack/DemoPackage.h"

#include "TorvaneConfig.h"
#include "base/Bytes.h"
#include "package/ProvinceTable.h"

#include <string>
#include <vector>

// Classic-layout flash use of one board stays near 1.3 MiB: leading area, server data, one voice
// variant, radar mute, one gps variant, update tool, oled and track together fit an 8 MiB unit with
// room to spare.
const DemoBoard kDemoBoards[kDemoBoardCount] = {
    {"K27A", 20261120, 0x10000, 0, 0, 0, 0, 0x10000, 1, 0},  // classic layout, standard voice variant 0
    {"K27B", 20261121, 0x8000, 1, 1, 0, 0, 0x8000, 0, 0},    // "502" layout, voice variant 1
    {"K27C", 20261122, 0x10000, 1, 0, 1, 1, 0x10000, 0, 0},  // alternative voice and gps
    {"K27D", 20261123, 0x10000, 0, 0, 0, 0, 0x10000, 1, 1},  // with an oled
};

const DemoProvince kDemoProvinces[kDemoProvinceCount] = {
    {0, 240},   // 北京
    {1, 310},   // 上海
    {27, 420},  // 广东
    {20, 275},  // 浙江
    {26, 360},  // 四川
};

// In slot order; the two built sections are 0.
const uint32_t kDemoSectionSizes[PACKAGE_SLOT_COUNT] = {
    16 * 1024,   // boot
    0,           // program table
    40 * 1024,   // radar mute
    256 * 1024,  // voice, standard family, variant 0
    640 * 1024,  // gps, main
    48 * 1024,   // update tool
    240 * 1024,  // voice, standard family, variant 1
    0,           // province gps
    224 * 1024,  // voice, province family, variant 0
    208 * 1024,  // voice, province family, variant 1
    192 * 1024,  // voice, alternative family, variant 0
    176 * 1024,  // voice, alternative family, variant 1
    512 * 1024,  // gps, alternative
    24 * 1024,   // oled
};

namespace {

// Deterministic filler: a 32-bit xorshift from a fixed seed per piece of content.
std::vector<uint8_t> demoBytes(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1u;
    for (uint32_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = uint8_t(state >> 24);
    }
    return bytes;
}

std::vector<uint8_t> scrambledDemoBytes(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = demoBytes(size, seed);
    PackageWriter_scramble(&bytes);
    return bytes;
}

ProgramTableInput programEntry(const DemoBoard &board, const char *name, uint32_t seed) {
    ProgramTableInput entry;
    entry.boardId = Bytes_u32(reinterpret_cast<const uint8_t *>(name), 4, 0);
    entry.payload = scrambledDemoBytes(kDemoProgramSize, seed);
    entry.serverDataSize = board.serverDataSize;
    entry.voiceVariant = board.voiceVariant;
    entry.programVersion = board.programVersion;
    entry.layout502 = board.layout502;
    entry.altVoice = board.altVoice;
    entry.altGps = board.altGps;
    entry.trackSize = board.trackSize;
    entry.extendedBlock = board.extendedBlock;
    entry.oled = board.oled;
    return entry;
}

// Point records as the unit keeps them: a position word, a key word (bits 6..30 the point key, bit 31
// its sign, bits 0..5 the point's kind) and a word of attributes.
std::vector<uint8_t> demoRecords(uint32_t count, uint32_t seed) {
    std::vector<uint8_t> random = demoBytes(count * kProvinceRecordSize, seed);
    std::vector<uint8_t> records(random.size());
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = size_t(i) * kProvinceRecordSize;
        const uint32_t position = Bytes_u32(random.data(), random.size(), at);
        const uint32_t key = (Bytes_u32(random.data(), random.size(), at + 4) & 0x01FFFFFFu) << 6;
        const uint32_t kind = i % 48;
        const uint32_t sign = (random[at + 8] & 1u) << 31;
        Bytes_writeU32(records.data(), records.size(), at, position);
        Bytes_writeU32(records.data(), records.size(), at + 4, sign | key | kind);
        Bytes_writeU32(records.data(), records.size(), at + 8, Bytes_u32(random.data(), random.size(), at + 8) >> 1);
    }
    return records;
}

}  // namespace

int DemoPackage_fill(PackageWriter *writer, const char *boardName) {
    if (writer == nullptr || (boardName != nullptr && !DemoPackage_isBoardName(boardName))) {
        return 0;
    }
    *writer = PackageWriter{};
    writer->headerForm = 520;
    writer->formatVersion = 5;
    PackageWriter_setClient(writer, (std::string(TorvaneConfig::kBuildBrand) + " demo").c_str());

    const uint32_t date = kDemoPackageDate;
    auto &sections = writer->sections;
    sections[PACKAGE_SLOT_BOOT].bytes = scrambledDemoBytes(kDemoSectionSizes[PACKAGE_SLOT_BOOT], 1);
    sections[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(date, 0,
                                                                         kDemoSectionSizes[PACKAGE_SLOT_RADAR_MUTE], 2);
    sections[PACKAGE_SLOT_UPDATE_TOOL].bytes = demoBytes(kDemoSectionSizes[PACKAGE_SLOT_UPDATE_TOOL], 3);
    for (PackageSlot slot : {PACKAGE_SLOT_GPS_MAIN, PACKAGE_SLOT_GPS_ALT, PACKAGE_SLOT_OLED}) {
        sections[slot].bytes = PackageWriter_scrambledSection(date, kDemoSectionSizes[slot], 10 + slot);
    }
    for (PackageSlot slot : {PACKAGE_SLOT_VOICE_STD0, PACKAGE_SLOT_VOICE_STD1, PACKAGE_SLOT_VOICE_PROV0,
                             PACKAGE_SLOT_VOICE_PROV1, PACKAGE_SLOT_VOICE_ALT0, PACKAGE_SLOT_VOICE_ALT1}) {
        sections[slot].bytes = PackageWriter_datedSection(date, 1, kDemoSectionSizes[slot], 10 + slot);
    }

    std::vector<ProgramTableInput> programs;
    if (boardName != nullptr) {
        programs.push_back(programEntry(kDemoBoards[0], boardName, 100));
    } else {
        for (uint32_t i = 0; i < kDemoBoardCount; ++i) {
            programs.push_back(programEntry(kDemoBoards[i], kDemoBoards[i].name, 100 + i));
        }
    }
    if (!PackageWriter_buildProgramTable(programs, ProgramTableOptions{},
                                         &sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes)) {
        return 0;
    }

    std::vector<ProvinceRegionInput> regions;
    for (const DemoProvince &province : kDemoProvinces) {
        regions.push_back({kProvinceTable[province.provinceIndex].gbkName,
                           demoRecords(province.recordCount, 200 + uint32_t(province.provinceIndex))});
    }
    return PackageWriter_buildProvinceSection(date, regions, &sections[PACKAGE_SLOT_PROVINCE_GPS].bytes);
}

bool DemoPackage_isBoardName(const char *name) {
    if (name == nullptr) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (name[i] < 0x21 || name[i] > 0x7E) {
            return false;
        }
    }
    return name[4] == '\0';
}

int DemoPackage_writeFile(const char *path, const char *boardName) {
    PackageWriter writer;
    return DemoPackage_fill(&writer, boardName) && PackageWriter_writeFile(&writer, path) ? 1 : 0;
}
