// The flash writers and the main-setting check against the simulated unit, with packages made by the
// package writer: area padding and checksums, the unit's records, boot and program, the layout of an
// update and its results, and a whole update checked byte by byte, with a fault at every write step.
#include "common_k27/KV_Machine.h"
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"
#include "tests/support/ScrambledData.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UnitFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using DatabasePtr = std::unique_ptr<PackageDatabase, decltype(&PackageDatabase_free)>;

// Stamp passed to the dated voice section; WholeUpdate checks the year the unit reads back after
// writing it.
constexpr uint32_t kVoiceDate = 1710000000;  // 2024-03-09
// Stamp passed to the dated radar-mute section when a test gives that section a nonzero size.
constexpr uint32_t kRadarDate = 1700000000;  // 2023-11-14

// Builds test bytes of the given size from the package writer, with its first two arguments zero;
// tests that only compare bytes use it, and different seeds give different sections.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    return PackageWriter_datedSection(0, 0, uint32_t(size), seed);
}

// Copies a raw buffer held by the package database into a vector, so it can be compared with flash
// or run through decoded().
std::vector<uint8_t> bytesOf(const uint8_t *data, size_t size) {
    return std::vector<uint8_t>(data, data + size);
}

// Plain byte sum, the checksum the unit verifies for an unscrambled area write (param4).
uint32_t sumOf(const std::vector<uint8_t> &bytes) {
    return Bytes_sum(bytes.data(), bytes.size());
}

// For a scrambled write the unit checks the sum of the decoded bytes, so the expectation decodes
// first.
uint32_t decodedSumOf(const std::vector<uint8_t> &bytes) {
    return sumOf(decoded(bytes));
}

// The bytes the unit holds after an area write: the data (decoded when it went scrambled), then 0xFF up
// to the next multiple of 256.
std::vector<uint8_t> padded(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(data);
    // Rounds up to whole 256-byte units: 300 bytes become (300 + 255) / 256 * 256 = 512, so 212
    // bytes of 0xFF follow the data.
    out.resize((data.size() + 255) / 256 * 256, 0xFF);
    return out;
}

// Builds one program-table entry for a board; the version is 400 + seed, so seed 1 gives the 401
// the layout tests expect in MAIN_SETTING_PROGRAM_VERSION.
ProgramTableInput program(const char (&board)[5], uint32_t size, uint32_t seed) {
    ProgramTableInput entry;
    entry.boardId = BoardId(board);
    entry.payload = pattern(size, seed);
    // The program writer sends the payload scrambled (param3 equals its length), so the entry is
    // stored scrambled and decoded() gives what lands in flash.
    PackageWriter_scramble(&entry.payload);
    entry.programVersion = 400 + seed;
    return entry;
}

// Sizes of the sections of a test package; 0 leaves a section out.
struct PackageSizes {
    // 1000 bytes: the boot write sends 1000 as its scrambled length and pads to 1024.
    uint32_t boot = 1000;
    // Not a multiple of the 4 KiB area unit, so the voice area rounds up: 0x12345 takes 0x13000,
    // the voice size ClassicLayout expects.
    uint32_t voice = 0x12345;
    // Left out by default, so radar mute has size 0 and the gps area starts at the radar-mute
    // address.
    uint32_t radarMute = 0;
    // Exactly 0x10000, so the gps area needs no rounding in the default layout.
    uint32_t gps = 0x10000;
    uint32_t updateTool = 0;
    uint32_t oled = 0;
};

// Each test gets its own scratch folder for package files, removed again in TearDown.
class FlashWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("flash");
        // A failed ASSERT in SetUp stops the test before it can write package files to an empty
        // path.
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Builds a package with a program table from the given entries and the sections sized by
    // sizes; the client string set here is the one WholeUpdate reads back from the unit.
    static PackageWriter writer(const std::vector<ProgramTableInput> &programs, const PackageSizes &sizes = {}) {
        PackageWriter w;
        PackageWriter_setClient(&w, "TQA test package client");
        std::vector<uint8_t> table;
        // buildProgramTable returns 1 on success; an EXPECT is used because this static helper
        // returns a value.
        EXPECT_EQ(PackageWriter_buildProgramTable(programs, ProgramTableOptions{}, &table), 1);
        w.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes = table;
        // A zero size leaves the slot's bytes untouched, so that section is absent from the
        // package; the bytes are still built, then dropped.
        auto set = [&w](int slot, uint32_t size, std::vector<uint8_t> bytes) {
            if (size != 0) {
                w.sections[slot].bytes = std::move(bytes);
            }
        };
        set(PACKAGE_SLOT_BOOT, sizes.boot, pattern(sizes.boot, 1));
        set(PACKAGE_SLOT_VOICE_STD0, sizes.voice, PackageWriter_datedSection(kVoiceDate, 1, sizes.voice, 2));
        set(PACKAGE_SLOT_RADAR_MUTE, sizes.radarMute, PackageWriter_datedSection(kRadarDate, 0, sizes.radarMute, 3));
        set(PACKAGE_SLOT_GPS_MAIN, sizes.gps, PackageWriter_scrambledSection(1720000000, sizes.gps, 4));
        set(PACKAGE_SLOT_UPDATE_TOOL, sizes.updateTool, pattern(sizes.updateTool, 5));
        set(PACKAGE_SLOT_OLED, sizes.oled, PackageWriter_scrambledSection(1730000000, sizes.oled, 6));
        return w;
    }

    // Numbers each package file (package1.dkv, package2.dkv, ...) so a test that loads several
    // packages never reuses a path.
    DatabasePtr load(const PackageWriter &w) {
        const std::string path = (folder_ / ("package" + std::to_string(++packages_) + ".dkv")).string();
        EXPECT_EQ(PackageWriter_writeFile(&w, path.c_str()), 1);
        // The database is freed through PackageDatabase_free when the pointer goes out of scope; a
        // failed load gives null and is flagged by the EXPECT below.
        DatabasePtr db(PackageDatabase_load(path.c_str()), &PackageDatabase_free);
        EXPECT_NE(db, nullptr);
        return db;
    }

    // The request flags the update job sets.
    static UpdatePlan jobPlan() {
        // Value-initialised, so the client, province and settings-reset flags stay 0; tests that
        // need them set them after calling this.
        UpdatePlan plan{};
        plan.bootFlag = plan.programFlag = plan.voiceFlag = plan.radarMuteFlag = plan.gpsFlag = plan.updateToolFlag = 1;
        return plan;
    }

    fs::path folder_;
    int packages_ = 0;
};

// A connected unit with a valid classic main-setting block for board K27A.
void connectClassicUnit(UnitFixture &f, BlockAreas areas = {}) {
    // The block is placed at the classic address before connecting, so the device reads it as its
    // current main setting during connect.
    f.putMainSetting(kMainSettingAddressClassic, MakeMainSetting(BoardId("K27A"), 300, areas));
    ASSERT_TRUE(f.connect());
}

}  // namespace

