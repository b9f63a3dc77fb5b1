// torvane-cli seen from outside: what an update with a province choice leaves in the unit, the online
// update at the unit's own date, the edges of every value range the command line checks, and the exit code
// and literal last line of each command's ending.
#include "base/Bytes.h"
#include "package/PackageWriter.h"
#include "package/ProvinceTable.h"
#include "tests/support/CliPackage.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsUnit.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kNationalDate = 1795176000u;  // 2026-11-20 12:00 UTC
constexpr uint32_t kProvinceDate = 1789905600u;  // 2026-09-20 12:00 UTC
// The province package carries data for the provinces 0..12, two point records each.
constexpr int kPackageProvinces = 13;
// Its provinces as a refusal of --provinces lists them.
const std::string kPackageProvinceList =
    "0 \xE5\x8C\x97\xE4\xBA\xAC (beijing), 1 \xE4\xB8\x8A\xE6\xB5\xB7 (shanghai), 2 \xE5\xA4\xA9\xE6\xB4\xA5 "
    "(tianjin), "
    "3 \xE9\x87\x8D\xE5\xBA\x86 (chongqing), 4 \xE9\xBB\x91\xE9\xBE\x99\xE6\xB1\x9F (heilongjiang), 5 "
    "\xE5\x90\x89\xE6\x9E\x97 (jilin), "
    "6 \xE8\xBE\xBD\xE5\xAE\x81 (liaoning), 7 \xE5\x86\x85\xE8\x92\x99\xE5\x8F\xA4 (neimenggu), 8 "
    "\xE6\xB2\xB3\xE5\x8C\x97 (hebei), "
    "9 \xE5\xB1\xB1\xE8\xA5\xBF (shanxi), 10 \xE9\x99\x95\xE8\xA5\xBF (sanxi), 11 \xE5\xB1\xB1\xE4\xB8\x9C (shandong), "
    "12 \xE6\x96\xB0\xE7\x96\x86 (xinjiang)";

// Two point records of province index, whose first words (0x5A00xx00 + n) no other data of the package has.
std::vector<uint8_t> provinceRecords(int index) {
    std::vector<uint8_t> bytes(2 * kProvinceRecordSize);
    for (uint32_t i = 0; i < 2; ++i) {
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12, 0x5A000000u + uint32_t(index) * 0x100u + i);
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12 + 4, uint32_t(index * 2 + i) << 6);
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12 + 8, i);
    }
    return bytes;
}

// A package for this build with one program entry (a blank unit of any board takes it); with provinces, it
// also carries per-province gps data and the province voice family.
PackageWriter packageOf(bool provinces) {
    PackageWriter writer = CliPackage_make("TQA surface", kNationalDate);
    auto &s = writer.sections;
    if (provinces) {
        std::vector<ProvinceRegionInput> regions;
        for (int i = 0; i < kPackageProvinces; ++i) {
            regions.push_back({kProvinceTable[i].gbkName, provinceRecords(i)});
        }
        EXPECT_TRUE(PackageWriter_buildProvinceSection(kProvinceDate, regions, &s[PACKAGE_SLOT_PROVINCE_GPS].bytes));
        s[PACKAGE_SLOT_VOICE_PROV0].bytes = PackageWriter_datedSection(kNationalDate, 1, 0x3300, 6);
    }
    return writer;
}

bool contains(const std::string &haystack, const std::vector<uint8_t> &needle) {
    return haystack.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

class CliSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("cli-surface");
        ASSERT_FALSE(folder_.empty());
        image_ = (folder_ / "unit.img").string();
        setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        fs::remove_all(folder_);
    }

    std::string writePackage(const PackageWriter &writer, const std::string &name) {
        const std::string path = (folder_ / name).string();
        EXPECT_TRUE(PackageWriter_writeFile(&writer, path.c_str()));
        return path;
    }
    std::string packageBytes(const PackageWriter &writer) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(PackageWriter_build(&writer, &bytes));
        return std::string(bytes.begin(), bytes.end());
    }
    // A new unit in the image's place, made as a user makes one: with make-unit (a factory unit, no data).
    void remakeUnit() {
        fs::remove(image_);
        const ProgramRun made = ProgramRun_run(TORVANE_CLI_PATH, "make-unit '" + image_ + "'", folder_);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    ProgramRun cli(const std::string &arguments) {
        return ProgramRun_run(TORVANE_CLI_PATH, "--unit-image '" + image_ + "' " + arguments, folder_);
    }
    nlohmann::json json(const std::string &command) {
        const ProgramRun run = cli(command + " --json");
        EXPECT_EQ(run.exitCode, 0) << command << run.err;
        return nlohmann::json::parse(run.out, nullptr, false);
    }
    std::string image() const { return ProgramRun_readText(image_); }

    fs::path folder_;
    std::string image_;
};

