// torvane-cli settings and configure over a simulated unit image: the round trip of a change, the
// refusals (nothing written, exit 1, the dialog's messages) and bad values.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsUnit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class CliSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ScratchFolder_make yields an empty path when it cannot make the folder, and the test
        // stops here before image_ is built from it.
        folder_ = ScratchFolder_make("cli-settings");
        ASSERT_FALSE(folder_.empty());
        image_ = (folder_ / "unit.img").string();
    }
    // Removing the whole scratch folder takes the image, password files and anything the CLI wrote
    // with it, so no test sees another's files.
    void TearDown() override { fs::remove_all(folder_); }

    // Saves a unit holding record (and extended) at settings level as the image.
    void makeUnit(const SettingsRecord &record, const ExtendedBlock *extended, uint32_t level = 300) {
        // The old image is deleted first so that a loop calling makeUnit once per case starts each
        // case from the newly saved unit alone.
        fs::remove(image_);
        auto unit = SimUnit_create();
        // A fatal assertion inside this void helper returns from makeUnit only; the calling test
        // carries on without an image.
        ASSERT_NE(unit, nullptr);
        PutSettingsUnit(unit.get(), record, extended, level);
        SaveUnitImage(*unit, image_);
    }
    // The whole image is read as one string so a test can compare it byte for byte before and
    // after a refused command.
    std::string image() const { return ProgramRun_readText(image_); }
    ProgramRun cli(const std::string &arguments) {
        // The image path is single-quoted so a folder name with spaces stays one argument.
        return ProgramRun_run(TORVANE_CLI_PATH, "--unit-image '" + image_ + "' " + arguments, folder_);
    }
    nlohmann::json settings() {
        const ProgramRun run = cli("settings --json");
        // EXPECT rather than ASSERT lets the parse still run, so a failed run shows its stderr
        // here and then fails again in parse.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // parse with its defaults throws on output that is not JSON, which fails the calling test.
        return nlohmann::json::parse(run.out);
    }

    fs::path folder_;
    std::string image_;
};

TEST_F(CliSettingsTest, SettingsByNameWithoutThePassword) {
    ExtendedBlock extended = MakeUnitExtended();
    // The password is put in the extended block at offset 124 with a field of 50, the same offset
    // the round-trip test reads back for forms that use this block.
    PutText(extended.bytes, kExtendedBlockSize, 124, 50, "s3cret-pw");
    makeUnit(MakeUnitSettings(4), &extended);
    const nlohmann::json s = settings();
    EXPECT_EQ(s["form"], 4);
    // MakeUnitSettings(4) gives 11 bands, and indexes 2 and 5 check labels taken from the unit,
    // not only the count.
    ASSERT_EQ(s["bands"].size(), 11u);
    EXPECT_EQ(s["bands"][2]["label"], "MTR Band");
    EXPECT_EQ(s["bands"][5]["label"], "Ka1 Band(34.200~34.300)");
    EXPECT_EQ(s["bands"][1]["enabled"], true);
    EXPECT_EQ(s["timeZone"], 8);
    EXPECT_EQ(s["daytimeHour"], 7);
    EXPECT_EQ(s["nighttimeHour"], 19);
    // Null here means form 4 has no such switch; configuring miles on form 4 is refused in
    // RefusalsWriteNothing.
    EXPECT_TRUE(s["twelveHour"].is_null());
    EXPECT_EQ(s["frequencyDisplay"], false);
    EXPECT_TRUE(s["miles"].is_null());
    EXPECT_EQ(s["network"]["carrier"], "Orange");
    EXPECT_EQ(s["network"]["apn"], "orangeworld");
    EXPECT_EQ(s["network"]["port"], "9000");
    EXPECT_FALSE(s["network"].contains("password"));
    const ProgramRun text = cli("settings");
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("Ka1 Band(34.200~34.300)"), std::string::npos);
    // The user name "orange" must appear on its own line in the text output, while the password
    // beside it must not appear at all.
    EXPECT_NE(text.out.find("orange\n"), std::string::npos) << "the user is shown";
    EXPECT_EQ(text.out.find("s3cret-pw"), std::string::npos) << "never the password";
}

