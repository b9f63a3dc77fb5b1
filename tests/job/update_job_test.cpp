// The update job against the simulated unit, driven through a scripted window: what reaches the unit's
// flash, the one final message with its exact text and code, the province question, the download branch
// with its temporary files, and the names a downloaded version file may not use.
#include "base/Bytes.h"
#include "job/UpdateJob.h"
#include "online/HttpDownload.h"
#include "package/PackageWriter.h"
#include "package/ProvinceTable.h"
#include "platform/CurlHttp.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScrambledData.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/UnitFixture.h"
#include "tests/support/ZipFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDate = 1795132800u;  // 2026-11-20
constexpr uint32_t kProvinceDate = 1790000000u;
constexpr char kBoard[] = "K27A";
constexpr uint32_t kProgramVersion = 20261201;

struct Message {
    std::string text;
    std::string caption;
    UpdateMessageIcon icon;
};

// The window's state an update starts from.
struct WindowState {
    std::string localPackagePath;  // the ".dkv" file chosen with Open or dropped
    int32_t listFlag = 0;          // 0: the last version file was a version record, so packageUrl counts
    std::string packageUrl;        // newest package named by the version file
    int32_t provinceMode = 0;      // the province choice kept from the last question
    int32_t provinceSelection[kProvinceCount] = {};
};

// The window as the job sees it: the state it starts a job from, and a record of what the job reported and
// of what the window then did with the outcome, in the window's order.
class ScriptedHost final : public UpdateEvents, public ProvinceQuestion {
public:
    UnitDevice *device = nullptr;
    WindowState window;
    int32_t provinceAnswer = 0;
    int32_t chosenMode = 0;            // province mode the prompt stores on answer 0
    std::vector<int> chosenProvinces;  // selection the prompt stores on answer 0
    bool closing = false;
    bool unitUnplugged = false;  // the device monitor saw the unit go
    std::string tempFolder;
    std::vector<std::string> calls;  // buttons, progress texts, prompt, message and end, in order
    std::vector<Message> messages;

    std::vector<std::string> areas;  // the areas the write began, in order

    void Step(const char *text) override { calls.push_back(std::string("text:") + text); }
    void Area(const char *name) override { areas.push_back(name); }
    bool AskProvinces(ProvinceChoice *choice) override {
        calls.push_back("ask");
        if (provinceAnswer != 0) {
            return false;
        }
        window.provinceMode = chosenMode;
        for (int index : chosenProvinces) {
            window.provinceSelection[index] = 1;
        }
        choice->kind = window.provinceMode != 0 ? PROVINCES_LIST : PROVINCES_NATIONAL;
        std::copy(std::begin(window.provinceSelection), std::end(window.provinceSelection),
                  std::begin(choice->selection));
        return true;
    }

    // Runs a job as the Update button does, and ends it as the window does.
    void run(PackageFetcher *fetcher) {
        calls.push_back("disable");
        UpdateRequest request;
        request.packagePath = window.localPackagePath;
        request.packageUrl = window.listFlag == 0 ? window.packageUrl : std::string();
        request.provinces.kind = PROVINCES_ASK;
        request.ask = this;
        request.workFolder = tempFolder;
        const UpdateOutcome outcome = RunUpdateJob(request, device, fetcher, this);
        if (outcome.result == UPDATE_STOPPED) {
            calls.push_back("enable");
        } else if (outcome.result == UPDATE_FAILED) {
            if (!closing) {
                calls.insert(calls.end(), {"text:", "enable", "message"});
                messages.push_back(
                    {outcome.message, UpdateJob_messageBox(outcome).caption, UpdateJob_messageBox(outcome).icon});
            }
        } else {
            calls.push_back("message");
            messages.push_back(
                {outcome.message, UpdateJob_messageBox(outcome).caption, UpdateJob_messageBox(outcome).icon});
            if (!unitUnplugged && UnitDevice_isConnected(device)) {
                calls.push_back("enable");
            }
        }
        calls.push_back("ended");
    }

    // The one message's text, or "" when none (or more than one) was shown.
    std::string onlyMessage() const { return messages.size() == 1 ? messages[0].text : ""; }
};

// A fetcher that serves one body and can fail the way the real one does.
class FakeDownloader final : public PackageFetcher {
public:
    std::vector<uint8_t> body;
    std::string startError;     // the download never started
    std::string finishedError;  // the download failed
    std::vector<std::string> urls;
    std::vector<std::string> targets;
    bool targetExisted = false;
    fs::perms folderPermissions = fs::perms::none;  // of the target's folder, while the job downloads