// The province choice of the command line runs to the end: the unit's gps area holds the chosen
// provinces' records and carries the province data's date, or the national data without any of them.
TEST_F(CliSurfaceTest, TheProvinceChoiceIsWhatTheUnitHolds) {
    const std::string package = writePackage(packageOf(true), "provinces.dkv");
    struct Case {
        std::string option;
        std::string gpsDate;
        std::vector<int> held;  // provinces whose records are in the unit
    };
    const Case cases[] = {
        {"", "20261120", {}},
        {"--national", "20261120", {}},
        {"--provinces 3,7", "20260920", {3, 7}},
        {"--provinces 12", "20260920", {12}},
        {"--provinces 0,1,2,3,4,5,6,7,8,9,10,11", "20260920", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"--provinces 12,11,1,2,3,4,5,6,7,8,9,10", "20260920", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        // Names as inspect prints them, and the Latin ones in any case.
        {"--provinces \xE5\x8C\x97\xE4\xBA\xAC,Shanghai,TIANJIN", "20260920", {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        remakeUnit();
        const ProgramRun run = cli("update '" + package + "' " + c.option);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Update Successfully!\n");
        EXPECT_EQ(json("info")["gpsDate"], c.gpsDate);
        const std::string flash = image();
        for (int i = 0; i < kPackageProvinces; ++i) {
            const bool held = std::find(c.held.begin(), c.held.end(), i) != c.held.end();
            EXPECT_EQ(contains(flash, provinceRecords(i)), held) << "province " << i;
        }
    }
}

// update --online leaves a unit alone when its gps data is as new as the server's or newer, and takes
// the package when the server's is newer by one day or when asked to.
TEST_F(CliSurfaceTest, OnlineUpdateAtTheUnitsOwnDate) {
    TestHttpServer server;
    server.Add("/pkg/new.dkv", packageBytes(packageOf(false)));
    const std::string newest = "Already the newest version,Updated or Not?";
    const std::string notUpdated = "torvane-cli: not updated; give --even-if-newest to update anyway";
    struct Case {
        const char *version;
        const char *option;
        bool fetched;
    };
    const Case cases[] = {
        {"20261119", "", false},
        {"20261120", "", false},
        {"20261121", "", true},
        {"20261120", "--even-if-newest", true},
    };
    remakeUnit();
    ASSERT_EQ(cli("update '" + writePackage(packageOf(false), "local.dkv") + "'").exitCode, 0);
    ASSERT_EQ(json("info")["gpsDate"], "20261120");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.option);
        const std::string file = std::string("/v") + c.version + c.option + ".txt";
        server.Add(file, std::string(c.version) + "\r\n" + server.Url("/pkg/new.dkv") + "\r\n");
        const size_t requests = server.Requests().size();
        const ProgramRun run = cli("update --online --version-url '" + server.Url(file) + "' " + c.option);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(server.Requests().size(), requests + (c.fetched ? 2 : 1));
        if (c.fetched) {
            EXPECT_EQ(ProgramRun_lastLine(run.out), "Update Successfully!");
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(newest + "\n" + notUpdated + "\n"), std::string::npos) << run.err;
            EXPECT_EQ(ProgramRun_lastLine(run.err), notUpdated);
        }
    }
}

