// The packaging side end to end: the demo package, packages built from a manifest by dkvpack, and what
// torvane-cli inspect reports about them, each read back through the database reader.
#include "TorvaneConfig.h"
#include "base/Bytes.h"
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"
#include "package/ProvinceTable.h"
#include "sim/SimUnit.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tools/dkvpack/DemoPackage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The number Calendar_dateNumber gives for every dated demo section and the demo province table. A
// section word of 1795132800 reads back as this same number, as the round trip and the older-form
// test both show.
constexpr uint32_t kDemoDateNumber = 20261120;

// Writes bytes as the whole content of path, truncating anything there. The stream is a temporary,
// so it is closed and flushed before the caller's next statement reads the file.
void writeBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Fills size bytes that vary but are fully determined by seed, so two runs build identical inputs.
// Seed 1 gives 1, 8, 15, … for i = 0, 1, 2. The (i >> 8) term shifts each 256-byte block by one
// more, so blocks do not repeat: i = 256 gives 1 + 1792 + 1, which wraps to 2, not 1.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// Takes bytes by value and returns a copy with value written as the 32-bit word at byte offset
// wordIndex * 4, for example offset 4 for wordIndex 1. The tests plant a section's date in that
// word.
std::vector<uint8_t> withWord(std::vector<uint8_t> bytes, size_t wordIndex, uint32_t value) {
    Bytes_writeU32(bytes.data(), bytes.size(), wordIndex * 4, value);
    return bytes;
}

// The stored form of a part named as plain in a manifest ("plainFile", "plainPayloadFile"): the
// tests expect the package to hold exactly these scrambled bytes.
std::vector<uint8_t> scrambled(std::vector<uint8_t> bytes) {
    PackageWriter_scramble(&bytes);
    return bytes;
}

// Reads a board name's first four bytes as the 32-bit id the reader keeps in
// ProgramEntry::boardId. The name must have at least four bytes.
uint32_t boardId(const char *name) {
    return Bytes_u32(reinterpret_cast<const uint8_t *>(name), 4, 0);
}

// Copies a reader payload into a vector so gtest can compare it and print a mismatch. A null
// payload yields an empty vector instead of being read.
std::vector<uint8_t> payloadOf(const uint8_t *payload, uint32_t size) {
    return payload ? std::vector<uint8_t>(payload, payload + size) : std::vector<uint8_t>{};
}

// Each test gets its own scratch folder, removed with everything in it afterwards, and holds at
// most one loaded database at a time in db_.
class DkvpackTest : public ::testing::Test {
protected:
    // ASSERT here ends the test before any body runs without a folder.
    void SetUp() override {
        folder_ = ScratchFolder_make("dkvpack");
        ASSERT_FALSE(folder_.empty());
    }
    // The database is freed before the folder goes, whatever the test left loaded.
    void TearDown() override {
        PackageDatabase_free(db_);
        fs::remove_all(folder_);
    }

    // Runs a built program with its output caught in files.
    ProgramRun run(const std::string &program, const std::string &arguments) {
        // The arguments are one string, so callers wrap every path in single quotes to keep blanks
        // in the scratch path together.
        return ProgramRun_run(program, arguments, folder_);
    }

    // A file name inside the scratch folder as a string, ready to be quoted into a command line.
    std::string path(const char *name) const { return (folder_ / name).string(); }

    // Frees any previous database first, so only the latest stays held. On a failed load it
    // records the failure and hands back an empty database, so the caller's field reads touch no
    // null pointer. The reference stays valid until the next load or TearDown.
    const PackageDatabase &load(const std::string &file) {
        PackageDatabase_free(db_);
        db_ = PackageDatabase_load(file.c_str());
        EXPECT_NE(db_, nullptr) << file;
        // Value-initialised: all sizes and counts zero.
        static const PackageDatabase kEmpty{};
        return db_ ? *db_ : kEmpty;
    }

    fs::path folder_;
    PackageDatabase *db_ = nullptr;
};