    PackageFetch Fetch(const std::string &url, const std::string &targetPath) override {
        urls.push_back(url);
        targets.push_back(targetPath);
        targetExisted = fs::exists(fs::symlink_status(targetPath));
        folderPermissions = fs::status(fs::path(targetPath).parent_path()).permissions() & fs::perms::all;
        PackageFetch fetch;
        if (!startError.empty()) {
            fetch.code = kPackageFetchNotStarted;
            fetch.errorText = startError;
            return fetch;
        }
        std::ofstream(targetPath, std::ios::binary)
            .write(reinterpret_cast<const char *>(body.data()), std::streamsize(body.size()));
        if (!finishedError.empty()) {
            fetch.code = DOWNLOAD_ERR_HTTP;
            fetch.detail = 404;
            fetch.errorText = finishedError;
        }
        return fetch;
    }
};

std::vector<uint8_t> readFile(const std::string &path) {
    const std::string bytes = ProgramRun_readText(path);
    return {bytes.begin(), bytes.end()};
}

// Point records of one region: position, key and attribute words.
std::vector<uint8_t> records(uint32_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(size_t(count) * kProvinceRecordSize);
    for (uint32_t i = 0; i < count; ++i) {
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12, seed + i);
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12 + 4, ((seed * 7 + i * 13) % 5000) << 6);
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12 + 8, i);
    }
    return bytes;
}

// One program entry for the classic layout: server area 0x2000, track area 0x1000, no extended block.
ProgramTableInput programEntry(const char *board, uint32_t size) {
    ProgramTableInput entry;
    entry.boardId = Bytes_u32(reinterpret_cast<const uint8_t *>(board), 4, 0);
    entry.payload = PackageWriter_scrambledSection(0x01020304, size, 9);
    entry.serverDataSize = 0x2000;
    entry.trackSize = 0x1000;
    entry.programVersion = kProgramVersion;
    return entry;
}

void setPrograms(PackageWriter *writer, const std::vector<ProgramTableInput> &entries) {
    ASSERT_TRUE(PackageWriter_buildProgramTable(entries, ProgramTableOptions{},
                                                &writer->sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes));
}