// update --provinces takes 1 to 12 different provinces of the package (it carries 0..12): the accepted edges run,
// one past them is a usage error with the documented exit code 2 and nothing done to the unit; a province the
// package does not carry (13, 33: numbers of the province table) is refused too, naming the package's provinces.
TEST_F(CliSurfaceTest, ProvinceListEdges) {
    const std::string package = writePackage(packageOf(true), "provinces.dkv");
    struct Case {
        const char *list;
        int exitCode;
    };
    const Case cases[] = {
        {"0", 0},  {"12", 0}, {"1,2,3,4,5,6,7,8,9,10,11,12", 0},   {"13", 2},  {"33", 2},
        {"34", 2}, {"-1", 2}, {"0,1,2,3,4,5,6,7,8,9,10,11,12", 2}, {"5,5", 2}, {"5,jilin", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        remakeUnit();
        const std::string made = image();
        const ProgramRun run = cli("update '" + package + "' --provinces " + c.list);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.out, "Update Successfully!\n");
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_TRUE(image() == made);
        }
    }
    const ProgramRun absent = cli("update '" + package + "' --provinces 33");
    EXPECT_EQ(ProgramRun_lastLine(absent.err),
              "torvane-cli: --provinces: " + package + " has no province 33; its provinces: " + kPackageProvinceList);
}

// configure: each value range of the command line at its edges and one past them. An accepted value is
// what the unit reads back; a value no unit takes is a usage error (2); a text longer than this unit's
// field is the field's refusal (1). Neither refusal writes anything.
TEST_F(CliSurfaceTest, ConfigureRangesAtTheirEdges) {
    struct Case {
        int32_t form;
        std::string argument;
        int exitCode;
        const char *key;  // in settings --json, for an accepted value
        nlohmann::json value;
        const char *lastError;  // "" for an accepted value
    };
    const std::string text19(19, 's');
    const std::string text49(49, 'u');
    const Case cases[] = {
        {3, "zone=13", 0, "timeZone", 13, ""},
        {3, "zone=14", 2, "", nullptr, "torvane-cli: zone: '14' is not a whole number from -12 to 13"},
        {3, "zone=-12", 0, "timeZone", -12, ""},
        {3, "zone=-13", 2, "", nullptr, "torvane-cli: zone: '-13' is not a whole number from -12 to 13"},
        {3, "daytime=23", 0, "daytimeHour", 23, ""},
        {3, "daytime=24", 2, "", nullptr, "torvane-cli: daytime: '24' is not a whole number from 0 to 23"},
        {3, "nighttime=0", 0, "nighttimeHour", 0, ""},
        {3, "nighttime=23", 0, "nighttimeHour", 23, ""},
        {3, "nighttime=-1", 2, "", nullptr, "torvane-cli: nighttime: '-1' is not a whole number from 0 to 23"},
        // Form 3 with the default band counts has 11 bands.
        {3, "band.10=on", 0, "", nullptr, ""},
        {3, "band.11=on", 1, "", nullptr, "torvane-cli: band.11: this unit has bands 0..10"},
        {4, "carrier=22", 0, "", nullptr, ""},
        {4, "carrier=23", 2, "", nullptr, "torvane-cli: carrier: '23' is not an operator of the list (see --help)"},
        {4, "port=123456", 0, "", nullptr, ""},
        {4, "port=1234567", 1, "", nullptr, "端口出错！"},
        {4, "server=" + text19, 0, "", nullptr, ""},
        {4, "server=" + text19 + "s", 1, "", nullptr, "服务器出错！"},
        {3, "server=" + text19, 0, "", nullptr, ""},
        {3, "server=" + text19 + "s", 1, "", nullptr, "服务器出错！"},
        {4, "carrier=Others user=" + text49, 0, "", nullptr, ""},
        {4, "carrier=Others user=" + text49 + "u", 1, "", nullptr, "用户名出错！"},
        {3, "carrier=Others user=" + text49.substr(0, 27), 0, "", nullptr, ""},
        {3, "carrier=Others user=" + text49.substr(0, 28), 1, "", nullptr, "用户名出错！"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        fs::remove(image_);
        {
            auto unit = SimUnit_create();
            ASSERT_NE(unit, nullptr);
            const ExtendedBlock extended = MakeUnitExtended();
            PutSettingsUnit(unit.get(), MakeUnitSettings(c.form), &extended, 420);
            SaveUnitImage(*unit, image_);
        }
        const std::string before = image();
        const ProgramRun run = cli("configure " + c.argument);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(ProgramRun_lastLine(run.out), "Configuration success!");
            if (*c.key != '\0') {
                EXPECT_EQ(json("settings")[c.key], c.value);
            }
            const size_t equals = c.argument.rfind('=');
            const std::string key = c.argument.substr(c.argument.rfind(' ') + 1, equals - c.argument.rfind(' ') - 1);
            if (key == "server" || key == "port" || key == "user") {
                EXPECT_EQ(json("settings")["network"][key], c.argument.substr(equals + 1));
            }
        } else {
            EXPECT_EQ(ProgramRun_lastLine(run.err), c.lastError);
            EXPECT_EQ(run.out.find("Configuration success!"), std::string::npos);
            EXPECT_TRUE(image() == before) << "the image changed";
        }
    }
}