// The full demo (no --demo-board) written by the dkvpack program and read back through
// PackageDatabase_load.
TEST_F(DkvpackTest, DemoPackageLoadsWhole) {
    const ProgramRun made = run(DKVPACK_PATH, "--demo '" + path("demo.dkv") + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const PackageDatabase &db = load(path("demo.dkv"));
    // The demo uses header form 520 with format version 5. The older forms 304 and 320 give 1 and
    // 3.
    EXPECT_EQ(db.headerForm, 520);
    EXPECT_EQ(db.formatVersion, 5u);
    // Only the brand's own bytes are compared, because the client goes on after it (inspect
    // reports the brand plus " demo").
    EXPECT_EQ(memcmp(db.client, TorvaneConfig::kBuildBrand, strlen(TorvaneConfig::kBuildBrand)), 0);

    // Binds a reader section to its slot in kDemoSectionSizes so one loop checks size and date for
    // each.
    struct Expected {
        const char *name;
        const PackageSection &section;
        PackageSlot slot;
    };
    // The ten sections that carry a date. Boot and the update tool carry none and are checked for
    // size only below, as inspect also shows them undated.
    const Expected dated[] = {
        {"radarMute", db.radarMute, PACKAGE_SLOT_RADAR_MUTE},
        {"gpsMain", db.gpsMain, PACKAGE_SLOT_GPS_MAIN},
        {"voiceStd0", db.voiceStd0, PACKAGE_SLOT_VOICE_STD0},
        {"voiceStd1", db.voiceStd1, PACKAGE_SLOT_VOICE_STD1},
        {"oled", db.oled, PACKAGE_SLOT_OLED},
        {"voiceProv0", db.voiceProv0, PACKAGE_SLOT_VOICE_PROV0},
        {"voiceProv1", db.voiceProv1, PACKAGE_SLOT_VOICE_PROV1},
        {"voiceAlt0", db.voiceAlt0, PACKAGE_SLOT_VOICE_ALT0},
        {"voiceAlt1", db.voiceAlt1, PACKAGE_SLOT_VOICE_ALT1},
        {"gpsAlt", db.gpsAlt, PACKAGE_SLOT_GPS_ALT},
    };
    for (const Expected &e : dated) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.section.size, kDemoSectionSizes[e.slot]);
        EXPECT_EQ(Calendar_dateNumber(e.section.date), kDemoDateNumber);
    }
    EXPECT_EQ(db.boot.size, kDemoSectionSizes[PACKAGE_SLOT_BOOT]);
    EXPECT_EQ(db.updateTool.size, kDemoSectionSizes[PACKAGE_SLOT_UPDATE_TOOL]);

    // ASSERT because the loop below indexes entries up to kDemoBoardCount.
    ASSERT_EQ(db.programTable.entryCount, uint32_t(kDemoBoardCount));
    // The new program table has the sub-header. The old table form reads 0.
    EXPECT_EQ(db.programTable.hasSubHeader, 1);
    // At least one demo board must use the 502 layout, so that layout is exercised by the demo.
    bool has502 = false;
    for (int i = 0; i < kDemoBoardCount; ++i) {
        const DemoBoard &board = kDemoBoards[i];
        const ProgramEntry &entry = db.programTable.entries[i];
        SCOPED_TRACE(board.name);
        // Entries appear in kDemoBoards order, so index i of each corresponds.
        EXPECT_EQ(entry.boardId, boardId(board.name));
        EXPECT_NE(entry.payload, nullptr);
        EXPECT_EQ(entry.payloadSize, kDemoProgramSize);
        EXPECT_EQ(entry.programVersion, board.programVersion);
        EXPECT_EQ(entry.serverDataSize, board.serverDataSize);
        // The entry's narrower fields are widened to uint32_t to match the board table's types.
        EXPECT_EQ(uint32_t(entry.voiceVariant), board.voiceVariant);
        EXPECT_EQ(uint32_t(entry.layout502), board.layout502);
        EXPECT_EQ(uint32_t(entry.altVoice), board.altVoice);
        EXPECT_EQ(uint32_t(entry.altGps), board.altGps);
        EXPECT_EQ(entry.trackSize, board.trackSize);
        EXPECT_EQ(uint32_t(entry.extendedBlock), board.extendedBlock);
        EXPECT_EQ(uint32_t(entry.oled), board.oled);
        has502 = has502 || entry.layout502;
    }
    EXPECT_TRUE(has502);

    EXPECT_EQ(Calendar_dateNumber(db.province.date), kDemoDateNumber);
    ASSERT_EQ(db.province.regionCount, uint32_t(kDemoProvinceCount));
    for (int i = 0; i < kDemoProvinceCount; ++i) {
        // A region's name must equal the GBK name of the province table entry its demo province
        // points to.
        EXPECT_STREQ(db.province.regions[i].name, kProvinceTable[kDemoProvinces[i].provinceIndex].gbkName);
        EXPECT_EQ(db.province.regions[i].recordCount, kDemoProvinces[i].recordCount);
        // Each demo province carries at least 200 records.
        EXPECT_GE(kDemoProvinces[i].recordCount, 200u);
    }

    // Whatever sections a board picks, everything it could take together with the largest leading
    // offset ("502" layout) and its server and track areas stays far below an 8 MiB unit.
    uint64_t everything = 0x21000 + uint64_t(kDemoBoardCount) * kDemoProgramSize + db.province.size;
    for (uint32_t size : kDemoSectionSizes) {
        everything += size + 4096;
    }
    for (const DemoBoard &board : kDemoBoards) {
        everything += board.serverDataSize + board.trackSize;
    }
    // The bound is 6 MiB (6291456 bytes), leaving room below the 8 MiB unit.
    EXPECT_LT(everything, uint64_t(6) << 20);
}

// Building the demo twice in one process must give the same bytes, so nothing time- or
// chance-dependent goes into it.
TEST_F(DkvpackTest, DemoIsReproducibleAndCanCarryOneBoard) {
    PackageWriter first;
    PackageWriter second;
    std::vector<uint8_t> firstImage;
    std::vector<uint8_t> secondImage;
    // A null board builds the demo with every board. A return of 1 means success.
    ASSERT_EQ(DemoPackage_fill(&first, nullptr), 1);
    ASSERT_EQ(DemoPackage_fill(&second, nullptr), 1);
    ASSERT_EQ(PackageWriter_build(&first, &firstImage), 1);
    ASSERT_EQ(PackageWriter_build(&second, &secondImage), 1);
    EXPECT_EQ(firstImage, secondImage);

    // --demo-board keeps a single board's program in the table.
    const ProgramRun made = run(DKVPACK_PATH, "--demo '" + path("one.dkv") + "' --demo-board ZX81");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const PackageDatabase &db = load(path("one.dkv"));
    ASSERT_EQ(db.programTable.entryCount, 1u);
    EXPECT_EQ(db.programTable.entries[0].boardId, boardId("ZX81"));
    // A blank unit has no board name; the one entry is still the one to write.
    EXPECT_EQ(PackageDatabase_findProgram(&db, 0xFFFFFFFFu), &db.programTable.entries[0]);
    // Leaving out the other boards does not drop the shared sections.
    EXPECT_GT(db.gpsMain.size, 0u);

    // Names that are too short, too long, contain a blank or are empty each make DemoPackage_fill
    // return 0.
    for (const char *bad : {"ZX8", "ZX811", "ZX 1", ""}) {
        PackageWriter writer;
        EXPECT_EQ(DemoPackage_fill(&writer, bad), 0) << bad;
    }
    // The program refuses the same name with usage exit 2 and names the value on standard error.
    const ProgramRun refused = run(DKVPACK_PATH, "--demo '" + path("bad.dkv") + "' --demo-board ZX8");
    EXPECT_EQ(refused.exitCode, 2) << "a bad option value is a usage error";
    EXPECT_NE(refused.err.find("ZX8"), std::string::npos) << refused.err;
}