// A small complete package for this build: sizes that are not whole 256-byte units, so the padding shows.
PackageWriter basePackage() {
    PackageWriter writer;
    PackageWriter_setClient(&writer, "TQA test");
    auto &s = writer.sections;
    s[PACKAGE_SLOT_BOOT].bytes = PackageWriter_scrambledSection(0, 0x1028, 1);
    s[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(kDate, 0, 0x1800, 2);
    s[PACKAGE_SLOT_VOICE_STD0].bytes = PackageWriter_datedSection(kDate, 1, 0x4F10, 3);
    s[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(kDate, 0x300C, 4);
    s[PACKAGE_SLOT_UPDATE_TOOL].bytes = PackageWriter_datedSection(0, 0, 0x900, 5);
    setPrograms(&writer, {programEntry(kBoard, 0x2064)});
    return writer;
}

// basePackage with per-province gps data for 北京 (index 0, 3 records), 上海 (1, 4) and 广东 (27, 5), and
// the province voice family.
PackageWriter provincePackage() {
    PackageWriter writer = basePackage();
    const std::vector<ProvinceRegionInput> regions = {
        {kProvinceTable[0].gbkName, records(3, 100)},
        {kProvinceTable[1].gbkName, records(4, 200)},
        {kProvinceTable[27].gbkName, records(5, 300)},
    };
    EXPECT_TRUE(
        PackageWriter_buildProvinceSection(kProvinceDate, regions, &writer.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes));
    writer.sections[PACKAGE_SLOT_VOICE_PROV0].bytes = PackageWriter_datedSection(kDate, 1, 0x3300, 6);
    return writer;
}

const std::vector<uint8_t> &section(const PackageWriter &writer, PackageSlot slot) {
    return writer.sections[slot].bytes;
}

void put(std::vector<uint8_t> *image, uint32_t address, const std::vector<uint8_t> &bytes) {
    std::copy(bytes.begin(), bytes.end(), image->begin() + address);
}

class UpdateJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("update-job");
        ASSERT_FALSE(folder_.empty());
        fs::create_directories(folder_ / "tmp");
        host_.device = unit_.device;
        host_.tempFolder = (folder_ / "tmp").string() + "/";
        ASSERT_TRUE(unit_.connect());
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string writePackage(const PackageWriter &writer, const std::string &name = "package.dkv") {
        const std::string path = (folder_ / name).string();
        EXPECT_TRUE(PackageWriter_writeFile(&writer, path.c_str()));
        return path;
    }

    void runLocal(const PackageWriter &writer) {
        host_.window.localPackagePath = writePackage(writer);
        host_.run(&downloader_);
    }

    std::vector<uint8_t> zipOf(const std::vector<uint8_t> &member, const char *memberName) {
        const std::string path = (folder_ / "archive.zip").string();
        EXPECT_TRUE(ZipFile_writeOne(path, memberName, member.data(), member.size()));
        return readFile(path);
    }

    std::vector<uint8_t> packageBytes(const PackageWriter &writer) {
        std::vector<uint8_t> image;
        EXPECT_TRUE(PackageWriter_build(&writer, &image));
        return image;
    }

    size_t writeCount() const { return unit_.commands(CMD_WRITE).size(); }
    size_t eraseCount() const { return unit_.commands(CMD_ERASE).size(); }
    uint32_t mainWord(MainSettingWord field) const { return MainSettingBlock_word(&unit_.device->mainSetting, field); }

    fs::path folder_;
    UnitFixture unit_;
    ScriptedHost host_;
    FakeDownloader downloader_;
};

// A blank unit takes the whole package: every byte of the 8 MiB flash is what the unit's flash map says,
// nothing else changed, and the information read at the end shows the new data.
TEST_F(UpdateJobTest, WritesTheWholePackageIntoABlankUnit) {
    const PackageWriter writer = basePackage();
    runLocal(writer);
    ASSERT_EQ(host_.onlyMessage(), "Update Successfully!");
    EXPECT_EQ(host_.messages[0].caption, "Update Tool");
    EXPECT_EQ(host_.messages[0].icon, UPDATE_ICON_INFORMATION);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"disable", "text:updating", "message", "enable", "ended"}));
    EXPECT_EQ(host_.areas, (std::vector<std::string>{"write voice data", "write radar mute data",
                                                     "write update tool data", "write gps data", "write program data",
                                                     "write boot data", "write client data"}));

    std::vector<uint8_t> expected(kSimDefaultFlashSize, 0xFF);
    put(&expected, 0x0, decoded(section(writer, PACKAGE_SLOT_BOOT)));

    // Application flag record: marker, program size, sum of the unscrambled program.
    const std::vector<uint8_t> plain = decoded(programEntry(kBoard, 0x2064).payload);
    std::vector<uint8_t> flag(12);
    Bytes_writeU32(flag.data(), 12, 0, kRecordMarker);
    Bytes_writeU32(flag.data(), 12, 4, 0x2064);
    Bytes_writeU32(flag.data(), 12, 8, Bytes_sum(plain.data(), plain.size()));
    put(&expected, 0x8000, flag);
    put(&expected, 0x9000, plain);

    // Classic layout from 0x19000: server 0x2000, voice 0x5000, radar mute 0x2000, gps 0x4000,
    // update tool 0x1000, then the track area where the (empty) oled area begins.
    MainSettingBlock block{};
    MainSettingBlock_setWord(&block, MAIN_SETTING_BOARD_NAME, BoardId("K27A"));
    MainSettingBlock_setWord(&block, MAIN_SETTING_PROGRAM_VERSION, kProgramVersion);
    MainSettingBlock_setByte(&block, MAIN_SETTING_UPDATE_TOOL_PRESENT, 1);
    const std::pair<MainSettingWord, uint32_t> words[] = {
        {MAIN_SETTING_FLASH_SIZE, 0x800000},         {MAIN_SETTING_DATA_BASE, 0x19000},
        {MAIN_SETTING_SERVER_ADDRESS, 0x19000},      {MAIN_SETTING_SERVER_SIZE, 0x2000},
        {MAIN_SETTING_VOICE_ADDRESS, 0x1B000},       {MAIN_SETTING_VOICE_SIZE, 0x5000},
        {MAIN_SETTING_RADAR_MUTE_ADDRESS, 0x20000},  {MAIN_SETTING_RADAR_MUTE_SIZE, 0x2000},
        {MAIN_SETTING_GPS_ADDRESS, 0x22000},         {MAIN_SETTING_GPS_SIZE, 0x4000},
        {MAIN_SETTING_UPDATE_TOOL_ADDRESS, 0x26000}, {MAIN_SETTING_UPDATE_TOOL_SIZE, 0x1000},
        {MAIN_SETTING_OLED_ADDRESS, 0x27000},        {MAIN_SETTING_TRACK_ADDRESS, 0x27000},
        {MAIN_SETTING_TRACK_SIZE, 0x1000},           {MAIN_SETTING_USED_END, 0x28000},
        {MAIN_SETTING_MARKER, kRecordMarker},
    };
    for (const auto &[field, value] : words) {
        MainSettingBlock_setWord(&block, field, value);
    }
    ASSERT_TRUE(MainSettingBlock_store(&block, expected.data() + 0x16000, 256));

    std::vector<uint8_t> client(writer.client, writer.client + kPackageClientSize);
    put(&expected, 0x18000, client);
    put(&expected, 0x1B000, section(writer, PACKAGE_SLOT_VOICE_STD0));
    // Radar-mute, gps, program and boot data go with the scramble flag: the unit holds them decoded, apart
    // from the radar-mute data, which it keeps as sent.
    put(&expected, 0x20000, section(writer, PACKAGE_SLOT_RADAR_MUTE));
    put(&expected, 0x22000, decoded(section(writer, PACKAGE_SLOT_GPS_MAIN)));
    put(&expected, 0x26000, section(writer, PACKAGE_SLOT_UPDATE_TOOL));

    ASSERT_EQ(unit_.unit->flash.size(), expected.size());
    const size_t firstDifference = size_t(
        std::mismatch(expected.begin(), expected.end(), unit_.unit->flash.begin()).first - expected.begin());
    EXPECT_EQ(firstDifference, expected.size()) << "first difference at 0x" << std::hex << firstDifference;

    // The information read again at the end.
    EXPECT_EQ(mainWord(MAIN_SETTING_BOARD_NAME), BoardId("K27A"));
    EXPECT_EQ(Calendar_dateNumber(unit_.device->voiceDate), 20261120u);
    EXPECT_EQ(Calendar_dateNumber(unit_.device->gpsDate), 20261120u);
    EXPECT_EQ(Calendar_dateNumber(unit_.device->radarMuteDate), 20261120u);
    EXPECT_EQ(unit_.commands(CMD_FINISH).size(), 1u);
}