// param1 is the address in 256-byte units (0x40000 / 256 = 0x400), param2 the unit count (300
// bytes give 2, 1000 give 4), param3 the scrambled length or 0, and param4 the checksum including
// filler.
TEST_F(FlashWriteTest, AreaIsPaddedWithErasedBytesAndChecksummedAsTheUnitChecksIt) {
    struct Case {
        const char *name;
        uint32_t length;
        uint32_t scrambled;
        uint32_t expectedUnits;  // param 2
    };
    const Case cases[] = {
        {"12-byte record", 12, 0, 1},
        {"300 bytes", 300, 0, 2},
        {"scrambled 6 bytes", 6, 1, 1},
        {"scrambled 1000 bytes", 1000, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UnitFixture f;
        ASSERT_TRUE(f.connect());
        // Zeros under the area make the 0xFF padding visible instead of matching erased flash.
        f.put(0x40000, std::vector<uint8_t>(1024, 0x00));
        const std::vector<uint8_t> data = pattern(c.length, c.length);
        ASSERT_TRUE(KV_Machine_writeArea(f.device, 0x40000, data.data(), c.length, c.scrambled, 1));

        const CommandBlock write = f.commands(CMD_WRITE).back();
        EXPECT_EQ(write.param1, 0x400u);
        EXPECT_EQ(write.param2, c.expectedUnits);
        EXPECT_EQ(write.param3, c.scrambled != 0 ? c.length : 0u);
        // The last argument of KV_Machine_writeArea comes out as the write command's mode.
        EXPECT_EQ(write.mode, 1);
        // Filler bytes count as 0xFF in the checksum: 12 bytes in one unit leave 244, adding 244 *
        // 255.
        const uint32_t filler = c.expectedUnits * 256 - c.length;
        if (c.scrambled != 0) {
            // Scramble_decode changes whole words only; the tail bytes count as they are.
            EXPECT_EQ(write.param4, decodedSumOf(data) + filler * 255);
        } else {
            EXPECT_EQ(write.param4, sumOf(data) + filler * 255);
        }
        EXPECT_EQ(f.flashAt(0x40000, c.expectedUnits * 256), padded(c.scrambled != 0 ? decoded(data) : data));
    }
}

// A write is refused before any command when the device is not connected, the address is not on a
// 256-byte boundary (0x40080 is 128 bytes in), the length is 0 or the data is null.
TEST_F(FlashWriteTest, AreaWriteRefusals) {
    UnitFixture f;
    const uint8_t data[16] = {1, 2, 3};
    EXPECT_FALSE(KV_Machine_writeArea(f.device, 0x40000, data, sizeof data, 0, 0));  // not connected
    ASSERT_TRUE(f.connect());
    const size_t before = f.unit->commands.size();
    EXPECT_FALSE(KV_Machine_writeArea(f.device, 0x40080, data, sizeof data, 0, 0));
    EXPECT_FALSE(KV_Machine_writeArea(f.device, 0x40000, data, 0, 0, 0));
    EXPECT_FALSE(KV_Machine_writeArea(f.device, 0x40000, nullptr, 16, 0, 0));
    // The command count before and after shows that none of the three refusals sent anything to
    // the unit.
    EXPECT_EQ(f.unit->commands.size(), before);
    // The unit answers the next CMD_WRITE with a bad-checksum status, and the writer reports that
    // as a failure.
    SimUnit_injectFault(f.unit.get(), SimFault{SIM_FAULT_STATUS, CMD_WRITE, 0, SIM_STATUS_BAD_CHECKSUM});
    EXPECT_FALSE(KV_Machine_writeArea(f.device, 0x40000, data, sizeof data, 0, 0));
}

// The 512-byte area holds the main-setting sum at 0 and the block at 4; a marked extended block
// adds its sum at 256 and itself at 260, otherwise that half stays 0xFF.
TEST_F(FlashWriteTest, MainSettingAreaHoldsBothBlocksBehindTheirSums) {
    MainSettingBlock block = MakeMainSetting(BoardId("K27A"), 12);
    ExtendedBlock extended{};
    for (size_t i = 0; i < kExtendedBlockSize; ++i) {
        // Nonzero, varying bytes so a copied extended block cannot pass for an empty one; uint8_t
        // wraps for i above 200.
        extended.bytes[i] = uint8_t(200 - i);
    }
    struct Case {
        const char *name;
        bool marked;
        bool ownBlock;  // null block: the device's current one
        uint32_t layout502;
    };
    const Case cases[] = {
        {"with extended block", true, false, 0},
        {"extended block without marker", false, false, 0},
        {"device block in 502 layout", true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UnitFixture f;
        connectClassicUnit(f);
        ExtendedBlock ext = extended;
        if (c.marked) {
            // Only the marked cases carry the record marker; the unmarked case shows the extended
            // block is left out without it.
            Bytes_writeU32(ext.bytes, kExtendedBlockSize, kExtendedMarkerOffset, kRecordMarker);
        }
        // A null block argument makes the writer take the device's current block, so that is the
        // expected content.
        const MainSettingBlock &expectedBlock = c.ownBlock ? f.device->mainSetting : block;
        ASSERT_TRUE(KV_Machine_writeMainSetting(c.ownBlock ? nullptr : &block, c.layout502, f.device, &ext));

        std::vector<uint8_t> expected(512, 0xFF);
        Bytes_writeU32(expected.data(), 512, 0, Bytes_sum(expectedBlock.bytes, kMainSettingBlockSize));
        std::copy(expectedBlock.bytes, expectedBlock.bytes + kMainSettingBlockSize, expected.begin() + 4);
        if (c.marked) {
            Bytes_writeU32(expected.data(), 512, 256, Bytes_sum(ext.bytes, kExtendedBlockSize));
            std::copy(ext.bytes, ext.bytes + kExtendedBlockSize, expected.begin() + 260);
        }
        // The layout502 argument chooses the area: 0x1E000 for the 502 layout, 0x16000 otherwise.
        EXPECT_EQ(f.flashAt(c.layout502 ? 0x1E000 : 0x16000, 512), expected);
        EXPECT_EQ(f.commands(CMD_WRITE).back().mode, 0);
    }
}

// The checksum covers the bytes from offset 4 for a length set by the settings version: 24 for -1
// and 1, 72 for 2, 170 for 3, 64 for 4, 111 for 5; version 6 is refused with no write.
TEST_F(FlashWriteTest, SettingsRecordChecksumFollowsItsForm) {
    struct Case {
        int32_t settingsVersion;
        uint32_t layout502;
        uint32_t checksumLength;  // 0: nothing may be written
    };
    const Case cases[] = {{-1, 0, 24}, {1, 0, 24}, {2, 0, 72}, {3, 1, 170}, {4, 0, 64}, {5, 1, 111}, {6, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settingsVersion);
        UnitFixture f;
        ASSERT_TRUE(f.connect());
        f.device->settingsVersion = c.settingsVersion;
        f.device->layout502 = c.layout502;
        SettingsRecord record{};
        for (size_t i = 0; i < kSettingsRecordSize; ++i) {
            record.bytes[i] = uint8_t(i + 1);
        }
        const size_t writesBefore = f.commands(CMD_WRITE).size();
        const bool written = KV_Machine_writeSettingsRecord(&record, f.device);
        // The device's copy matches from byte 4 on in every case, the refused version 6 included,
        // since this runs before the refusal branch.
        EXPECT_EQ(0, memcmp(f.device->settingsRecord.bytes + 4, record.bytes + 4, kSettingsRecordSize - 4));
        if (c.checksumLength == 0) {
            EXPECT_FALSE(written);
            EXPECT_EQ(f.commands(CMD_WRITE).size(), writesBefore);
            continue;
        }
        ASSERT_TRUE(written);
        std::vector<uint8_t> expected(record.bytes, record.bytes + kSettingsRecordSize);
        Bytes_writeU32(expected.data(), expected.size(), 0, Bytes_sum(record.bytes + 4, c.checksumLength));
        // The record goes to 0x19000 in the 502 layout and 0x11000 otherwise, with its checksum in
        // the first word.
        EXPECT_EQ(f.flashAt(c.layout502 ? 0x19000 : 0x11000, 256), expected);
    }
}

// K27B is in the table too, but the connected K27A unit gets entries[0], its own board's program.
TEST_F(FlashWriteTest, BootAndProgramWithTheApplicationFlagRecord) {
    const DatabasePtr db = load(writer({program("K27A", 5000, 1), program("K27B", 700, 2)}));
    UnitFixture f;
    connectClassicUnit(f);
    // Clears the connect's progress events so only the two writers' runs are compared.
    f.sink.events.clear();
    LogCapture capture;

    ASSERT_TRUE(KV_Machine_writeProgram(db.get(), f.device, 1));
    ASSERT_TRUE(KV_Machine_writeBoot(db.get(), f.device));

    const ProgramEntry &entry = db->programTable.entries[0];
    const std::vector<uint8_t> payload = bytesOf(entry.payload, entry.payloadSize);
    std::vector<uint8_t> flag(12);
    Bytes_writeU32(flag.data(), 12, 0, kRecordMarker);
    // The flag record holds the marker, the program length (5000) and the sum of the decoded
    // program.
    Bytes_writeU32(flag.data(), 12, 4, 5000);
    Bytes_writeU32(flag.data(), 12, 8, decodedSumOf(payload));
    EXPECT_EQ(f.flashAt(0x8000, 256), padded(flag));
    // 5000 bytes pad to 20 units of 256, 5120 bytes at 0x9000.
    EXPECT_EQ(f.flashAt(0x9000, 5120), padded(decoded(payload)));
    EXPECT_EQ(f.flashAt(0, 1024), padded(decoded(bytesOf(db->boot.payload, db->boot.size))));
    const std::vector<CommandBlock> writes = f.commands(CMD_WRITE);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].mode, 1);
    EXPECT_EQ(writes[1].param3, 5000u);  // the program goes scrambled
    EXPECT_EQ(writes[2].param3, 1000u);  // so does the boot image
    EXPECT_EQ(writes[2].mode, 0);

    // The logged sizes are hexadecimal: 0xC is the 12-byte flag record, 0x1388 the 5000-byte
    // program and 0x3E8 the 1000-byte boot image.
    EXPECT_EQ(LogCapture::messages("KV_Machine_writeProgram"),
              (std::vector<std::string>{"write app flag data[0x8000][0xC]", "write app data[0x9000][0x1388]"}));
    EXPECT_EQ(LogCapture::messages("KV_Machine_writeBoot"), (std::vector<std::string>{"write boot data[0x0][0x3E8]"}));
    // Own progress: every transfer is a run of its own (flag record, program with one report at 4160
    // of 5120 bytes, and the boot image, which keeps the mode).
    const std::vector<SinkEvent> expectedEvents = {{0, 10000, ""}, {1, 10000, ""}, {0, 10000, ""}, {1, 8125, ""},
                                                   {1, 10000, ""}, {0, 10000, ""}, {1, 10000, ""}};
    // The middle report 8125 is 4160 / 5120 of the 10000 scale.
    EXPECT_EQ(f.sink.events, expectedEvents);
}