TEST_F(DkvpackTest, ManifestRoundTrips) {
    // Distinct seeds make every part's bytes differ. The dates sit in word 0 for radar-mute and
    // gps-main but in word 1 for the alternate voice section, the word the reader takes each
    // section's date from.
    const std::vector<uint8_t> boot = pattern(2048, 1);
    const std::vector<uint8_t> radar = withWord(pattern(1024, 2), 0, 1795132800u);      // 2026-11-20
    const std::vector<uint8_t> gpsPlain = withWord(pattern(4096, 3), 0, 1767225600u);   // 2026-01-01
    const std::vector<uint8_t> voiceAlt1 = withWord(pattern(2000, 4), 1, 1700000000u);  // 2023-11-14
    const std::vector<uint8_t> programA = pattern(4000, 5);
    const std::vector<uint8_t> programBPlain = pattern(3000, 6);
    // 24 bytes with values 0xA0 to 0xB7: two records of 12 bytes, the size a records file must be
    // a multiple of.
    std::vector<uint8_t> records(24);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i] = uint8_t(0xA0 + i);
    }
    // The manifest names these parts by paths relative to its own folder, except voiceAlt1, which
    // is given absolute, so both forms are resolved.
    fs::create_directories(folder_ / "parts");
    writeBytes(folder_ / "parts/boot.bin", boot);
    writeBytes(folder_ / "parts/radar.bin", radar);
    writeBytes(folder_ / "parts/gps.bin", gpsPlain);
    writeBytes(folder_ / "parts/voice.bin", voiceAlt1);
    writeBytes(folder_ / "parts/a.bin", programA);
    writeBytes(folder_ / "parts/b.bin", programBPlain);
    writeBytes(folder_ / "parts/bj.bin", records);

    // K27B leaves out most numbers, so its unnamed fields must read back as 0. "file" parts are
    // stored as given, "plain" parts scrambled, and the client and region names are turned into
    // GBK.
    const json manifest = {
        {"client", "TQA 测试"},
        {"sections",
         {{"boot", {{"file", "parts/boot.bin"}}},
          {"radarMute", {{"file", "parts/radar.bin"}}},
          {"gpsMain", {{"plainFile", "parts/gps.bin"}}},
          {"voiceAlt1", {{"file", (folder_ / "parts/voice.bin").string()}}}}},
        {"programs",
         {{{"board", "K27A"},
           {"payloadFile", "parts/a.bin"},
           {"serverSize", 11},
           {"voiceVariant", 1},
           {"version", 13},
           {"layout502", 1},
           {"altVoice", 0},
           {"altGps", 1},
           {"fixedLayout", 1},
           {"trackSize", 17},
           {"extBlock", 1},
           {"oled", 0}},
          {{"board", "K27B"},
           {"plainPayloadFile", "parts/b.bin"},
           {"serverSize", 19},
           {"version", 23},
           {"altVoice", 1},
           {"oled", 1}}}},
        {"provinces",
         {{"date", 1795132800u},
          {"regions",
           {{{"name", "北京"}, {"recordsFile", "parts/bj.bin"}},
            {{"name", "四川"}, {"records", {{1, 2, 3}, {4294967295u, 5, 6}}}}}}}},
    };
    // The indented dump(2) checks that layout whitespace is accepted.
    std::ofstream(folder_ / "package.json") << manifest.dump(2);

    // ProgramRun from another folder: relative paths follow the manifest, not the working folder.
    const ProgramRun made = run(DKVPACK_PATH, "'" + path("package.json") + "' -o '" + path("out.dkv") + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const PackageDatabase &db = load(path("out.dkv"));
    EXPECT_EQ(db.headerForm, 520);
    // STREQ also checks a terminating zero follows the client's GBK bytes.
    EXPECT_STREQ(reinterpret_cast<const char *>(db.client), "TQA \xB2\xE2\xCA\xD4");
    EXPECT_EQ(payloadOf(db.boot.payload, db.boot.size), boot);
    EXPECT_EQ(payloadOf(db.radarMute.payload, db.radarMute.size), radar);
    EXPECT_EQ(Calendar_dateNumber(db.radarMute.date), 20261120u);
    // A "plainFile" section is stored scrambled, while its date is still read as the unscrambled
    // word gave it.
    EXPECT_EQ(payloadOf(db.gpsMain.payload, db.gpsMain.size), scrambled(gpsPlain));
    EXPECT_EQ(Calendar_dateNumber(db.gpsMain.date), 20260101u);
    EXPECT_EQ(payloadOf(db.voiceAlt1.payload, db.voiceAlt1.size), voiceAlt1);
    EXPECT_EQ(Calendar_dateNumber(db.voiceAlt1.date), 20231114u);
    // Sections absent from the manifest come out with size 0.
    EXPECT_EQ(db.voiceStd0.size + db.oled.size + db.gpsAlt.size + db.updateTool.size, 0u);

    ASSERT_EQ(db.programTable.entryCount, 2u);
    const ProgramEntry &a = db.programTable.entries[0];
    const ProgramEntry &b = db.programTable.entries[1];
    EXPECT_EQ(a.boardId, boardId("K27A"));
    EXPECT_EQ(payloadOf(a.payload, a.payloadSize), programA);
    // All ten fields are compared as one vector, so a failure shows every value at once.
    EXPECT_EQ(
        (std::vector<uint32_t>{a.serverDataSize, uint32_t(a.voiceVariant), a.programVersion, uint32_t(a.layout502),
                               uint32_t(a.altVoice), uint32_t(a.altGps), uint32_t(a.fixedLayout), a.trackSize,
                               uint32_t(a.extendedBlock), uint32_t(a.oled)}),
        (std::vector<uint32_t>{11, 1, 13, 1, 0, 1, 1, 17, 1, 0}));
    EXPECT_EQ(b.boardId, boardId("K27B"));
    EXPECT_EQ(payloadOf(b.payload, b.payloadSize), scrambled(programBPlain));
    // K27B's omitted voiceVariant and trackSize read back as 0.
    EXPECT_EQ((std::vector<uint32_t>{b.serverDataSize, b.programVersion, uint32_t(b.altVoice), uint32_t(b.oled),
                                     uint32_t(b.voiceVariant), b.trackSize}),
              (std::vector<uint32_t>{19, 23, 1, 1, 0, 0}));

    ASSERT_EQ(db.province.regionCount, 2u);
    // The first region's name, written as Chinese in the manifest, is stored as these GBK bytes.
    EXPECT_STREQ(db.province.regions[0].name, "\xB1\xB1\xBE\xA9");
    EXPECT_EQ(payloadOf(db.province.regions[0].records, 24), records);
    // The second region's name matches the GBK name in entry 26 of the province table.
    EXPECT_STREQ(db.province.regions[1].name, kProvinceTable[26].gbkName);
    // The inline records, two triples, make a record count of 2.
    ASSERT_EQ(db.province.regions[1].recordCount, 2u);
    // The second record spans bytes 12 to 23: its first word at 12 keeps the full 32-bit maximum,
    // and its third word at 20 holds 6.
    EXPECT_EQ(Bytes_u32(db.province.regions[1].records, 24, 12), 4294967295u);
    EXPECT_EQ(Bytes_u32(db.province.regions[1].records, 24, 20), 6u);
}