// A refused write at each step of an update: the step's code and text, never success, and what the
// later steps would have written stays unwritten. The unit's writes come in this order: main setting,
// voice, radar mute, update tool, gps, application flag, program, boot, client block.
TEST_F(UpdateJobTest, EachFailingWriteGivesItsCodeAndText) {
    struct Case {
        uint32_t write;  // index of the refused write
        const char *text;
    };
    const Case cases[] = {
        {0, "Open update file failed!  5"}, {1, "Update Failed!  -4"}, {2, "Update Failed!  -5"},
        {3, "Update Failed!  -6"},          {4, "Update Failed!  -7"}, {5, "Update Failed!  -3"},
        {6, "Update Failed!  -3"},          {7, "Update Failed!  -2"}, {8, "Update Failed!  -8"},
    };
    const std::string path = writePackage(basePackage());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.write);
        UnitFixture unit;
        ASSERT_TRUE(unit.connect());
        ScriptedHost host;
        host.device = unit.device;
        host.window.localPackagePath = path;
        SimUnit_injectFault(unit.unit.get(), SimFault{SIM_FAULT_STATUS, CMD_WRITE, c.write, SIM_STATUS_BAD_CHECKSUM});
        host.run(nullptr);

        ASSERT_EQ(host.onlyMessage(), c.text);
        EXPECT_EQ(host.messages[0].caption, "");
        EXPECT_EQ(host.messages[0].icon, UPDATE_ICON_ERROR);
        EXPECT_EQ(host.calls,
                  (std::vector<std::string>{"disable", "text:updating", "text:", "enable", "message", "ended"}));
        EXPECT_EQ(unit.commands(CMD_WRITE).size(), c.write + 1) << "nothing is written after the failed step";
        EXPECT_TRUE(unit.commands(CMD_FINISH).empty());
    }
}