TEST_F(CliSettingsTest, ConfigureWritesReadsBackAndPrints) {
    struct Case {
        int32_t form;
        bool extended;
    };
    // Form 3 is run without an extended block, because it keeps its password in the settings
    // record instead.
    for (const Case &c : {Case{1, true}, Case{3, false}, Case{5, true}}) {
        SCOPED_TRACE(c.form);
        const ExtendedBlock extended = MakeUnitExtended();
        makeUnit(MakeUnitSettings(c.form), c.extended ? &extended : nullptr);
        const fs::path passwordFile = folder_ / "password.txt";
        // The file ends with a newline, and the bytes checked below show that the newline is not
        // stored as part of the password.
        std::ofstream(passwordFile) << "secret\n";
        const ProgramRun run = cli(
            "configure band.0=on zone=-12 daytime=4 nighttime=22 frequency-display=on "
            "carrier=Others apn=中文.apn user=me server=a.example.org port=7070 --password-file '" +
            passwordFile.string() + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ProgramRun_lastLine(run.out), "Configuration success!");
        EXPECT_EQ(run.out.find("secret"), std::string::npos);
        const nlohmann::json s = settings();
        EXPECT_EQ(s["bands"][0]["enabled"], true);
        EXPECT_EQ(s["timeZone"], -12);
        EXPECT_EQ(s["daytimeHour"], 4);
        EXPECT_EQ(s["nighttimeHour"], 22);
        EXPECT_EQ(s["frequencyDisplay"], true);
        EXPECT_EQ(s["network"]["apn"], "中文.apn");
        EXPECT_EQ(s["network"]["user"], "me");
        EXPECT_EQ(s["network"]["server"], "a.example.org");
        EXPECT_EQ(s["network"]["port"], "7070");
        EXPECT_EQ(s["network"]["carrier"], "Others")
            << "an APN of the user's own is shown under Others, as the window shows it";
        // The password from the file is in the unit, where the form keeps it.
        const size_t at = c.form == 3 ? 0x11000 + 136 : 0x16100 + 4 + 124;
        // Seven bytes take in the zero after "secret", which proves the text ends there and the
        // file's newline was dropped.
        EXPECT_EQ(image().substr(at, 7), std::string("secret\0", 7));
    }
}

TEST_F(CliSettingsTest, ConfigureLeavesTheNetworkAloneWithoutNetworkKeys) {
    SettingsRecord record = MakeUnitSettings(3);
    // Bytes 53..80 hold the APN, so the record's checksum has to be refreshed before the unit is
    // saved.
    PutText(record.bytes, kSettingsRecordSize, 53, 28, "own.apn");  // no operator has it
    SettingsRecord_updateChecksum(&record, 3);
    makeUnit(record, nullptr);
    // A zone change has no network key, so it must keep the custom APN rather than reset it to an
    // operator's.
    ASSERT_EQ(cli("configure zone=3").exitCode, 0);
    EXPECT_EQ(settings()["network"]["apn"], "own.apn");
    // An APN that no operator has is the "Others" choice: a server change alone keeps it.
    const ProgramRun run = cli("configure server=b.example.org");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(settings()["network"]["apn"], "own.apn");
    EXPECT_EQ(settings()["network"]["server"], "b.example.org");
}