TEST_F(FlashWriteTest, ProgramNeedsAnEntryForTheBoardUnlessThereIsOnlyOne) {
    UnitFixture f;
    connectClassicUnit(f);
    const DatabasePtr two = load(writer({program("K27B", 700, 2), program("K27C", 700, 3)}));
    // Two entries, neither for K27A, give no program to choose, and nothing is written.
    EXPECT_FALSE(KV_Machine_writeProgram(two.get(), f.device, 1));
    EXPECT_TRUE(f.commands(CMD_WRITE).empty());
    const DatabasePtr one = load(writer({program("K27B", 700, 2)}));
    // A table with a single entry is used even though its board K27B differs from the unit's K27A.
    EXPECT_TRUE(KV_Machine_writeProgram(one.get(), f.device, 1));
    // Only the 700 data bytes are compared; the padding after them is not.
    EXPECT_EQ(f.flashAt(0x9000, 700), decoded(bytesOf(one->programTable.entries[0].payload, 700)));
}

// The application area runs from 0x9000 to the settings record: 32 KiB in the classic layout, 64 KiB for a
// program of the "502" layout. A larger image is refused before anything reaches the unit.
TEST_F(FlashWriteTest, ProgramMustFitBeforeTheSettingsRecord) {
    // 0x8000 is 32 KiB and 0x10000 64 KiB, the whole application area of each layout.
    const struct {
        const char *name;
        uint32_t size;
        uint32_t layout502;
        bool written;
    } cases[] = {
        {"classic, whole area", 0x8000, 0, true},
        {"classic, one byte over", 0x8001, 0, false},
        {"502, whole area", 0x10000, 1, true},
        {"502, one byte over", 0x10001, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitFixture f;
        connectClassicUnit(f);
        ProgramTableInput entry = program("K27B", c.size, 2);
        entry.layout502 = c.layout502;
        const DatabasePtr db = load(writer({entry}));
        EXPECT_EQ(KV_Machine_writeProgram(db.get(), f.device, 1), c.written);
        // A written program takes two writes, the flag record and the program; a refused one takes
        // none.
        EXPECT_EQ(f.commands(CMD_WRITE).size(), c.written ? 2u : 0u);
    }
}

TEST_F(FlashWriteTest, ClassicLayoutOfAnUpdate) {
    ProgramTableInput entry = program("K27A", 4000, 1);
    // 0x1800 bytes of server data round up to a 0x2000 server area at 0x19000.
    entry.serverDataSize = 0x1800;
    entry.trackSize = 0x2000;
    const DatabasePtr db = load(writer({entry, program("K27B", 500, 2)}));
    UnitFixture f;
    connectClassicUnit(f);
    // A non-erased pattern under the server and track areas shows that the check resets both to
    // 0xFF.
    f.put(0x19000, std::vector<uint8_t>(0x2000, 0x11));  // server area
    f.put(0x3E000, std::vector<uint8_t>(0x2000, 0x22));  // track area
    // Kept to show that bytes the check does not set come from the unit's block.
    const MainSettingBlock before = f.device->mainSetting;
    LogCapture capture;

    UpdatePlan plan = jobPlan();
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), KV_CHECK_OK);

    // Voice starts after the server area (0x19000 + 0x2000) and takes 0x13000, so radar mute,
    // empty, and gps both start at 0x2E000.
    EXPECT_EQ(plan.voice.address, 0x1B000u);
    EXPECT_EQ(plan.radarMute.address, 0x2E000u);
    EXPECT_EQ(plan.gps.address, 0x2E000u);
    // gps takes 0x10000, so the empty update-tool and oled areas and the track area start at
    // 0x3E000; the 0x2000 track area ends at 0x40000, the used end.
    EXPECT_EQ(plan.updateTool.address, 0x3E000u);
    EXPECT_EQ(plan.oled.address, 0x3E000u);
    // The plan holds the database's own buffer pointers, so the database has to outlive the plan.
    EXPECT_EQ(plan.voice.payload, db->voiceStd0.payload);
    EXPECT_EQ(plan.gps.payload, db->gpsMain.payload);
    EXPECT_EQ(plan.programPayload, db->programTable.entries[0].payload);
    EXPECT_EQ(plan.programSize, 4000u);
    EXPECT_EQ(plan.bootSize, 1000u);
    // 0 means the layout fits the flash.
    EXPECT_EQ(plan.neededFlashEnd, 0u);

    MainSettingBlock stored{};
    // The block the check wrote to the classic address is read back from flash, not from the
    // device's copy.
    ASSERT_TRUE(MainSettingBlock_load(&stored, f.flashAt(0x16000, 256).data(), 256));
    const std::vector<std::pair<MainSettingWord, uint32_t>> words = {
        {MAIN_SETTING_VERSION, 0},           {MAIN_SETTING_BOARD_NAME, BoardId("K27A")},
        {MAIN_SETTING_PROGRAM_VERSION, 401}, {MAIN_SETTING_SETTINGS_LEVEL, 0},
        {MAIN_SETTING_FLASH_SIZE, 0x800000}, {MAIN_SETTING_DATA_BASE, 0x19000},
        {MAIN_SETTING_LEADING_SIZE, 0},      {MAIN_SETTING_SERVER_ADDRESS, 0x19000},
        {MAIN_SETTING_SERVER_SIZE, 0x2000},  {MAIN_SETTING_VOICE_ADDRESS, 0x1B000},
        {MAIN_SETTING_VOICE_SIZE, 0x13000},  {MAIN_SETTING_RADAR_MUTE_ADDRESS, 0x2E000},
        {MAIN_SETTING_RADAR_MUTE_SIZE, 0},   {MAIN_SETTING_GPS_ADDRESS, 0x2E000},
        {MAIN_SETTING_GPS_SIZE, 0x10000},    {MAIN_SETTING_UPDATE_TOOL_ADDRESS, 0x3E000},
        {MAIN_SETTING_UPDATE_TOOL_SIZE, 0},  {MAIN_SETTING_OLED_ADDRESS, 0x3E000},
        {MAIN_SETTING_OLED_SIZE, 0},         {MAIN_SETTING_TRACK_ADDRESS, 0x3E000},
        {MAIN_SETTING_TRACK_SIZE, 0x2000},   {MAIN_SETTING_USED_END, 0x40000},
    };
    for (const auto &[field, value] : words) {
        EXPECT_EQ(MainSettingBlock_word(&stored, field), value) << "offset " << field;
    }
    for (MainSettingByte field : {MAIN_SETTING_BYTE_12, MAIN_SETTING_BYTE_17, MAIN_SETTING_VOICE_VARIANT,
                                  MAIN_SETTING_BYTE_20, MAIN_SETTING_ALT_GPS, MAIN_SETTING_ALT_VOICE_FAMILY}) {
        EXPECT_EQ(MainSettingBlock_byte(&stored, field), 0) << "offset " << field;
    }
    // Bytes the check does not name are carried over from the unit's block.
    for (size_t offset : {23u, 40u, 131u, 200u, 226u}) {
        EXPECT_EQ(stored.bytes[offset], before.bytes[offset]) << "offset " << offset;
    }
    // The program entry does not ask for an extended block, so that half of the main-setting area
    // stays erased.
    EXPECT_EQ(f.flashAt(0x16100, 256), std::vector<uint8_t>(256, 0xFF));  // no extended block asked for
    EXPECT_EQ(f.flashAt(0x19000, 0x2000), std::vector<uint8_t>(0x2000, 0xFF));
    EXPECT_EQ(f.flashAt(0x3E000, 0x2000), std::vector<uint8_t>(0x2000, 0xFF));
    // The main setting is written before the server and track areas are reset.
    EXPECT_EQ(LogCapture::messages("KV_Machine_checkParamAndMainSetting"),
              (std::vector<std::string>{"502=0, bProgramChanged=1, bDataChanged=1", "write main setting[0x16000]",
                                        "reset server data[0x19000][0x2000]", "reset track data[0x3E000][0x2000]"}));
}