// The main-setting check's refusals, each with its text and code, before anything is erased or written.
TEST_F(UpdateJobTest, CheckResultsGiveTheirTexts) {
    struct Case {
        const char *name;
        void (*change)(PackageWriter *);
        uint32_t flashSize;
        const char *text;
    };
    const Case cases[] = {
        {"too large", [](PackageWriter *) {}, 0x20000, "Error!The gps data is too large!  1"},
        {"no voice", [](PackageWriter *w) { w->sections[PACKAGE_SLOT_VOICE_STD0].bytes.clear(); }, kSimDefaultFlashSize,
         "Error!No sound found!  2"},
        {"no gps", [](PackageWriter *w) { w->sections[PACKAGE_SLOT_GPS_MAIN].bytes.clear(); }, kSimDefaultFlashSize,
         "Open update file failed!  3"},
        {"oled asked, none there",
         [](PackageWriter *w) {
             ProgramTableInput entry = programEntry(kBoard, 0x2064);
             entry.oled = 1;
             setPrograms(w, {entry});
         },
         kSimDefaultFlashSize, "Update Failed!  4"},
        {"no program for this board",
         [](PackageWriter *w) {
             setPrograms(w, {programEntry("K27X", 0x800), programEntry("K27Y", 0x800)});
         },
         kSimDefaultFlashSize, "Update Failed!  6"},
        {"no boot", [](PackageWriter *w) { w->sections[PACKAGE_SLOT_BOOT].bytes.clear(); }, kSimDefaultFlashSize,
         "Update Failed!  7"},
        {"program image larger than its area", [](PackageWriter *w) { setPrograms(w, {programEntry(kBoard, 0x9000)}); },
         kSimDefaultFlashSize, "Update Failed!  -3"},
        {"fixed layout, radar mute over the voice area",
         [](PackageWriter *w) {
             setPrograms(w, {programEntry("TQA5", 0x2064)});
             w->sections[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(kDate, 0, 0xD0000, 2);
         },
         kSimDefaultFlashSize, "Error!The gps data is too large!  1"},
        {"fixed layout, voice over the gps area",
         [](PackageWriter *w) {
             setPrograms(w, {programEntry("TQA5", 0x2064)});
             w->sections[PACKAGE_SLOT_VOICE_STD0].bytes = PackageWriter_datedSection(kDate, 1, 0x200100, 3);
         },
         kSimDefaultFlashSize, "Error!The gps data is too large!  1"},
        {"fixed layout, gps past the flash end",
         [](PackageWriter *w) { setPrograms(w, {programEntry("TQA5", 0x2064)}); }, 0x2E0000,
         "Error!The gps data is too large!  1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PackageWriter writer = basePackage();
        c.change(&writer);
        const std::string path = writePackage(writer);
        UnitFixture unit(c.flashSize);
        ASSERT_TRUE(unit.connect());
        ScriptedHost host;
        host.device = unit.device;
        host.window.localPackagePath = path;
        host.run(nullptr);
        EXPECT_EQ(host.onlyMessage(), c.text);
        EXPECT_TRUE(unit.commands(CMD_WRITE).empty());
        EXPECT_TRUE(unit.commands(CMD_ERASE).empty());
    }
}

// The package's client block replaces the unit's only for a unit whose client the table does not know, or
// whose flash layout is not the package's.
TEST_F(UpdateJobTest, ClientBlockIsWrittenForAnUnknownClientOrAnotherLayout) {
    struct Case {
        const char *name;
        const char *unitClient;
        bool unitLayout502;
        bool written;
    };
    const Case cases[] = {
        {"known client, same layout", "TQA", false, false},
        {"unknown client", "NOT IN THE TABLE", false, true},
        {"known client, 502 layout", "TQA", true, true},
    };
    const std::string path = writePackage(basePackage());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UnitFixture unit;
        if (c.unitLayout502) {
            unit.putMainSetting(kMainSettingAddress502, MakeMainSetting(BoardId("K27A"), 1));
            unit.putClient(kClientAddress502, c.unitClient);
        } else {
            unit.putClient(kClientAddressClassic, c.unitClient);
        }
        ASSERT_TRUE(unit.connect());
        ASSERT_EQ(unit.device->layout502, c.unitLayout502 ? 1u : 0u);
        ScriptedHost host;
        host.device = unit.device;
        host.window.localPackagePath = path;
        host.run(nullptr);
        ASSERT_EQ(host.onlyMessage(), "Update Successfully!");
        const std::vector<CommandBlock> writes = unit.commands(CMD_WRITE);
        const auto clientWrites = std::count_if(writes.begin(), writes.end(), [](const CommandBlock &w) {
            return w.param1 * 256 == kClientAddressClassic;
        });
        EXPECT_EQ(clientWrites, c.written ? 1 : 0);
    }
}

TEST_F(UpdateJobTest, PackageOfAnotherBrandIsNotWritten) {
    PackageWriter writer = basePackage();
    PackageWriter_setClient(&writer, "TQB test");
    runLocal(writer);
    EXPECT_EQ(host_.onlyMessage(), "Open update file failed!");
    EXPECT_EQ(writeCount() + eraseCount(), 0u);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"disable", "text:", "enable", "message", "ended"}));
}

TEST_F(UpdateJobTest, ProgramOnlyPackageWritesOnlyTheProgram) {
    PackageWriter writer;
    PackageWriter_setClient(&writer, "TQA program");
    setPrograms(&writer, {programEntry("ZZZZ", 0x1F00)});
    writer.sections[PACKAGE_SLOT_OLED].bytes = PackageWriter_scrambledSection(kDate, 0x400, 8);  // does not count
    runLocal(writer);
    ASSERT_EQ(host_.onlyMessage(), "Update Successfully!");
    const std::vector<CommandBlock> writes = unit_.commands(CMD_WRITE);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].param1 * 256, 0x8000u);
    EXPECT_EQ(writes[1].param1 * 256, 0x9000u);
    EXPECT_EQ(eraseCount(), 0u) << "no main-setting check ran";
    EXPECT_EQ(unit_.flashAt(0x9000, 0x1F00), decoded(programEntry("ZZZZ", 0x1F00).payload));

    // A refused program write is "Update Failed!" without a code.
    UnitFixture unit;
    ASSERT_TRUE(unit.connect());
    ScriptedHost host;
    host.device = unit.device;
    host.window.localPackagePath = host_.window.localPackagePath;
    SimUnit_injectFault(unit.unit.get(), SimFault{SIM_FAULT_STATUS, CMD_WRITE, 1, SIM_STATUS_BAD_CHECKSUM});
    host.run(nullptr);
    EXPECT_EQ(host.onlyMessage(), "Update Failed!");
}