// Every command's ending as the user reads it: the documented exit code and the literal last line, on
// standard output for success and on standard error otherwise.
TEST_F(CliSurfaceTest, EachCommandEndsWithItsCodeAndLastLine) {
    TestHttpServer server;
    server.Add("/file.bin", std::string(300, 'f'));
    server.Add("/version.txt", "20300101\r\n" + server.Url("/pkg.dkv") + "\r\n");
    server.Add("/page.txt", "<html>portal</html>\r\n");
    const std::string good = writePackage(packageOf(false), "good.dkv");
    PackageWriter otherBrand = packageOf(false);
    PackageWriter_setClient(&otherBrand, "TQB surface");
    const std::string other = writePackage(otherBrand, "other.dkv");
    PackageWriter silent = packageOf(false);
    silent.sections[PACKAGE_SLOT_VOICE_STD0].bytes.clear();
    const std::string noVoice = writePackage(silent, "silent.dkv");
    PackageWriter huge = packageOf(false);
    huge.sections[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(kNationalDate, 0x7E0000, 7);
    const std::string tooLarge = writePackage(huge, "huge.dkv");
    std::ofstream(folder_ / "text.dkv") << "not a package";
    const std::string target = (folder_ / "got.bin").string();
    fs::create_directories(folder_ / "locked");
    remakeUnit();
    struct Case {
        const char *name;
        std::string arguments;
        int exitCode;
        std::string lastLine;
        bool onOutput;
    };
    const Case cases[] = {
        {"update", "update '" + good + "'", 0, "Update Successfully!", true},
        {"update, package of another brand", "update '" + other + "'", 1, "Open update file failed!", false},
        // A failure with a code: the job's words, then what the code means in the window's plain words.
        {"update, package without voice", "update '" + noVoice + "'", 1,
         "Error!No sound found!  2\nThe package has no voice data for this unit: use the package made for this unit.",
         false},
        {"update, gps data past the flash", "update '" + tooLarge + "'", 1,
         "Error!The gps data is too large!  1\nThe package does not fit the unit's flash: choose fewer provinces, "
         "or use the package made for this unit.",
         false},
        {"update, not a package", "update '" + (folder_ / "text.dkv").string() + "'", 1, "Open update file failed!",
         false},
        {"update, package missing on the server", "update --url '" + server.Url("/gone.dkv") + "'", 1,
         "torvane-cli: download failed: the server 127.0.0.1:" + std::to_string(server.Port()) +
             " answered HTTP status 404",
         false},
        {"update, version file is a page", "update --online --version-url '" + server.Url("/page.txt") + "'", 1,
         "Access database failed,please updated by local file!", false},
        {"write-info", "write-info '" + (folder_ / "info.txt").string() + "'", 0, "Write Ok!", true},
        {"dump-server", "dump-server '" + (folder_ / "server.bin").string() + "'", 0, "Write Ok!", true},
        {"inspect, not a package", "inspect '" + (folder_ / "text.dkv").string() + "'", 1,
         "torvane-cli: " + (folder_ / "text.dkv").string() +
             " is not a database package (it cannot be read or has no valid header)",
         false},
        {"download", "download '" + server.Url("/file.bin") + "' '" + target + "'", 0, "DONE 0 0", true},
        {"check-version", "check-version --url '" + server.Url("/version.txt") + "'", 0,
         "package URL: " + server.Url("/pkg.dkv"), true},
        {"check-version, a page", "check-version --url '" + server.Url("/page.txt") + "'", 1,
         "Access database failed,please updated by local file!", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = cli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // The last line, or the last two for a failure that carries its advice.
        const std::string &stream = c.onOutput ? run.out : run.err;
        const size_t lines = size_t(std::count(c.lastLine.begin(), c.lastLine.end(), '\n')) + 1;
        std::vector<std::string> all = ProgramRun_lines(stream);
        std::string ending;
        for (size_t i = all.size() >= lines ? all.size() - lines : 0; i < all.size(); ++i) {
            ending += (ending.empty() ? "" : "\n") + all[i];
        }
        EXPECT_EQ(ending, c.lastLine) << run.out << run.err;
        if (!c.onOutput) {
            EXPECT_EQ(run.out.find(c.lastLine), std::string::npos);
        }
    }
}

// A bad command line ends with exit code 2 (not any failure: a crash is not a refusal) and one line that
// says what is wrong, literally; nothing is created or changed.
TEST_F(CliSurfaceTest, UsageErrorsSayWhatIsWrong) {
    const std::string good = writePackage(packageOf(true), "provinces.dkv");
    const std::string target = (folder_ / "got.bin").string();
    remakeUnit();
    const std::string made = image();
    struct Case {
        std::string arguments;
        std::string line;
    };
    const Case cases[] = {
        {"download http://127.0.0.1:9/x '" + target + "' --user u --password s3cret",
         "torvane-cli: The following arguments were not expected: s3cret --password (see torvane-cli --help)"},
        {"update '" + good + "' --provinces 0,1,2,3,4,5,6,7,8,9,10,11,12",
         "torvane-cli: --provinces takes 1 to 12 different provinces"},
        {"update '" + good + "' --provinces 34",
         "torvane-cli: --provinces: " + good + " has no province 34; its provinces: " + kPackageProvinceList},
        {"update '" + good + "' --national --provinces 1",
         "torvane-cli: --national excludes --provinces (see torvane-cli --help)"},
        {"frobnicate", "torvane-cli: unknown command: frobnicate (see torvane-cli --help)"},
        {"--boot-version 65536 info",
         "torvane-cli: --boot-version: Value 65536 not in range 0 to 65535 (see torvane-cli --help)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = cli(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(image() == made);
        EXPECT_FALSE(fs::exists(target));
    }
}

// A unit of another client brand is refused by every command that uses the unit, and nothing is written.
TEST_F(CliSurfaceTest, AUnitOfAnotherBrandIsRefused) {
    {
        auto unit = SimUnit_create();
        ASSERT_NE(unit, nullptr);
        PutSettingsUnit(unit.get(), MakeUnitSettings(3), nullptr, 420);
        const char client[] = "DorvaniAuto";
        std::copy(client, client + sizeof client, unit->flash.begin() + kClientAddressClassic);
        SaveUnitImage(*unit, image_);
    }
    const std::string before = image();
    const std::string good = writePackage(packageOf(false), "good.dkv");
    struct Case {
        std::string arguments;
        std::string lastLine;
    };
    const Case cases[] = {
        {"info", "torvane-cli: the unit was refused: it belongs to another client brand"},
        {"update '" + good + "'", "   No hardware connected!"},
        {"write-info '" + (folder_ / "info.txt").string() + "'", "   No hardware connected!"},
        {"settings", "   No hardware connected!"},
        {"configure zone=1", "   No hardware connected!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = cli(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(ProgramRun_lastLine(run.err), c.lastLine);
        // info still shows what it read, with "Accepted no"; the others show nothing.
        EXPECT_EQ(run.out.empty(), c.arguments != "info") << run.out;
    }
    EXPECT_TRUE(image() == before) << "the image changed";
    EXPECT_FALSE(fs::exists(folder_ / "info.txt"));
}

}  // namespace

namespace {

// The events of a job command's --json output: each line parsed on its own; an empty list when a line is not a JSON
// object carrying the schema and an event name.
std::vector<nlohmann::json> jsonEvents(const std::string &out) {
    std::vector<nlohmann::json> events;
    for (const std::string &line : ProgramRun_lines(out)) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("schema", 0) != 1 || !event.contains("event") ||
            !event["event"].is_string()) {
            ADD_FAILURE() << "not an event: " << line;
            return {};
        }
        events.push_back(event);
    }
    return events;
}

}  // namespace

// With --json every job command writes JSON Lines only on standard output: "started" naming the command first,
// "outcome" with its exit code last, steps and progress between; its words for people go to standard error. A file
// name with control characters reaches the events escaped, and the line stays valid JSON.
TEST_F(CliSurfaceTest, JobCommandsWriteJsonLinesEvents) {
    TestHttpServer server;
    server.Add("/file.bin", std::string(300, 'f'));
    server.Add("/version.txt", "20300101\r\n" + server.Url("/pkg.dkv") + "\r\n");
    const std::string good = writePackage(packageOf(false), "good\x1b[2J.dkv");
    PackageWriter silent = packageOf(false);
    silent.sections[PACKAGE_SLOT_VOICE_STD0].bytes.clear();
    const std::string noVoice = writePackage(silent, "silent.dkv");
    const std::string made = (folder_ / "made.img").string();
    remakeUnit();
    struct Case {
        const char *name;
        std::string arguments;
        int exitCode;
        std::vector<std::string> steps;  // the step events, in order
        std::string outcomeKey;          // a field the outcome carries, with the value below
        nlohmann::json outcomeValue;
    };
    const Case cases[] = {
        {"update",
         "update --json '" + good + "'",
         0,
         {"updating", "write voice data", "write radar mute data", "write gps data", "write program data",
          "write boot data"},
         "message",
         "Update Successfully!"},
        {"update that fails",
         "update --json '" + noVoice + "'",
         1,
         {"updating"},
         "advice",
         "The package has no voice data for this unit: use the package made for this unit."},
        {"verify", "verify --json '" + good + "'", 0, {"verifying"}, "exitCode", 0},
        {"download",
         "download --json '" + server.Url("/file.bin") + "' '" + (folder_ / "got.bin").string() + "'",
         0,
         {"downloading"},
         "code",
         0},
        {"check-version",
         "check-version --json --url '" + server.Url("/version.txt") + "'",
         0,
         {},
         "version",
         {{"internetVersion", "20300101"}, {"packageUrl", server.Url("/pkg.dkv")}, {"languageList", nullptr}}},
        {"make-unit", "make-unit --json '" + made + "'", 0, {}, "exitCode", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = cli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::vector<nlohmann::json> events = jsonEvents(run.out);
        ASSERT_GE(events.size(), 2u) << run.out;
        EXPECT_EQ(events.front()["event"], "started");
        EXPECT_EQ(events.front()["command"], std::string(c.name).substr(0, std::string(c.name).find(' ')));
        const nlohmann::json &outcome = events.back();
        EXPECT_EQ(outcome["event"], "outcome");
        EXPECT_EQ(outcome["exitCode"], c.exitCode);
        EXPECT_EQ(outcome["succeeded"], c.exitCode == 0);
        EXPECT_EQ(outcome[c.outcomeKey], c.outcomeValue) << outcome.dump();
        std::vector<std::string> steps;
        for (size_t i = 1; i + 1 < events.size(); ++i) {
            const std::string name = events[i]["event"];
            if (name == "step") {
                steps.push_back(events[i]["step"]);
            } else {
                EXPECT_EQ(name, "progress");
                EXPECT_TRUE(events[i]["percent"].is_number());
            }
        }
        EXPECT_EQ(steps, c.steps);
    }
    // The package's name as it stands in the events: its control character escaped.
    const ProgramRun update = cli("update --json '" + good + "'");
    const std::vector<nlohmann::json> events = jsonEvents(update.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["package"], (folder_ / "good\\x1b[2J.dkv").string());
    EXPECT_EQ(ProgramRun_lastLine(update.err), "Update Successfully!") << "the words go to standard error";
}