TEST_F(FlashWriteTest, Layout502OfAnUpdateRemovesTheClassicCopy) {
    ProgramTableInput entry = program("K27A", 4000, 1);
    entry.serverDataSize = 0x1800;
    entry.trackSize = 0x2000;
    // The 502 layout moves the main setting to 0x1E000 and the data base to 0x21000; voice follows
    // the 0x2000 server area at 0x23000, gps 0x13000 later at 0x36000, oled and track 0x10000
    // later at 0x46000.
    entry.layout502 = 1;
    entry.extendedBlock = 1;
    const DatabasePtr db = load(writer({entry}));
    UnitFixture f;
    connectClassicUnit(f);
    LogCapture capture;

    UpdatePlan plan = jobPlan();
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), KV_CHECK_OK);
    EXPECT_EQ(plan.layout502, 1u);
    EXPECT_EQ(plan.voice.address, 0x23000u);
    EXPECT_EQ(plan.gps.address, 0x36000u);
    EXPECT_EQ(plan.oled.address, 0x46000u);

    // The first write fills the classic main-setting area with 0xFF, so no classic block is left
    // to load.
    EXPECT_EQ(f.flashAt(0x16000, 256), std::vector<uint8_t>(256, 0xFF));
    const std::vector<CommandBlock> writes = f.commands(CMD_WRITE);
    ASSERT_EQ(writes.size(), 2u);
    // param1 counts 256-byte units, so times 256 it is the byte address.
    EXPECT_EQ(writes[0].param1 * 256, 0x16000u);
    EXPECT_EQ(writes[0].mode, 1);
    EXPECT_EQ(writes[1].param1 * 256, 0x1E000u);
    MainSettingBlock stored{};
    ASSERT_TRUE(MainSettingBlock_load(&stored, f.flashAt(0x1E000, 256).data(), 256));
    EXPECT_EQ(MainSettingBlock_word(&stored, MAIN_SETTING_SERVER_ADDRESS), 0x21000u);
    EXPECT_EQ(MainSettingBlock_word(&stored, MAIN_SETTING_TRACK_ADDRESS), 0x46000u);
    // The 0x2000 track area from 0x46000 ends at 0x48000.
    EXPECT_EQ(MainSettingBlock_word(&stored, MAIN_SETTING_USED_END), 0x48000u);
    // The program asks for the extended block: an empty one with its marker.
    ExtendedBlock extended{};
    ASSERT_TRUE(ExtendedBlock_load(&extended, f.flashAt(0x1E100, 256).data(), 256));
    EXPECT_TRUE(ExtendedBlock_hasMarker(&extended));
    EXPECT_EQ(LogCapture::messages("KV_Machine_checkParamAndMainSetting")[1], "write main setting[0x1E000]");
}

TEST_F(FlashWriteTest, FixedLayoutBoardsLoseTheirMainSetting) {
    struct Case {
        const char *name;
        // A pointer to a five-char array lets each case name a four-letter board literal that
        // program() takes by array reference.
        const char (*board)[5];
        uint32_t fixedFlag;
        bool fixed;
    };
    // The board name is compared case-sensitively: "tqa5" does not select the fixed layout.
    const Case cases[] = {
        {"named board", &"TQA5", 0, true},
        {"fixed-layout flag", &"K27A", 1, true},
        {"name in lower case", &"tqa5", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramTableInput entry = program(*c.board, 3000, 1);
        entry.fixedLayout = c.fixedFlag;
        entry.oled = 1;
        // Designated initialisers keep the default boot, voice and gps sizes and add update-tool
        // and oled data.
        const DatabasePtr db = load(writer({entry}, PackageSizes{.updateTool = 500, .oled = 300}));
        UnitFixture f;
        connectClassicUnit(f);
        // A second block at the 502 address shows that the fixed layout removes that copy too.
        f.putMainSetting(kMainSettingAddress502, MakeMainSetting(BoardId("K27A"), 1));
        UpdatePlan plan = jobPlan();
        ASSERT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), KV_CHECK_OK);
        MainSettingBlock block{};
        const bool classicLeft = MainSettingBlock_load(&block, f.flashAt(0x16000, 256).data(), 256);
        if (c.fixed) {
            // Fixed places: radar mute at 0x16000, voice 0xC8000 later at 0xDE000, gps 0x200000
            // later at 0x2DE000; update tool and oled get no area.
            EXPECT_EQ(plan.voice.address, 0xDE000u);
            EXPECT_EQ(plan.radarMute.address, 0x16000u);
            EXPECT_EQ(plan.gps.address, 0x2DE000u);
            EXPECT_EQ(plan.updateTool.size, 0u);
            EXPECT_EQ(plan.oled.size, 0u);
            EXPECT_FALSE(classicLeft);
            EXPECT_EQ(f.flashAt(0x1E000, 4096), std::vector<uint8_t>(4096, 0xFF));
            // Both main-setting copies go without any CMD_WRITE.
            EXPECT_TRUE(f.commands(CMD_WRITE).empty());
        } else {
            // With no server data the classic voice area starts right at the data base 0x19000.
            EXPECT_EQ(plan.voice.address, 0x19000u);
            EXPECT_EQ(plan.oled.size, 300u);
            EXPECT_TRUE(classicLeft);
        }
    }
}