TEST_F(CliSettingsTest, RefusalsWriteNothing) {
    struct Case {
        const char *name;
        int32_t form;
        uint32_t level;
        int8_t radarType;
        std::string arguments;
        std::string lastError;  // "" : any refusal text
        int exitCode = 1;       // 2: a usage error, refused before the unit is opened
    };
    // This 27-character APN is the longest that fits form 3; one more 'a' makes the 28 that the
    // first APN case refuses.
    const std::string apn27(27, 'a');
    const Case cases[] = {
        {"level 421", 3, 421, 1, "zone=1", "Please upgrade the current update tool!"},
        {"radar type unknown", 4, 420, -1, "zone=1",
         "Can not identify the radar type,will use the default configuration, are you sure continue?"},
        {"APN of 28 in form 3", 3, 420, 1, "carrier=Others apn=" + apn27 + "a", "APN设置出错！"},
        {"Chinese APN of 28 bytes", 3, 420, 1, "carrier=Others apn=中文中文中文中文中文中文中文", "APN设置出错！"},
        {"user GBK cannot hold", 3, 420, 1, "carrier=Others user=\xF0\x9F\x98\x80", "用户名出错！"},
        {"port of 7", 4, 420, 1, "port=1234567", "端口出错！"},
        {"APN of a fixed operator", 4, 420, 1, "apn=x", ""},
        {"zone 14", 3, 420, 1, "zone=14", "", 2},
        {"zone not a number", 3, 420, 1, "zone=abc", "", 2},
        {"hour 24", 3, 420, 1, "daytime=24", "", 2},
        {"band past the unit's bands", 3, 420, 1, "band.11=on", ""},
        {"miles in form 4", 4, 420, 1, "miles=on", ""},
        {"twelve-hour for this brand", 1, 420, 1, "twelve-hour=on", ""},
        {"unknown key", 3, 420, 1, "volume=3", "", 2},
        {"password on the command line", 3, 420, 1, "carrier=Others password=x", "", 2},
        {"good key before a bad one", 3, 420, 1, "zone=2 daytime=x", "", 2},
        {"not KEY=VALUE", 3, 420, 1, "zone", "torvane-cli: 'zone' is not KEY=VALUE (see configure --help)", 2},
        {"band not a number", 3, 420, 1, "band.x=on", "", 2},
        {"switch neither on nor off", 3, 420, 1, "miles=maybe", "torvane-cli: miles: 'maybe' is not on or off", 2},
        {"operator not in the list", 3, 420, 1, "carrier=Nope", "", 2},
        {"port not digits", 4, 420, 1, "port=12a", "torvane-cli: port: '12a' is not digits only", 2},
        {"password file missing", 3, 420, 1, "carrier=Others --password-file /nonexistent/pw", "", 2},
        {"password file a folder", 3, 420, 1, "carrier=Others --password-file /tmp", "", 2},
        {"no key", 3, 420, 1, "", "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRecord record = MakeUnitSettings(c.form);
        // A radarType of -1 is stored as 0xFF. Without --default-radar, configure stops at the
        // question about the radar type.
        record.bytes[52] = uint8_t(c.radarType);
        // The radar byte was changed, so the checksum is recomputed; otherwise the unit would fail
        // for a reason other than the one the case names.
        SettingsRecord_updateChecksum(&record, c.form);
        const ExtendedBlock extended = MakeUnitExtended();
        // Level 421 is the one case above 420 and draws the upgrade refusal; every other case uses
        // 420, so only its own argument can be the cause.
        makeUnit(record, &extended, c.level);
        // The image is taken before the run so that any byte a refused configure writes shows up
        // in the comparison below.
        const std::string before = image();
        const ProgramRun run = cli("configure " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (!c.lastError.empty()) {
            EXPECT_EQ(ProgramRun_lastLine(run.err), c.lastError);
        }
        if (c.exitCode == 2) {
            // A usage error must be a single line on stderr, with no trace of opening the unit or
            // of a later step.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line names the problem";
        }
        EXPECT_EQ(run.out.find("Configuration success!"), std::string::npos);
        EXPECT_EQ(image(), before);
    }
}

TEST_F(CliSettingsTest, ApnOf27FitsAndTheDefaultRadarAnswerGoesOn) {
    SettingsRecord record = MakeUnitSettings(3);
    // This is the same 0xFF radar byte that is refused without an answer; --default-radar supplies
    // the yes, so the write goes ahead.
    record.bytes[52] = 0xFF;
    SettingsRecord_updateChecksum(&record, 3);
    makeUnit(record, nullptr, 420);
    const std::string apn27(27, 'a');
    const ProgramRun run = cli("configure --default-radar carrier=Others apn=" + apn27);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(settings()["network"]["apn"], apn27);
}

TEST_F(CliSettingsTest, NoUnitOrUninitialisedUnit) {
    SettingsRecord record = MakeUnitSettings(3);
    // The first byte is flipped and the checksum left stale, so the unit reads as never
    // initialised to both commands.
    record.bytes[0] ^= 0xFF;
    makeUnit(record, nullptr);
    // settings and configure both have to stop at the unit check with exit 1, before printing or
    // writing anything.
    for (const char *command : {"settings", "configure zone=1"}) {
        const ProgramRun run = cli(command);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(ProgramRun_lastLine(run.err), "Please start the machine to initialization parameter!!!!!");
    }
}

}  // namespace