TEST_F(UpdateJobTest, ProvinceAnswerNoWritesTheNationalData) {
    const PackageWriter writer = provincePackage();
    host_.provinceAnswer = 0;
    host_.chosenMode = 0;
    runLocal(writer);
    ASSERT_EQ(host_.onlyMessage(), "Update Successfully!");
    EXPECT_EQ(host_.calls[1], "ask");
    EXPECT_EQ(unit_.flashAt(mainWord(MAIN_SETTING_GPS_ADDRESS), 0x300C),
              decoded(section(writer, PACKAGE_SLOT_GPS_MAIN)));
    EXPECT_EQ(unit_.flashAt(mainWord(MAIN_SETTING_VOICE_ADDRESS), 0x4F10), section(writer, PACKAGE_SLOT_VOICE_STD0));
}

TEST_F(UpdateJobTest, ProvinceSelectionWritesTheMergedProvinces) {
    const PackageWriter writer = provincePackage();
    host_.chosenMode = 1;
    host_.chosenProvinces = {1, 27, 5};  // 上海 and 广东; 吉林 is not in the package
    runLocal(writer);
    ASSERT_EQ(host_.onlyMessage(), "Update Successfully!");

    // The gps area holds the merged block, which went scrambled and is kept decoded: a head with the
    // section date and 4 + 5 records.
    EXPECT_EQ(mainWord(MAIN_SETTING_GPS_SIZE), 0x1000u);
    const std::vector<uint8_t> head = unit_.flashAt(mainWord(MAIN_SETTING_GPS_ADDRESS), 8);
    EXPECT_EQ(Bytes_u32(head.data(), 8, 0), kProvinceDate);
    EXPECT_EQ(Bytes_u32(head.data(), 8, 4), 9u);
    // The province voice family goes with it.
    EXPECT_EQ(unit_.flashAt(mainWord(MAIN_SETTING_VOICE_ADDRESS), 0x3300), section(writer, PACKAGE_SLOT_VOICE_PROV0));
}

TEST_F(UpdateJobTest, ProvinceDialogLeftWithoutOkStopsQuietly) {
    host_.provinceAnswer = 1;
    runLocal(provincePackage());
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"disable", "ask", "enable", "ended"}));
    EXPECT_EQ(writeCount() + eraseCount(), 0u);
}

// The province dialog left without OK after a download: no message, and the downloaded archive, the
// package taken out of it and the job's folder are gone.
TEST_F(UpdateJobTest, QuietStopAfterADownloadDeletesItsFiles) {
    downloader_.body = zipOf(packageBytes(provincePackage()), "db.dkv");
    host_.window.packageUrl = "http://updates.example/pkg/data.zip";
    host_.provinceAnswer = 1;
    host_.run(&downloader_);
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(host_.calls,
              (std::vector<std::string>{"disable", "text:updating", std::string("text:") + kUpdateProgressDecompressing,
                                        "ask", "enable", "ended"}));
    EXPECT_EQ(writeCount() + eraseCount(), 0u);
    ASSERT_EQ(downloader_.targets.size(), 1u);
    EXPECT_TRUE(fs::is_empty(host_.tempFolder));
}

// A unit that is gone by the end of a successful update (the window no longer counts it as connected):
// the success is shown, the buttons stay off.
TEST_F(UpdateJobTest, UnitGoneAtTheEndLeavesTheCommandsOff) {
    host_.unitUnplugged = true;
    runLocal(basePackage());
    EXPECT_EQ(host_.onlyMessage(), "Update Successfully!");
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"disable", "text:updating", "message", "ended"}));
}

TEST_F(UpdateJobTest, WithoutALocalPackageOnlyAUsableUrlIsFetched) {
    // No source at all; a URL behind a language list (list flag 1); a URL with no downloader.
    struct Case {
        int32_t listFlag;
        const char *url;
        bool withDownloader;
    };
    for (const Case &c :
         {Case{0, "", true}, Case{1, "http://h/pkg/data.dkv", true}, Case{0, "http://h/pkg/data.dkv", false}}) {
        ScriptedHost host;
        host.device = unit_.device;
        host.window.listFlag = c.listFlag;
        host.window.packageUrl = c.url;
        host.run(c.withDownloader ? &downloader_ : nullptr);
        EXPECT_EQ(host.onlyMessage(), "Open update file failed!");
    }
    EXPECT_TRUE(downloader_.urls.empty());
    EXPECT_EQ(writeCount(), 0u);
}