// Each area of the fixed layout has its place: radar mute 0xC8000 bytes up to the voice area, voice
// 0x200000 bytes up to the gps area, gps up to the end of the flash. An area that does not fit gives
// result 1 with the end it would need, before anything is erased or written.
TEST_F(FlashWriteTest, FixedLayoutAreasMustFitTheirPlaces) {
    // The gps place runs from 0x2DE000 to 0x2E0000, 0x2000 bytes.
    constexpr uint32_t kFlash = 0x2E0000;  // room for 0x2000 bytes of gps data
    const struct {
        const char *name;
        PackageSizes sizes;
        // Needed ends round the area up to 256-byte units: radar mute 0xC8001 takes 0xC8100,
        // ending at 0x16000 + 0xC8100 = 0xDE100; gps 0x2001 takes 0x2100, ending at 0x2E0100.
        uint32_t neededEnd;  // 0: fits
    } cases[] = {
        {"every area fills its place", {.voice = 0x200000, .radarMute = 0xC8000, .gps = 0x2000}, 0},
        {"radar mute one byte over", {.voice = 0x1000, .radarMute = 0xC8001, .gps = 0x1000}, 0xDE100},
        {"voice one byte over", {.voice = 0x200001, .gps = 0x1000}, 0x2DE100},
        {"gps one byte past the flash end", {.voice = 0x1000, .gps = 0x2001}, 0x2E0100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DatabasePtr db = load(writer({program("TQA5", 3000, 1)}, c.sizes));
        UnitFixture f(kFlash);
        connectClassicUnit(f);
        const size_t commandsBefore = f.unit->commands.size();
        UpdatePlan plan = jobPlan();
        const int32_t result = KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get());
        if (c.neededEnd == 0) {
            EXPECT_EQ(result, KV_CHECK_OK);
            // A fitting check erases twice, and the full write then succeeds with every area
            // filled to its last byte.
            EXPECT_EQ(f.commands(CMD_ERASE).size(), 2u);
            EXPECT_EQ(KV_Machine_write(&plan, f.device, db.get()), KV_WRITE_OK);
        } else {
            EXPECT_EQ(result, KV_CHECK_TOO_LARGE);
            EXPECT_EQ(plan.neededFlashEnd, c.neededEnd);
            // A refusal sends no command, so the unit's flash is unchanged.
            EXPECT_EQ(f.unit->commands.size(), commandsBefore);
        }
    }
}

// The program image goes from 0x9000 to the settings record (in the fixed layout no further than its
// radar-mute area): a larger one is refused by the check, before anything reaches the unit, not by the
// program writer after the data areas were written.
TEST_F(FlashWriteTest, CheckRefusesAProgramLargerThanItsArea) {
    // In the fixed layout the radar-mute area starts at 0x16000, leaving 0xD000 bytes for the
    // program from 0x9000.
    const struct {
        const char *name;
        const char (*board)[5];
        uint32_t size;
        uint32_t layout502;
        int32_t expected;
    } cases[] = {
        {"classic, whole area", &"K27A", 0x8000, 0, KV_CHECK_OK},
        {"classic, 0x9000 bytes", &"K27A", 0x9000, 0, KV_CHECK_PROGRAM_TOO_LARGE},
        {"502, whole area", &"K27A", 0x10000, 1, KV_CHECK_OK},
        {"502, one byte over", &"K27A", 0x10001, 1, KV_CHECK_PROGRAM_TOO_LARGE},
        {"fixed 502, up to the radar-mute area", &"TQA5", 0xD000, 1, KV_CHECK_OK},
        {"fixed 502, one byte into the radar-mute area", &"TQA5", 0xD001, 1, KV_CHECK_PROGRAM_TOO_LARGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramTableInput entry = program(*c.board, c.size, 2);
        entry.layout502 = c.layout502;
        const DatabasePtr db = load(writer({entry}));
        UnitFixture f;
        connectClassicUnit(f);
        const size_t commandsBefore = f.unit->commands.size();
        UpdatePlan plan = jobPlan();
        EXPECT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), c.expected);
        if (c.expected != KV_CHECK_OK) {
            EXPECT_EQ(f.unit->commands.size(), commandsBefore);
        }
    }
}

TEST_F(FlashWriteTest, SectionChoice) {
    PackageWriter w = writer({program("K27A", 1000, 1)});
    // Each extra voice slot gets its own size (600 + slot), so a wrong choice gives a different
    // payload.
    for (int slot : {PACKAGE_SLOT_VOICE_STD1, PACKAGE_SLOT_VOICE_PROV0, PACKAGE_SLOT_VOICE_PROV1,
                     PACKAGE_SLOT_VOICE_ALT0, PACKAGE_SLOT_VOICE_ALT1}) {
        w.sections[slot].bytes = pattern(600 + slot, uint32_t(slot));
    }
    w.sections[PACKAGE_SLOT_GPS_ALT].bytes = PackageWriter_scrambledSection(1, 900, 8);
    std::vector<uint8_t> province;
    // A province section with one entry of 24 bytes, merged into one gps block once a province is
    // selected.
    ASSERT_EQ(
        PackageWriter_buildProvinceSection(1735689600, {{"\xb1\xb1\xbe\xa9", std::vector<uint8_t>(24, 7)}}, &province),
        1);
    w.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes = province;

    struct Case {
        uint32_t voiceVariant, altVoice, altGps;
        int32_t province;
        PackageSection PackageDatabase::*voice;
        PackageSection PackageDatabase::*gps;  // null: the merged province block
    };
    // voiceVariant and altVoice choose one of the six voice slots; altGps chooses the alternative
    // gps, but a province flag takes the merged block instead, as the third case shows with altGps
    // set.
    const Case cases[] = {
        {0, 0, 0, 0, &PackageDatabase::voiceStd0, &PackageDatabase::gpsMain},
        {1, 0, 1, 0, &PackageDatabase::voiceStd1, &PackageDatabase::gpsAlt},
        {0, 0, 1, 1, &PackageDatabase::voiceProv0, nullptr},
        {1, 0, 0, 1, &PackageDatabase::voiceProv1, nullptr},
        {0, 1, 0, 1, &PackageDatabase::voiceAlt0, nullptr},
        {1, 1, 0, 0, &PackageDatabase::voiceAlt1, &PackageDatabase::gpsMain},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        // Each case works on a copy of the writer, so its program table does not leak into later
        // cases.
        PackageWriter variant = w;
        std::vector<uint8_t> table;
        ProgramTableInput entry = program("K27A", 1000, 1);
        entry.voiceVariant = c.voiceVariant;
        entry.altVoice = c.altVoice;
        entry.altGps = c.altGps;
        ASSERT_EQ(PackageWriter_buildProgramTable({entry}, ProgramTableOptions{}, &table), 1);
        variant.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes = table;
        const DatabasePtr db = load(variant);
        // Selects only the first province; the rest of the array is zero.
        int32_t flags[kProvinceCount] = {1};
        ASSERT_EQ(PackageDatabase_selectProvinces(db.get(), flags), 1);
        UnitFixture f;
        connectClassicUnit(f);
        UpdatePlan plan = jobPlan();
        plan.provinceFlag = c.province;
        ASSERT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), KV_CHECK_OK);
        EXPECT_EQ(plan.voice.payload, (db.get()->*c.voice).payload);
        EXPECT_EQ(plan.gps.payload, c.gps != nullptr ? (db.get()->*c.gps).payload : db->province.merged);
        EXPECT_EQ(plan.gps.size, c.gps != nullptr ? (db.get()->*c.gps).size : db->province.mergedSize);
    }
}

