// The built torvane-cli against a simulated unit image: update's exit codes and last lines, the image
// file the commands leave, and what info --json reports.
#include "package/Bytes.h"
#include "package/Calendar.h"
#include "package/PackageWriter.h"
#include "package/Scramble.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDate = 1795132800u;  // 2026-11-20

// The last non-empty line of text.
std::string lastLine(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

// A package for this build with a single program entry, so a blank unit of any board takes it.
PackageWriter packageFor(const char *client) {
    PackageWriter writer;
    PackageWriter_setClient(&writer, client);
    auto &s = writer.sections;
    s[PACKAGE_SLOT_BOOT].bytes = PackageWriter_scrambledSection(0, 0x1000, 1);
    s[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(kDate, 0, 0x1800, 2);
    s[PACKAGE_SLOT_VOICE_STD0].bytes = PackageWriter_datedSection(kDate, 1, 0x4000, 3);
    s[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(kDate, 0x3000, 4);
    ProgramTableInput entry;
    entry.boardId = Bytes_u32(reinterpret_cast<const uint8_t *>("K27A"), 4, 0);
    entry.payload = PackageWriter_scrambledSection(0, 0x2000, 5);
    entry.serverDataSize = 0x2000;
    entry.programVersion = 20261201;
    EXPECT_TRUE(PackageWriter_buildProgramTable({entry}, ProgramTableOptions{}, &s[PACKAGE_SLOT_PROGRAM_TABLE].bytes));
    return writer;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("torvane_cli_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        image_ = (folder_ / "unit.img").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string writePackage(const PackageWriter &writer, const std::string &name) {
        const std::string path = (folder_ / name).string();
        EXPECT_TRUE(PackageWriter_writeFile(&writer, path.c_str()));
        return path;
    }

    // Runs torvane-cli over the unit image with arguments (already quoted where needed).
    ProgramRun cli(const std::string &arguments) {
        return ProgramRun_run(TORVANE_CLI_PATH, "--unit-image '" + image_ + "' " + arguments, folder_);
    }

    fs::path folder_;
    std::string image_;
};

TEST_F(CliTest, UpdateReportsSuccessAndFailureByExitCodeAndLastLine) {
    const ProgramRun updated = cli("update '" + writePackage(packageFor("TQA cli"), "good.dkv") + "'");
    EXPECT_EQ(updated.exitCode, 0) << updated.err;
    EXPECT_EQ(lastLine(updated.out), "Update Successfully!");
    EXPECT_NE(updated.err.find("updating"), std::string::npos) << "progress goes to standard error";
    EXPECT_EQ(fs::file_size(image_), 8u * 1024 * 1024) << "a missing image starts as an 8 MiB unit";

    const ProgramRun otherBrand = cli("update '" + writePackage(packageFor("TQB cli"), "other.dkv") + "'");
    EXPECT_EQ(otherBrand.exitCode, 1);
    EXPECT_EQ(lastLine(otherBrand.err), "Open update file failed!");
    EXPECT_EQ(lastLine(otherBrand.out).find("Update Successfully!"), std::string::npos);

    PackageWriter silent = packageFor("TQA cli");
    silent.sections[PACKAGE_SLOT_VOICE_STD0].bytes.clear();
    const ProgramRun noVoice = cli("update '" + writePackage(silent, "silent.dkv") + "'");
    EXPECT_EQ(noVoice.exitCode, 1);
    EXPECT_EQ(lastLine(noVoice.err), "Error!No sound found!  2");

    const ProgramRun tooMany = cli("update '" + (folder_ / "good.dkv").string() +
                                   "' --provinces 0,1,2,3,4,5,6,7,8,9,10,11,12");
    EXPECT_EQ(tooMany.exitCode, 1);
}

// The image keeps what the update wrote, and info reads it back from there in a later run.
TEST_F(CliTest, InfoJsonShowsTheUpdatedUnit) {
    const ProgramRun blank = cli("info --json");
    ASSERT_EQ(blank.exitCode, 0) << blank.err;
    const nlohmann::json before = nlohmann::json::parse(blank.out);
    EXPECT_EQ(before["mainSettingValid"], false);
    EXPECT_EQ(before["boardName"], "");

    const PackageWriter package = packageFor("TQA cli");
    ASSERT_EQ(cli("update '" + writePackage(package, "good.dkv") + "'").exitCode, 0);
    const ProgramRun shown = cli("info --json");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const nlohmann::json info = nlohmann::json::parse(shown.out);
    // The unit holds gps and radar-mute data decoded: the gps date is the plain one; the radar-mute
    // section carries its date plain, so what the unit holds there is its decoded first word.
    std::vector<uint8_t> radarHead(package.sections[PACKAGE_SLOT_RADAR_MUTE].bytes.begin(),
                                   package.sections[PACKAGE_SLOT_RADAR_MUTE].bytes.begin() + 4);
    ScrambleState state;
    Scramble_reset(&state);
    Scramble_decode(&state, 4, radarHead.data());
    CalendarRecord radarDate;
    SecondsToCalendar(Bytes_u32(radarHead.data(), radarHead.size(), 0), &radarDate);
    nlohmann::json expected = nlohmann::json::parse(R"({
        "connected": true, "accepted": true, "bootVersion": 1046, "flashSize": 8388608, "layout502": 0,
        "settingsVersion": -1, "mainSettingValid": true, "boardName": "K27A", "programVersion": 20261201,
        "client": "TQA cli", "voiceDate": "20261120", "gpsDate": "20261120"})");
    expected["radarMuteDate"] = std::to_string(Calendar_dateNumber(radarDate));
    EXPECT_EQ(info, expected);
}

}  // namespace