// A zipped package: saved as data.zip in a new private folder of the job's own, extracted to tmp.dkv beside
// it, written, and both files and the folder deleted.
TEST_F(UpdateJobTest, DownloadedArchiveIsExtractedWrittenAndCleanedUp) {
    downloader_.body = zipOf(packageBytes(basePackage()), "inner/db.DKV");
    host_.window.packageUrl = "http://updates.example/pkg/data.zip";
    host_.run(&downloader_);

    ASSERT_EQ(host_.onlyMessage(), "Update Successfully!");
    EXPECT_EQ(downloader_.urls, std::vector<std::string>{"http://updates.example/pkg/data.zip"});
    ASSERT_EQ(downloader_.targets.size(), 1u);
    const fs::path target(downloader_.targets[0]);
    EXPECT_EQ(target.filename(), "data.zip");
    EXPECT_EQ(target.parent_path().parent_path().string() + "/", host_.tempFolder);
    EXPECT_EQ(target.parent_path().filename().string().rfind("torvane-job-", 0), 0u);
    EXPECT_EQ(downloader_.folderPermissions, fs::perms::owner_all);
    EXPECT_FALSE(downloader_.targetExisted);
    EXPECT_EQ(host_.calls,
              (std::vector<std::string>{"disable", "text:updating", std::string("text:") + kUpdateProgressDecompressing,
                                        "text:updating", "message", "enable", "ended"}));
    EXPECT_TRUE(fs::is_empty(host_.tempFolder));
    EXPECT_EQ(mainWord(MAIN_SETTING_BOARD_NAME), BoardId("K27A"));
}