TEST_F(FlashWriteTest, CheckResults) {
    ProgramTableInput oledEntry = program("K27A", 1000, 1);
    oledEntry.oled = 1;
    struct Case {
        const char *name;
        std::vector<ProgramTableInput> programs;
        PackageSizes sizes;
        uint32_t flashSize;
        void (*adjust)(UpdatePlan *);
        int32_t expected;
        bool sendsNothing;
    };
    // Captureless lambdas convert to the plain function pointer the case holds.
    auto none = [](UpdatePlan *) {};
    const Case cases[] = {
        {"boot not requested",
         {program("K27A", 1000, 1)},
         {},
         0x800000,
         [](UpdatePlan *p) { p->bootFlag = 0; },
         KV_CHECK_NO_BOOT,
         true},
        {"no boot image", {program("K27A", 1000, 1)}, {.boot = 0}, 0x800000, none, KV_CHECK_NO_BOOT, true},
        {"program not requested",
         {program("K27A", 1000, 1)},
         {},
         0x800000,
         [](UpdatePlan *p) { p->programFlag = 0; },
         KV_CHECK_NO_PROGRAM,
         true},
        {"no entry for the board",
         {program("K27B", 1000, 1), program("K27C", 1000, 2)},
         {},
         0x800000,
         none,
         KV_CHECK_NO_PROGRAM,
         true},
        {"no voice", {program("K27A", 1000, 1)}, {.voice = 0}, 0x800000, none, KV_CHECK_NO_VOICE, true},
        {"no gps", {program("K27A", 1000, 1)}, {.gps = 0}, 0x800000, none, KV_CHECK_NO_GPS, true},
        {"province gps not merged",
         {program("K27A", 1000, 1)},
         {},
         0x800000,
         [](UpdatePlan *p) {
             p->provinceFlag = 1;
             p->voiceFlag = 0;
         },
         KV_CHECK_NO_GPS,
         true},
        {"oled asked, none in the package", {oledEntry}, {}, 0x800000, none, KV_CHECK_NO_OLED, true},
        {"end one byte beyond the flash", {program("K27A", 1000, 1)}, {}, 0x3FFFF, none, KV_CHECK_TOO_LARGE, true},
        {"end at the flash end", {program("K27A", 1000, 1)}, {}, 0x40000, none, KV_CHECK_OK, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProgramTableInput> programs = c.programs;
        // Server and track sizes make the default layout end at 0x40000, so a 0x3FFFF flash is one
        // byte short and a 0x40000 flash just fits.
        programs[0].serverDataSize = 0x1800;
        programs[0].trackSize = 0x2000;
        const DatabasePtr db = load(writer(programs, c.sizes));
        UnitFixture f(c.flashSize);
        connectClassicUnit(f);
        const size_t commandsBefore = f.unit->commands.size();
        UpdatePlan plan = jobPlan();
        // Lets a case clear or set plan flags before the check.
        c.adjust(&plan);
        EXPECT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), c.expected);
        if (c.sendsNothing) {
            EXPECT_EQ(f.unit->commands.size(), commandsBefore);
        }
        // The needed end is reported even though the check fails.
        if (c.expected == KV_CHECK_TOO_LARGE) {
            EXPECT_EQ(plan.neededFlashEnd, 0x40000u);
        }
        if (std::string(c.name) == "no entry for the board") {
            // With no program for the board the check clears both the boot and the program flags.
            EXPECT_EQ(plan.bootFlag, 0u);
            EXPECT_EQ(plan.programFlag, 0u);
        }
        if (c.expected == KV_CHECK_NO_OLED) {
            // The voice area is taken before the missing oled is found, so a failed check can
            // leave the plan partly filled.
            EXPECT_EQ(plan.voice.size, 0x12345u);  // taken before the oled was found missing
        }
    }
}

TEST_F(FlashWriteTest, OledReachingPastTheTrackAreaMustFitToo) {
    ProgramTableInput entry = program("K27A", 1000, 1);
    entry.serverDataSize = 0x1800;
    entry.trackSize = 0x2000;
    entry.oled = 1;
    // With no update tool the oled area starts at 0x3E000 with the track area; 0x3000 bytes of
    // oled data reach past the track area's end.
    const DatabasePtr db = load(writer({entry}, PackageSizes{.oled = 0x3000}));
    UnitFixture f(0x40000);
    connectClassicUnit(f);
    const size_t commandsBefore = f.unit->commands.size();
    UpdatePlan plan = jobPlan();
    // The track area ends at 0x40000, the oled data at 0x41000.
    EXPECT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), KV_CHECK_TOO_LARGE);
    EXPECT_EQ(plan.neededFlashEnd, 0x41000u);
    EXPECT_EQ(f.unit->commands.size(), commandsBefore);
}

TEST_F(FlashWriteTest, MainSettingWriteFailureGivesResult5) {
    const DatabasePtr db = load(writer({program("K27A", 1000, 1)}));
    UnitFixture f;
    connectClassicUnit(f);
    // Dropping the first reply to CMD_WRITE fails the main-setting write, the first write the
    // check makes.
    SimUnit_injectFault(f.unit.get(), SimFault{SIM_FAULT_DROP_REPLY, CMD_WRITE, 0, 0});
    UpdatePlan plan = jobPlan();
    EXPECT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), KV_CHECK_MAIN_SETTING_FAILED);
    // The resets come after the main-setting write, so its failure leaves the server and track
    // areas as they were.
    EXPECT_TRUE(f.commands(CMD_ERASE).empty());  // the server and track areas stay
}

namespace {

// A whole update on a classic K27A unit whose flash holds a pattern, so every byte the update leaves
// alone, pads or erases shows.
struct WholeUpdate {
    ProgramTableInput entry;
    PackageSizes sizes;
    UnitFixture f;
    std::vector<uint8_t> initial;

    WholeUpdate() {
        entry = program("K27A", 5000, 1);
        entry.serverDataSize = 0x1800;
        entry.trackSize = 0x2000;
        entry.oled = 1;
        entry.extendedBlock = 1;
        sizes = PackageSizes{
            .boot = 1000, .voice = 0x12345, .radarMute = 5000, .gps = 0x10010, .updateTool = 3000, .oled = 700};
        for (size_t i = 0; i < f.unit->flash.size(); ++i) {
            // A pattern that changes along each 4 KiB sector and from sector to sector, so a
            // stray, missing or shifted write shows as a byte difference.
            f.unit->flash[i] = uint8_t(i * 31 + (i >> 12));
        }
        // An old client name at the classic client address, replaced only when the plan's client
        // flag is set.
        f.putClient(kClientAddressClassic, "OLD CLIENT");
        f.putMainSetting(kMainSettingAddressClassic, MakeMainSetting(BoardId("K27A"), 300));
    }
};

}  // namespace