// Header forms 304 and 320 with the "old" program table form, each built and read back from the
// same parts.
TEST_F(DkvpackTest, OlderHeaderFormsAndTheOldProgramTable) {
    writeBytes(folder_ / "boot.bin", pattern(512, 7));
    // Word 1 of the voice part carries the date word that reads back as kDemoDateNumber.
    writeBytes(folder_ / "voice.bin", withWord(pattern(512, 8), 1, 1795132800u));
    writeBytes(folder_ / "prog.bin", pattern(256, 9));
    for (int form : {304, 320}) {
        SCOPED_TRACE(form);
        const json manifest = {
            {"headerForm", form},
            {"client", "TQA"},
            {"sections", {{"boot", {{"file", "boot.bin"}}}, {"voiceStd0", {{"file", "voice.bin"}}}}},
            {"programTableForm", "old"},
            {"programs", {{{"board", "OLD1"}, {"payloadFile", "prog.bin"}, {"version", 9}}}},
        };
        // The manifest is rewritten on each pass, while the parts stay the same.
        std::ofstream(folder_ / "old.json") << manifest.dump();
        const ProgramRun made = run(DKVPACK_PATH, "'" + path("old.json") + "' -o '" + path("old.dkv") + "'");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const PackageDatabase &db = load(path("old.dkv"));
        EXPECT_EQ(db.headerForm, form);
        // Form 304 gives format version 1, and form 320 gives 3.
        EXPECT_EQ(db.formatVersion, form == 304 ? 1u : 3u);
        EXPECT_STREQ(reinterpret_cast<const char *>(db.client), "TQA");
        EXPECT_EQ(db.boot.size, 512u);
        EXPECT_EQ(Calendar_dateNumber(db.voiceStd0.date), kDemoDateNumber);
        // The old program table has no sub-header.
        EXPECT_EQ(db.programTable.hasSubHeader, 0);
        ASSERT_EQ(db.programTable.entryCount, 1u);
        EXPECT_EQ(db.programTable.entries[0].boardId, boardId("OLD1"));
        EXPECT_EQ(db.programTable.entries[0].payloadSize, 256u);
    }
}