// Another local user's folders and links where the job once put its files are neither used, written
// through nor deleted: the folder named like the package with links at the download and extract paths,
// and a file named like a package URL without an extension.
TEST_F(UpdateJobTest, ThingsPlantedInTheTemporaryFolderAreLeftAlone) {
    const fs::path planted = fs::path(host_.tempFolder) / "data";
    fs::create_directories(planted);
    std::ofstream(folder_ / "victim") << "precious";
    fs::create_symlink(folder_ / "victim", planted / "data.zip");
    fs::create_symlink(folder_ / "victim", planted / "tmp.dkv");
    std::ofstream(fs::path(host_.tempFolder) / "newest") << "someone's file";
    const std::vector<uint8_t> archive = zipOf(packageBytes(basePackage()), "db.dkv");

    for (const char *url : {"http://updates.example/pkg/data.zip", "http://updates.example/pkg/newest"}) {
        SCOPED_TRACE(url);
        ScriptedHost host;
        host.device = unit_.device;
        host.tempFolder = host_.tempFolder;
        host.window.packageUrl = url;
        downloader_.body = archive;
        host.run(&downloader_);
        EXPECT_FALSE(host.messages.empty());
    }
    EXPECT_EQ(readFile((folder_ / "victim").string()), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_TRUE(fs::is_symlink(planted / "data.zip"));
    EXPECT_TRUE(fs::is_symlink(planted / "tmp.dkv"));
    EXPECT_EQ(readFile(host_.tempFolder + "newest").size(), 14u);
    EXPECT_EQ(std::distance(fs::directory_iterator(host_.tempFolder), fs::directory_iterator()), 2)
        << "no job folder stays";
}

// The tool's own downloader behind the job: a package served over HTTP is fetched and written; a missing
// one ends in the download error text.
TEST_F(UpdateJobTest, HttpDownloaderFetchesThePackage) {
    TestHttpServer server;
    const std::vector<uint8_t> archive = zipOf(packageBytes(basePackage()), "db.dkv");
    server.Add("/pkg/data.zip", std::string(archive.begin(), archive.end()));
    CurlHttpSession session;
    CHttpDownload http(&session);
    HttpPackageFetcher downloader(&http, nullptr);

    host_.window.packageUrl = server.Url("/pkg/data.zip");
    host_.run(&downloader);
    http.Stop();
    EXPECT_EQ(host_.onlyMessage(), "Update Successfully!");
    EXPECT_EQ(mainWord(MAIN_SETTING_BOARD_NAME), BoardId("K27A"));

    ScriptedHost missing;
    missing.device = unit_.device;
    missing.tempFolder = host_.tempFolder;
    missing.window.packageUrl = server.Url("/pkg/gone.zip");
    HttpPackageFetcher toMissing(&http, nullptr);
    missing.run(&toMissing);
    http.Stop();
    EXPECT_EQ(missing.onlyMessage(), "Error! Please update by local file!");
    EXPECT_TRUE(fs::is_empty(host_.tempFolder));
}

// The tool's fetcher answers how its download ended, with the text the job shows for it; the owner gets the
// download's messages as they come.
TEST_F(UpdateJobTest, HttpFetcherReturnsTheDownloadsEnd) {
    TestHttpServer server;
    server.Add("/pkg/data.dkv", "package bytes");
    CurlHttpSession session;
    CHttpDownload http(&session);
    struct Owner final : DownloadSink {
        std::vector<uint32_t> messages;
        void PostDownloadMessage(uint32_t message, uint64_t, uint64_t) override { messages.push_back(message); }
    } owner;
    HttpPackageFetcher fetcher(&http, &owner);
    struct Case {
        std::string url;
        int32_t code;
        uint32_t detail;
        const char *errorText;
        bool failureWords;
    };
    const Case cases[] = {
        {server.Url("/pkg/data.dkv"), DOWNLOAD_OK, 0, "", false},
        {server.Url("/pkg/gone.dkv"), DOWNLOAD_ERR_HTTP, 404, "Error! Please update by local file!", true},
        {"http://bad host/x.dkv", kPackageFetchNotStarted, 0, "Failed to parse the URL", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        owner.messages.clear();
        const std::string target = (folder_ / "fetched.dkv").string();
        const PackageFetch fetch = fetcher.Fetch(c.url, target);
        http.Stop();
        EXPECT_EQ(fetch.code, c.code);
        EXPECT_EQ(fetch.detail, c.detail);
        EXPECT_EQ(fetch.errorText.empty(), c.errorText[0] == '\0');
        EXPECT_EQ(fetch.errorText.rfind(c.errorText, 0), 0u) << fetch.errorText;
        EXPECT_EQ(!fetch.failure.empty(), c.failureWords) << fetch.failure;
        EXPECT_EQ(!owner.messages.empty() && owner.messages.back() == UM_DOWNLOAD_DONE,
                  c.code != kPackageFetchNotStarted);
        fs::remove(target);
    }
}

TEST_F(UpdateJobTest, DownloadFailuresEndTheJobAndLeaveNoFiles) {
    struct Case {
        const char *url;
        const char *startError;
        const char *finishedError;
        std::vector<uint8_t> body;
        const char *text;
    };
    const std::vector<uint8_t> package = packageBytes(basePackage());
    const Case cases[] = {
        {"http://h/p/new.dkv", "Failed to parse the URL", "", package, "Failed to parse the URL"},
        {"http://h/p/new.dkv", "", "Error! Please update by local file!", package,
         "Error! Please update by local file!"},
        {"http://h/p/newest", "", "", package, "Can not Find Update File!"},  // job folder = the temporary folder
        {"http://h/p/new.txt", "", "", package, "Can not Find Update File!"},
        {"http://h/p/new.zip", "", "", package, "Open update file failed!"},  // not an archive
        {"http://h/p/new.dkv", "", "", {1, 2, 3}, "Open update file failed!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        ScriptedHost host;
        host.device = unit_.device;
        host.tempFolder = host_.tempFolder;
        host.window.packageUrl = c.url;
        downloader_.startError = c.startError;
        downloader_.finishedError = c.finishedError;
        downloader_.body = c.body;
        downloader_.targets.clear();
        host.run(&downloader_);
        EXPECT_EQ(host.onlyMessage(), c.text);
        ASSERT_EQ(downloader_.targets.size(), 1u);
        EXPECT_FALSE(fs::exists(downloader_.targets[0]));
    }
    EXPECT_EQ(writeCount(), 0u);
    EXPECT_TRUE(fs::is_empty(host_.tempFolder)) << "every job folder is gone";
}

// The last part of a package URL names files inside the temporary folder: a name that could reach outside
// it, or one too long for the tool's paths, is not used for anything.
TEST_F(UpdateJobTest, PackageUrlNamesThatLeaveTheFolderAreRefused) {
    fs::create_directories(folder_ / "victim");
    std::ofstream(folder_ / "victim.dkv") << "keep";
    // A name so long that its path would have to be cut short names no file either.
    const std::string longName = "http://h/" + std::string(1100, 'a') + ".zip";
    const std::vector<std::string> urls = {"http://h/pkg/",
                                           "http://h/..",
                                           "http://h/.",
                                           "http://h/...dkv",
                                           "http://h/..\\victim.dkv",
                                           "http://h/x\\..\\..\\victim.dkv",
                                           "http://h/a\\b.zip",
                                           longName};
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        ScriptedHost host;
        host.device = unit_.device;
        host.tempFolder = host_.tempFolder;
        host.window.packageUrl = url;
        host.run(&downloader_);
        EXPECT_EQ(host.onlyMessage(), "Can not Find Update File!");
    }
    EXPECT_TRUE(downloader_.urls.empty());
    EXPECT_EQ(readFile((folder_ / "victim.dkv").string()).size(), 4u);
    EXPECT_TRUE(fs::is_empty(host_.tempFolder));
}

TEST_F(UpdateJobTest, FailingWhileTheWindowClosesShowsNothing) {
    PackageWriter writer = basePackage();
    PackageWriter_setClient(&writer, "TQB");
    host_.closing = true;
    runLocal(writer);
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"disable", "ended"}));
}

}  // namespace