TEST_F(FlashWriteTest, WholeUpdateLeavesTheExpectedFlashImage) {
    WholeUpdate u;
    // The K27A entry is the second one in the table; entries[1] below is the program the update
    // writes.
    const DatabasePtr db = load(writer({program("K27B", 800, 2), u.entry}, u.sizes));
    UnitFixture &f = u.f;
    ASSERT_TRUE(f.connect());
    const MainSettingBlock unitBlock = f.device->mainSetting;
    // The expected image starts as the patterned flash; the puts below overlay what the update
    // writes, in the order the update writes it.
    std::vector<uint8_t> expected(f.unit->flash.begin(), f.unit->flash.end());
    auto put = [&expected](uint32_t address, const std::vector<uint8_t> &bytes) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + address);
    };

    UpdatePlan plan = jobPlan();
    // The client flag is not in jobPlan, so it is set here to include the client block.
    plan.clientFlag = 1;
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), KV_CHECK_OK);
    f.sink.events.clear();
    LogCapture capture;
    ASSERT_EQ(KV_Machine_write(&plan, f.device, db.get()), KV_WRITE_OK);

    // Layout: server 0x19000 (0x2000), voice 0x1B000 (0x13000), radar mute 0x2E000 (0x2000), gps 0x30000
    // (0x11000), update tool 0x41000 (0x1000), oled and track 0x42000 (0x1000, 0x2000), end 0x44000.
    MainSettingBlock block = unitBlock;
    const std::vector<std::pair<MainSettingWord, uint32_t>> words = {
        {MAIN_SETTING_VERSION, 0},
        {MAIN_SETTING_PROGRAM_VERSION, 401},
        {MAIN_SETTING_SETTINGS_LEVEL, 0},
        {MAIN_SETTING_FLASH_SIZE, 0x800000},
        {MAIN_SETTING_SERVER_ADDRESS, 0x19000},
        {MAIN_SETTING_SERVER_SIZE, 0x2000},
        {MAIN_SETTING_UPDATE_TOOL_ADDRESS, 0x41000},
        {MAIN_SETTING_UPDATE_TOOL_SIZE, 0x1000},
        {MAIN_SETTING_VOICE_ADDRESS, 0x1B000},
        {MAIN_SETTING_VOICE_SIZE, 0x13000},
        {MAIN_SETTING_RADAR_MUTE_ADDRESS, 0x2E000},
        {MAIN_SETTING_RADAR_MUTE_SIZE, 0x2000},
        {MAIN_SETTING_GPS_ADDRESS, 0x30000},
        {MAIN_SETTING_GPS_SIZE, 0x11000},
        {MAIN_SETTING_DATA_BASE, 0x19000},
        {MAIN_SETTING_LEADING_SIZE, 0},
        {MAIN_SETTING_USED_END, 0x44000},
        {MAIN_SETTING_TRACK_ADDRESS, 0x42000},
        {MAIN_SETTING_TRACK_SIZE, 0x2000},
        {MAIN_SETTING_OLED_ADDRESS, 0x42000},
        {MAIN_SETTING_OLED_SIZE, 0x1000},
    };
    for (const auto &[field, value] : words) {
        MainSettingBlock_setWord(&block, field, value);
    }
    for (MainSettingByte field : {MAIN_SETTING_BYTE_12, MAIN_SETTING_BYTE_17, MAIN_SETTING_VOICE_VARIANT,
                                  MAIN_SETTING_BYTE_20, MAIN_SETTING_ALT_GPS, MAIN_SETTING_ALT_VOICE_FAMILY}) {
        MainSettingBlock_setByte(&block, field, 0);
    }
    // The update tool present in the package sets this byte to 1 in the stored block.
    MainSettingBlock_setByte(&block, MAIN_SETTING_UPDATE_TOOL_PRESENT, 1);
    std::vector<uint8_t> area(512, 0xFF);
    Bytes_writeU32(area.data(), 512, 0, Bytes_sum(block.bytes, kMainSettingBlockSize));
    std::copy(block.bytes, block.bytes + kMainSettingBlockSize, area.begin() + 4);
    ExtendedBlock extended{};
    Bytes_writeU32(extended.bytes, kExtendedBlockSize, kExtendedMarkerOffset, kRecordMarker);
    Bytes_writeU32(area.data(), 512, 256, Bytes_sum(extended.bytes, kExtendedBlockSize));
    std::copy(extended.bytes, extended.bytes + kExtendedBlockSize, area.begin() + 260);
    put(0x16000, area);
    put(0x19000, std::vector<uint8_t>(0x2000, 0xFF));  // server area erased
    // The track area is erased before the oled data written at the same address, so this put has
    // to come before the oled one.
    put(0x42000, std::vector<uint8_t>(0x2000, 0xFF));  // track area erased
    put(0x1B000, padded(bytesOf(db->voiceStd0.payload, u.sizes.voice)));
    put(0x2E000, padded(bytesOf(db->radarMute.payload, u.sizes.radarMute)));  // kept as sent
    put(0x41000, padded(bytesOf(db->updateTool.payload, u.sizes.updateTool)));
    put(0x42000, padded(decoded(bytesOf(db->oled.payload, u.sizes.oled))));
    put(0x30000, padded(decoded(bytesOf(db->gpsMain.payload, u.sizes.gps))));
    const ProgramEntry &entry = db->programTable.entries[1];
    const std::vector<uint8_t> program = bytesOf(entry.payload, entry.payloadSize);
    std::vector<uint8_t> flag(12);
    Bytes_writeU32(flag.data(), 12, 0, kRecordMarker);
    Bytes_writeU32(flag.data(), 12, 4, 5000);
    Bytes_writeU32(flag.data(), 12, 8, decodedSumOf(program));
    put(0x8000, padded(flag));
    put(0x9000, padded(decoded(program)));
    put(0x0, padded(decoded(bytesOf(db->boot.payload, u.sizes.boot))));
    // The client sector is erased whole first, then the client block written at its start.
    put(0x18000, std::vector<uint8_t>(0x1000, 0xFF));  // client sector erased
    put(0x18000, bytesOf(db->client, kPackageClientSize));

    ASSERT_EQ(f.unit->flash.size(), expected.size());
    size_t differences = 0;
    // Stops after ten differing bytes to keep a failing report readable.
    for (size_t i = 0; i < expected.size() && differences < 10; ++i) {
        if (f.unit->flash[i] != expected[i]) {
            ADD_FAILURE() << "flash byte 0x" << std::hex << i << " is 0x" << int(f.unit->flash[i]) << ", expected 0x"
                          << int(expected[i]);
            ++differences;
        }
    }

    // The client block is logged with the 0x1000 sector size; the other sizes are the section
    // lengths.
    EXPECT_EQ(
        LogCapture::messages("KV_Machine_write"),
        (std::vector<std::string>{"write voice data[0x1B000][0x12345]", "write radar mute data[0x2E000][0x1388]",
                                  "write update tool data[0x41000][0xBB8]", "write oled data data[0x42000][0x2BC]",
                                  "write gps data[0x30000][0x10010]", "write client id data[0x18000][0x1000]"}));
    const std::vector<CommandBlock> writes = f.commands(CMD_WRITE);
    ASSERT_EQ(writes.size(), 10u);  // the main setting, then the nine of the update
    // Scrambled length and mode per write, in order: voice, radar mute, update tool, oled, gps,
    // flag record, program, boot, client block.
    const std::vector<std::pair<uint32_t, uint32_t>> scrambledAndMode = {
        {0, 1}, {5000, 1}, {0, 0}, {700, 1}, {0x10010, 1}, {0, 1}, {5000, 1}, {1000, 0}, {0, 0}};
    for (size_t i = 0; i < scrambledAndMode.size(); ++i) {
        EXPECT_EQ(writes[i + 1].param3, scrambledAndMode[i].first) << "write " << i;
        EXPECT_EQ(writes[i + 1].mode, scrambledAndMode[i].second) << "write " << i;
    }
    // The information is read again and the unit told that the update is complete.
    EXPECT_EQ(f.unit->commands.back().code, CMD_FINISH);
    // After the update the device's block matches the one built above, so the information is read
    // back from the unit.
    EXPECT_EQ(0, memcmp(f.device->mainSetting.bytes, block.bytes, kMainSettingBlockSize));
    EXPECT_EQ(f.device->voiceDate.year, 2024);
    // The unit holds the gps and radar-mute data decoded and reads their dates from there: the gps date
    // is the plain one (2024-07-03); the radar-mute data carries its date plain, so the date read back
    // is that of its decoded first word.
    CalendarRecord radarMuteDate;
    // The expected image holds exactly what the unit has at 0x2E000, so its first word gives the
    // date the device should report.
    SecondsToCalendar(Bytes_u32(expected.data(), expected.size(), 0x2E000), &radarMuteDate);
    EXPECT_EQ(Calendar_dateNumber(f.device->radarMuteDate), Calendar_dateNumber(radarMuteDate));
    EXPECT_EQ(f.device->gpsDate.year, 2024);
    EXPECT_EQ(f.device->gpsDate.month, 7);
    EXPECT_EQ(f.device->gpsDate.day, 3);
    char client[64];
    EXPECT_STREQ(KV_Machine_clientName(f.device, client, sizeof client), "TQA test package client");
    // One progress run over the whole update, never beyond 100 %.
    ASSERT_FALSE(f.sink.events.empty());
    EXPECT_EQ(f.sink.events.front(), (SinkEvent{0, 10000, ""}));
    EXPECT_EQ(f.sink.events.back(), (SinkEvent{1, 10000, ""}));
    // Starts at 2 because the first event is the start report at 10000, which the following
    // progress values are not compared with.
    for (size_t i = 2; i < f.sink.events.size(); ++i) {
        EXPECT_GE(f.sink.events[i].value, f.sink.events[i - 1].value);
        EXPECT_LE(f.sink.events[i].value, 10000u);
    }
}