// Each bad manifest must end with exit 1, leave no output file, and put the reason's key word on
// standard error.
TEST_F(DkvpackTest, BadManifestsAreRefusedWithTheReason) {
    writeBytes(folder_ / "data.bin", pattern(64, 1));
    struct Case {
        const char *label;
        std::string manifest;
        const char *reason;  // part of the message on standard error
    };
    // The two "520-byte" cases name sections that an older header form cannot hold. The "at least
    // 520" cases are older forms whose sections give too few bytes.
    const Case cases[] = {
        {"not JSON", "{\"client\": ", "not valid JSON"},
        {"unknown key", R"({"clinet": "TQA"})", "clinet"},
        {"unknown section", R"({"sections": {"gpsMian": {"file": "data.bin"}}})", "gpsMian"},
        {"both kinds of file", R"({"sections": {"boot": {"file": "data.bin", "plainFile": "data.bin"}}})",
         "exactly one"},
        {"missing file", R"({"sections": {"boot": {"file": "absent.bin"}}})", "absent.bin"},
        {"board of three characters", R"({"programs": [{"board": "K27", "payloadFile": "data.bin"}]})", "board"},
        {"negative number", R"({"programs": [{"board": "K27A", "payloadFile": "data.bin", "version": -1}]})",
         "version"},
        {"section the old header cannot carry", R"({"headerForm": 320, "sections": {"gpsAlt": {"file": "data.bin"}}})",
         "520-byte"},
        {"first section the old header cannot carry",
         R"({"headerForm": 304, "sections": {"updateTool": {"file": "data.bin"}}})", "520-byte"},
        {"number past 32 bits",
         R"({"programs": [{"board": "K27A", "payloadFile": "data.bin", "version": 4294967296}]})", "version"},
        {"header form", R"({"headerForm": 400})", "headerForm"},
        {"old header form with too few section bytes to make 520",
         R"({"headerForm": 304, "sections": {"boot": {"file": "data.bin"}}})", "at least 520"},
        {"old header form alone", R"({"headerForm": 320})", "at least 520"},
        {"name GBK cannot hold", R"({"provinces": {"date": 1, "regions": [{"name": "😀", "records": []}]}})", "GBK"},
        {"records given twice", R"({"provinces": {"date": 1, "regions": [{"name": "x", "recordsFile": "data.bin",
          "records": []}]}})",
         "exactly one"},
        {"cut record file", R"({"provinces": {"date": 1, "regions": [{"name": "x", "recordsFile": "data.bin"}]}})",
         "12-byte"},
        {"program table twice", R"({"sections": {"programTable": {"file": "data.bin"}}, "programs": []})",
         "program table"},
    };
    // The same bad.json is truncated and rewritten for every case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(folder_ / "bad.json", std::ios::trunc) << c.manifest;
        const ProgramRun made = run(DKVPACK_PATH, "'" + path("bad.json") + "' -o '" + path("bad.dkv") + "'");
        EXPECT_EQ(made.exitCode, 1);
        EXPECT_NE(made.err.find(c.reason), std::string::npos) << made.err;
        // A refused manifest leaves no partly written package behind.
        EXPECT_FALSE(fs::exists(folder_ / "bad.dkv"));
    }
}

// The largest values a manifest takes are taken whole: a 32-bit number of 4294967295, a client of 256 bytes;
// one byte more is refused, and so is a manifest one byte past 32 MiB (before it is read).
TEST_F(DkvpackTest, ManifestValuesAtTheirEdges) {
    writeBytes(folder_ / "data.bin", pattern(64, 1));
    // 256 bytes, the longest client taken. Plain ASCII keeps the same length in GBK.
    const std::string client(256, 'c');
    // The version 4294967295 is the largest a 32-bit field can hold.
    std::ofstream(folder_ / "edge.json") << R"({"client": ")" + client +
                                                R"(", "programs": [{"board": "K27A", "payloadFile": "data.bin",
                                                  "version": 4294967295}]})";
    const ProgramRun made = run(DKVPACK_PATH, "'" + path("edge.json") + "' -o '" + path("edge.dkv") + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const PackageDatabase &db = load(path("edge.dkv"));
    // Exactly 256 bytes are compared, relying on no terminator after them.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(db.client), 256), client);
    ASSERT_EQ(db.programTable.entryCount, 1u);
    EXPECT_EQ(db.programTable.entries[0].programVersion, 4294967295u);

    // One byte more: 257 'c's.
    std::ofstream(folder_ / "long.json") << R"({"client": ")" + client + "c\"}";
    const ProgramRun longer = run(DKVPACK_PATH, "'" + path("long.json") + "' -o '" + path("long.dkv") + "'");
    EXPECT_EQ(longer.exitCode, 1);
    EXPECT_EQ(longer.err, "dkvpack: client: longer than 256 bytes in GBK\n");

    // Zeros past the limit, without taking the disk's room (a sparse file).
    std::ofstream(folder_ / "huge.json").close();
    // 32 << 20 is 33554432, so the file is 33554433 bytes of zeros.
    fs::resize_file(folder_ / "huge.json", (32u << 20) + 1);
    const ProgramRun huge = run(DKVPACK_PATH, "'" + path("huge.json") + "' -o '" + path("huge.dkv") + "'");
    EXPECT_EQ(huge.exitCode, 1);
    // The message gives both the file's size and the limit.
    EXPECT_EQ(huge.err,
              "dkvpack: the manifest: " + path("huge.json") + " is 33554433 bytes long; at most 33554432 are taken\n");
    // Neither refused run may leave an output file.
    EXPECT_FALSE(fs::exists(folder_ / "long.dkv"));
    EXPECT_FALSE(fs::exists(folder_ / "huge.dkv"));
}

TEST_F(DkvpackTest, InspectReportsWhatTheReaderSees) {
    // Written through the library directly, not by the dkvpack program.
    ASSERT_EQ(DemoPackage_writeFile(path("demo.dkv").c_str(), nullptr), 1);
    const ProgramRun shown = run(TORVANE_CLI_PATH, "inspect '" + path("demo.dkv") + "' --json");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // With exceptions off, text that is not JSON gives a discarded value instead of throwing.
    const json facts = json::parse(shown.out, nullptr, false);
    ASSERT_FALSE(facts.is_discarded()) << shown.out;
    const PackageDatabase &db = load(path("demo.dkv"));

    EXPECT_EQ(facts["headerForm"], 520);
    EXPECT_EQ(facts["formatVersion"], 5);
    EXPECT_EQ(facts["client"], std::string(TorvaneConfig::kBuildBrand) + " demo");
    // names and sizes run in the same order, the sizes taken from the reader, so inspect must
    // agree with it section by section.
    const char *names[] = {"boot", "programTable", "radarMute",  "gpsMain",    "voiceStd0", "voiceStd1", "updateTool",
                           "oled", "provinceGps",  "voiceProv0", "voiceProv1", "voiceAlt0", "voiceAlt1", "gpsAlt"};
    const uint32_t sizes[] = {db.boot.size,      db.programTable.size, db.radarMute.size,  db.gpsMain.size,
                              db.voiceStd0.size, db.voiceStd1.size,    db.updateTool.size, db.oled.size,
                              db.province.size,  db.voiceProv0.size,   db.voiceProv1.size, db.voiceAlt0.size,
                              db.voiceAlt1.size, db.gpsAlt.size};
    // Exactly these 14 sections are listed, no more.
    ASSERT_EQ(facts["sections"].size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const json &section = facts["sections"][names[i]];
        EXPECT_GT(sizes[i], 0u);
        EXPECT_EQ(section["size"], sizes[i]);
        // Indices 0, 1 and 6 are boot, programTable and updateTool: their date is JSON null. Every
        // other section shows its date as a string.
        const bool undated = i == 0 || i == 1 || i == 6;
        EXPECT_EQ(section["date"], undated ? json(nullptr) : json("20261120"));
    }
    ASSERT_EQ(facts["programs"].size(), size_t(kDemoBoardCount));
    // Only the second program is compared field by field.
    const json &program = facts["programs"][1];
    EXPECT_EQ(program["board"], kDemoBoards[1].name);
    EXPECT_EQ(program["size"], kDemoProgramSize);
    EXPECT_EQ(program["serverSize"], kDemoBoards[1].serverDataSize);
    EXPECT_EQ(program["voiceVariant"], kDemoBoards[1].voiceVariant);
    EXPECT_EQ(program["version"], kDemoBoards[1].programVersion);
    EXPECT_EQ(program["layout502"], kDemoBoards[1].layout502);
    EXPECT_EQ(program["trackSize"], kDemoBoards[1].trackSize);
    // These flags must be present. Their values are not compared here.
    for (const char *key : {"altVoice", "altGps", "fixedLayout", "extBlock", "oled"}) {
        EXPECT_TRUE(program.contains(key)) << key;
    }
    ASSERT_EQ(facts["provinces"].size(), size_t(kDemoProvinceCount));
    // The first province is compared as a whole object, so a missing or extra key fails.
    EXPECT_EQ(
        facts["provinces"][0],
        json({{"number", 0}, {"name", "北京"}, {"latinName", "beijing"}, {"records", kDemoProvinces[0].recordCount}}));
    EXPECT_EQ(facts["provinces"][4]["name"], "四川");

    // Without --json the same facts appear as text.
    const ProgramRun text = run(TORVANE_CLI_PATH, "inspect '" + path("demo.dkv") + "'");
    EXPECT_EQ(text.exitCode, 0);
    for (const char *fact : {"520", "TQA demo", "gpsAlt", "20261120", "K27B", "广东"}) {
        EXPECT_NE(text.out.find(fact), std::string::npos) << fact;
    }
}

TEST_F(DkvpackTest, InspectRefusesWhatIsNotAPackage) {
    // 4096 bytes of pattern, which the reader does not take as a package.
    writeBytes(folder_ / "noise.dkv", pattern(4096, 3));
    const ProgramRun shown = run(TORVANE_CLI_PATH, "inspect '" + path("noise.dkv") + "' --json");
    EXPECT_EQ(shown.exitCode, 1);
    // Nothing goes to standard output when inspect fails.
    EXPECT_TRUE(shown.out.empty());
    EXPECT_NE(shown.err.find("not a database package"), std::string::npos) << shown.err;
    // A file that is not there is a usage error.
    const ProgramRun absent = run(TORVANE_CLI_PATH, "inspect '" + path("absent.dkv") + "' --json");
    // A missing file gives usage exit 2, not exit 1.
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_TRUE(absent.out.empty());
    EXPECT_NE(absent.err.find("absent.dkv"), std::string::npos) << absent.err;
}

}  // namespace

// The README's main job: the single-board demo written into a blank simulated unit. The image keeps what
// the update wrote, and info --json in a later run reads the unit's records back whole.
TEST_F(DkvpackTest, DemoUpdatesABlankUnitWhole) {
    // A package with only K27A's program, written into a blank simulated unit created at the
    // default flash size.
    const ProgramRun made = run(DKVPACK_PATH, "--demo '" + path("one.dkv") + "' --demo-board K27A");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string failure;
    ASSERT_TRUE(SimUnit_createImage(path("unit.img").c_str(), kSimDefaultFlashSize, &failure)) << failure;
    // Every torvane-cli run below starts with the same unit image option.
    const std::string unit = "--unit-image '" + path("unit.img") + "' ";
    const ProgramRun blank = run(TORVANE_CLI_PATH, unit + "info --json");
    ASSERT_EQ(blank.exitCode, 0) << blank.err;
    const json before = json::parse(blank.out, nullptr, false);
    ASSERT_FALSE(before.is_discarded()) << blank.out;
    // A blank unit has no valid main setting and an empty board name.
    EXPECT_EQ(before["mainSettingValid"], false);
    EXPECT_EQ(before["boardName"], "");

    const ProgramRun update = run(TORVANE_CLI_PATH, unit + "update '" + path("one.dkv") + "'");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    EXPECT_NE(update.out.find("Update Successfully!"), std::string::npos) << update.out;

    // A new process reads the unit back, so the facts come from the image file, not from the
    // updating run.
    const ProgramRun info = run(TORVANE_CLI_PATH, unit + "info --json");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json facts = json::parse(info.out, nullptr, false);
    ASSERT_FALSE(facts.is_discarded()) << info.out;
    // Every date is the package's: the unit keeps the radar-mute area as sent and the gps area decoded.
    json expected = {
        {"schema", 1},
        {"connected", true},
        {"accepted", true},
        {"serial", nullptr},
        {"bootVersion", 1046},
        {"flashSize", 8388608},
        {"layout502", kDemoBoards[0].layout502},
        {"settingsVersion", -1},
        {"mainSettingValid", true},
        {"boardName", "K27A"},
        {"programVersion", kDemoBoards[0].programVersion},
        {"client", std::string(TorvaneConfig::kBuildBrand) + " demo"},
        {"voiceDate", "20261120"},
        {"gpsDate", "20261120"},
        {"radarMuteDate", "20261120"},
        {"lastJobProblem", nullptr},
    };
    EXPECT_EQ(facts, expected);
}