TEST_F(FlashWriteTest, AFaultAtEachWriteStepGivesItsCode) {
    struct Case {
        const char *name;
        uint8_t code;
        // The fault lets that many commands of its code pass after the check before one reply is
        // dropped, choosing which write step fails.
        uint32_t skip;  // commands of that code after the check that pass first
        int32_t expected;
        size_t writes;       // CMD_WRITE commands of the update, the failed one included
        // Each untouched address is the area of the step after the failing one, so an unchanged
        // area there shows the update stopped.
        uint32_t untouched;  // an address the failed update must not have written (kNone: no such check)
    };
    constexpr uint32_t kNone = UINT32_MAX;
    const Case cases[] = {
        {"voice", CMD_WRITE, 0, KV_WRITE_VOICE_FAILED, 1, 0x2E000},
        {"radar mute", CMD_WRITE, 1, KV_WRITE_RADAR_MUTE_FAILED, 2, 0x30000},
        {"update tool", CMD_WRITE, 2, KV_WRITE_UPDATE_TOOL_OR_OLED_FAILED, 3, 0x42000},
        {"oled", CMD_WRITE, 3, KV_WRITE_UPDATE_TOOL_OR_OLED_FAILED, 4, 0x30000},
        {"gps", CMD_WRITE, 4, KV_WRITE_GPS_FAILED, 5, 0x8000},
        {"application flag", CMD_WRITE, 5, KV_WRITE_PROGRAM_FAILED, 6, 0x9000},
        {"program", CMD_WRITE, 6, KV_WRITE_PROGRAM_FAILED, 7, 0x0},
        {"boot", CMD_WRITE, 7, KV_WRITE_BOOT_FAILED, 8, 0x18000},
        {"client block", CMD_WRITE, 8, KV_WRITE_CLIENT_FAILED, 9, kNone},
        {"client sector erase", CMD_ERASE, 0, KV_WRITE_CLIENT_FAILED, 8, kNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WholeUpdate u;
        const DatabasePtr db = load(writer({u.entry}, u.sizes));
        UnitFixture &f = u.f;
        ASSERT_TRUE(f.connect());
        UpdatePlan plan = jobPlan();
        plan.clientFlag = 1;
        ASSERT_EQ(KV_Machine_checkParamAndMainSetting(f.device, &plan, db.get()), KV_CHECK_OK);
        // Taken after the check, since the check itself writes and erases.
        const std::vector<uint8_t> before = c.untouched != kNone ? f.flashAt(c.untouched, 256) : std::vector<uint8_t>();
        const size_t writesBefore = f.commands(CMD_WRITE).size();
        SimUnit_injectFault(f.unit.get(), SimFault{SIM_FAULT_DROP_REPLY, c.code, c.skip, 0});

        EXPECT_EQ(KV_Machine_write(&plan, f.device, db.get()), c.expected);
        if (c.untouched != kNone) {
            EXPECT_EQ(f.flashAt(c.untouched, 256), before);
        }
        EXPECT_EQ(f.commands(CMD_WRITE).size() - writesBefore, c.writes);  // nothing after the failure
        // A failed update never tells the unit it is complete.
        EXPECT_TRUE(f.commands(CMD_FINISH).empty());
    }
}

TEST_F(FlashWriteTest, EmptyPlanStillReadsTheInformationAndFinishes) {
    const DatabasePtr db = load(writer({program("K27A", 1000, 1)}));
    UnitFixture f;
    connectClassicUnit(f);
    // The information read after an update includes CMD_BOOT_VERSION, so its count tells whether
    // the read happened.
    const size_t infoReads = f.commands(CMD_BOOT_VERSION).size();
    UpdatePlan plan{};
    // With every flag zero the update writes and erases nothing but still reads the information
    // and finishes.
    EXPECT_EQ(KV_Machine_write(&plan, f.device, db.get()), KV_WRITE_OK);
    EXPECT_TRUE(f.commands(CMD_WRITE).empty());
    EXPECT_TRUE(f.commands(CMD_ERASE).empty());
    EXPECT_EQ(f.commands(CMD_BOOT_VERSION).size(), infoReads + 1);
    EXPECT_EQ(f.commands(CMD_FINISH).size(), 1u);
}

TEST_F(FlashWriteTest, SettingsResetErasesTheSettingsSectorOfThePlansLayout) {
    const DatabasePtr db = load(writer({program("K27A", 1000, 1)}));
    UnitFixture f;
    connectClassicUnit(f);
    f.put(0x19000, std::vector<uint8_t>(0x1000, 0x33));
    LogCapture capture;
    UpdatePlan plan{};
    plan.settingsResetFlag = 1;
    // The classic unit gets the 502 settings sector because the plan's layout chooses the sector,
    // not the device's.
    plan.layout502 = 1;
    EXPECT_EQ(KV_Machine_write(&plan, f.device, db.get()), KV_WRITE_OK);
    // The settings sector of the 502 layout is the 4 KiB at 0x19000.
    EXPECT_EQ(f.flashAt(0x19000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(LogCapture::messages("KV_Machine_write"),
              (std::vector<std::string>{"reset setting data[0x19000][0x1000]"}));
}