// dkvpack takes regular files only, knows each size before reading it and the sum of them all before reading
// anything: a folder, a device, a FIFO or more than a package can hold are each one line and exit 1, at once.
TEST_F(DkvpackTest, NamedFilesThatAreNoRegularFilesOrTooMuchAreRefusedBeforeReading) {
    // A folder, a FIFO and a 1 MiB regular file are named by the manifests below.
    ASSERT_TRUE(fs::create_directory(folder_ / "folder.bin"));
    ASSERT_EQ(::mkfifo(path("pipe.bin").c_str(), 0600), 0);
    writeBytes(folder_ / "mib.bin", std::vector<uint8_t>(1 << 20, 0x5A));
    // 129 times a 1 MiB file: more than the largest package (128 MiB).
    std::string repeated;
    // Every entry but the first is preceded by ", ". 129 entries of 1048576 bytes exceed 134217728
    // bytes by one MiB.
    for (int i = 0; i < 129; ++i) {
        repeated += std::string(i == 0 ? "" : ", ") + R"({"board": "K27A", "payloadFile": "mib.bin"})";
    }
    struct Case {
        const char *label;
        std::string manifest;
        std::string reason;
    };
    // The FIFO case ends after the error check only if dkvpack never opens the FIFO, since opening
    // it would wait for a writer.
    const Case cases[] = {
        {"folder", R"({"sections": {"boot": {"file": "folder.bin"}}})", path("folder.bin") + " is not a regular file"},
        {"device", R"({"sections": {"gpsMain": {"plainFile": "/dev/zero"}}})", "/dev/zero is not a regular file"},
        {"FIFO", R"({"provinces": {"date": 1, "regions": [{"name": "x", "recordsFile": "pipe.bin"}]}})",
         path("pipe.bin") + " is not a regular file"},
        {"one file too often", "{\"programs\": [" + repeated + "]}",
         "the files it names come to more than a package can hold (134217728 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(folder_ / "bad.json", std::ios::trunc) << c.manifest;
        // A hang is cut off by timeout(1) (exit 124) so that it shows as a failure.
        const ProgramRun made = run("timeout", "60 '" + std::string(DKVPACK_PATH) + "' '" + path("bad.json") +
                                                   "' -o '" + path("bad.dkv") + "'");
        EXPECT_EQ(made.exitCode, 1);
        // Files a manifest names are reported under "manifest:", and the manifest file itself
        // under "the manifest:".
        EXPECT_EQ(made.err, "dkvpack: manifest: " + c.reason + "\n");
        EXPECT_FALSE(fs::exists(folder_ / "bad.dkv"));
    }
    // The manifest itself is held to the same rules.
    const ProgramRun fromPipe = run(
        "timeout", "60 '" + std::string(DKVPACK_PATH) + "' '" + path("pipe.bin") + "' -o '" + path("bad.dkv") + "'");
    EXPECT_EQ(fromPipe.exitCode, 1);
    EXPECT_EQ(fromPipe.err, "dkvpack: the manifest: " + path("pipe.bin") + " is not a regular file\n");
}

namespace {

// The names in folder, sorted.
std::vector<std::string> namesIn(const fs::path &folder) {
    // Sorted, because directory_iterator gives no fixed order and two listings are compared for
    // equality.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs dkvpack with arguments (no shell) under a file-size limit of limit bytes, the limit's signal left as
// the system sets it (it ends a program that does not ignore it); the exit code, 128 + the signal that ended
// it, or -1.
int runUnderFileSizeLimit(rlim_t limit, const std::vector<std::string> &arguments) {
    // The argv pointers point into arguments and DKVPACK_PATH, which outlive the execv call. execv
    // does not write through them, so the const_cast is only for its signature.
    std::vector<char *> argv{const_cast<char *>(DKVPACK_PATH)};
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    // Runs in the child only: the limit and redirections apply to dkvpack and not to the test
    // process.
    if (child == 0) {
        const rlimit fileSize{limit, limit};
        // Both outputs go to /dev/null, so the caller sees only the exit code.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // An ignored SIGXFSZ survives exec, so the default action is restored in case the test
        // process had it ignored.
        signal(SIGXFSZ, SIG_DFL);
        // Soft and hard limits are both set to limit. dkvpack is started only if the limit took
        // effect.
        if (setrlimit(RLIMIT_FSIZE, &fileSize) == 0) {
            execv(DKVPACK_PATH, argv.data());
        }
        // Reached if setrlimit or execv failed. _exit skips the exit handlers and buffered output
        // copied from the parent.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    // A normal exit gives its code. A death by signal gives 128 plus the signal's number, as
    // shells report it. Anything else gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

// A package is written whole or not at all. A write that fails (here past the file-size limit) ends with exit
// 1 and the reason, leaves the previous package as it was and nothing beside it; a new package gets the mode
// of a new file.
TEST_F(DkvpackTest, AFailedWriteKeepsThePreviousPackage) {
    // Rewriting with large.bin needs far more than the 4096 bytes of room granted beyond the small
    // package.
    writeBytes(folder_ / "small.bin", pattern(4096, 1));
    writeBytes(folder_ / "large.bin", pattern(512 * 1024, 2));
    std::ofstream(folder_ / "small.json") << R"({"sections": {"boot": {"file": "small.bin"}}})";
    std::ofstream(folder_ / "large.json") << R"({"sections": {"boot": {"file": "large.bin"}}})";
    struct Case {
        const char *label;
        std::vector<std::string> first;   // writes the previous package
        std::vector<std::string> second;  // fails under the limit
        std::string output;
    };
    // In each case the second run writes a package larger than the first to the same output, so it
    // must cross the limit.
    const Case cases[] = {
        {"manifest",
         {path("small.json"), "-o", path("out.dkv")},
         {path("large.json"), "-o", path("out.dkv")},
         path("out.dkv")},
        {"demo", {"--demo", path("demo.dkv"), "--demo-board", "K27A"}, {"--demo", path("demo.dkv")}, path("demo.dkv")},
    };
    // umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The first run must succeed even with standard descriptors closed.
        ASSERT_EQ(ProgramRun_withClosedStandardFds(DKVPACK_PATH, c.first), 0);
        struct stat st {};
        ASSERT_EQ(stat(c.output.c_str(), &st), 0);
        // A new file's mode is 0666 less the umask, for example 0644 under 022.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        const std::string before = ProgramRun_readText(c.output);
        const std::vector<std::string> names = namesIn(folder_);
        // The limit is the previous package's size plus 4096, which the larger write passes.
        EXPECT_EQ(runUnderFileSizeLimit(before.size() + 4096, c.second), 1);
        // Compared with == so a mismatch does not print binary content.
        EXPECT_TRUE(ProgramRun_readText(c.output) == before) << "the previous package was changed";
        // An unchanged listing means no temporary or partial file was left beside the output.
        EXPECT_EQ(namesIn(folder_), names) << "nothing left beside the package";
    }
    // Run through sh so the limit is set by ulimit and the message on standard error is caught,
    // which runUnderFileSizeLimit discards.
    const ProgramRun said = run(
        "/bin/sh", "-c \"ulimit -f 16; exec '" + std::string(DKVPACK_PATH) + "' --demo '" + path("demo.dkv") + "'\"");
    EXPECT_EQ(said.exitCode, 1);
    EXPECT_EQ(said.err, "dkvpack: cannot write " + path("demo.dkv") + ": File too large; it is left as it was\n");
}

// Started with its standard descriptors closed, dkvpack writes the same package as with them open.
TEST_F(DkvpackTest, ClosedStandardDescriptorsLeaveThePackageAsItIs) {
    // The same single-board demo is written once with the standard descriptors open and once with
    // them closed.
    ASSERT_EQ(run(DKVPACK_PATH, "--demo '" + path("open.dkv") + "' --demo-board K27A").exitCode, 0);
    ASSERT_EQ(ProgramRun_withClosedStandardFds(DKVPACK_PATH, {"--demo", path("closed.dkv"), "--demo-board", "K27A"}),
              0);
    // With 0, 1 or 2 closed, a file the program opens can take one of those numbers. Matching
    // bytes show no stray output ended up in the package.
    EXPECT_TRUE(ProgramRun_readText(path("closed.dkv")) == ProgramRun_readText(path("open.dkv")));
    // The package written with closed descriptors still loads as a package.
    EXPECT_EQ(load(path("closed.dkv")).headerForm, 520);
}

// An output that is there and no regular file (a FIFO, a device) is refused without being opened: nothing
// waits on it, nothing is written to it. A folder is a usage error.
TEST_F(DkvpackTest, AnOutputThatIsNoRegularFileIsRefused) {
    // A FIFO and a folder stand where an output would go. The manifest is minimal.
    ASSERT_EQ(::mkfifo(path("pipe.dkv").c_str(), 0600), 0);
    fs::create_directory(folder_ / "folder.dkv");
    std::ofstream(folder_ / "m.json") << R"({"client": "TQA"})";
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // The FIFO and /dev/null give exit 1 with "not a regular file". The folder is a usage error,
    // exit 2, pointing to --help.
    const Case cases[] = {
        {"--demo '" + path("pipe.dkv") + "'", 1, "dkvpack: not a regular file: " + path("pipe.dkv")},
        {"'" + path("m.json") + "' -o '" + path("pipe.dkv") + "'", 1,
         "dkvpack: not a regular file: " + path("pipe.dkv")},
        {"--demo /dev/null", 1, "dkvpack: not a regular file: /dev/null"},
        {"--demo '" + path("folder.dkv") + "'", 2,
         "dkvpack: --demo: is a folder, not a file: " + path("folder.dkv") + " (see dkvpack --help)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        // A hang is cut off by timeout(1) (exit 124) so that it shows as a failure.
        const ProgramRun made = run("timeout", "20 '" + std::string(DKVPACK_PATH) + "' " + c.arguments);
        EXPECT_EQ(made.exitCode, c.exitCode);
        EXPECT_EQ(made.err, c.message + "\n");
    }
    // The FIFO is still a FIFO, not replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(folder_ / "pipe.dkv"));
    // Nothing was written into the folder.
    EXPECT_TRUE(fs::is_empty(folder_ / "folder.dkv"));
}
