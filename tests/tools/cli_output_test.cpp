// What torvane-cli and dkvpack print: hostile texts of units, packages and file names shown by one rule in text
// and JSON alike, and output that could not be written never reported as success.
#include "base/Bytes.h"
#include "package/PackageWriter.h"
#include "tests/support/CliPackage.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsUnit.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint32_t kDate = 1795132800u;  // 2026-11-20

// Texts a unit or a package may hold (GBK bytes, at most four so that each also fits a board name) and how
// they are shown: what is no GBK character and every control escaped, Chinese as it is.
struct Hostile {
    const char *label;
    std::string gbk;
    std::string shown;
};
const Hostile kHostile[] = {
    {"0xFF", "K2\xff", "K2\\xff"},
    {"0x9B, a lead byte without its trail",
     "\x9b"
     "7",
     "\\x9b7"},
    {"ESC sequence", "\x1b[2J", "\\x1b[2J"},
    {"newline", "A\nB", "A\\x0aB"},
    {"C1 in UTF-8, a Chinese character in GBK", "\xc2\x9b", "聸"},
    {"U+202E in UTF-8, cut in GBK", "\xe2\x80\xae", "鈥\\xae"},
    {"U+2066 in UTF-8, cut in GBK", "\xe2\x81\xa6", "鈦\\xa6"},
    {"DEL", "D\x7f", "D\\x7f"},
    {"Chinese", "\xb1\xb1\xbe\xa9", "北京"},
};

// Output a terminal shows as it was meant: valid UTF-8 with no control but the line ends, no C1 control and no
// bidirectional control. Checked on the bytes, independently of the tool's own rule.
::testing::AssertionResult isClean(const std::string &output) {
    try {
        (void)json(output).dump();
    } catch (const json::type_error &) {
        return ::testing::AssertionFailure() << "not UTF-8: " << output;
    }
    for (size_t i = 0; i < output.size(); ++i) {
        const uint8_t byte = uint8_t(output[i]);
        const uint8_t next = i + 1 < output.size() ? uint8_t(output[i + 1]) : 0;
        const uint8_t third = i + 2 < output.size() ? uint8_t(output[i + 2]) : 0;
        const bool c0 = (byte < 0x20 && byte != '\n') || byte == 0x7F;
        const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
        const bool bidi = byte == 0xE2 && ((next == 0x80 && third >= 0xAA && third <= 0xAE) ||
                                           (next == 0x81 && third >= 0xA6 && third <= 0xA9));
        if (c0 || c1 || bidi) {
            return ::testing::AssertionFailure() << "control at byte " << i << ": " << output;
        }
    }
    return ::testing::AssertionSuccess();
}

// How a program ended: its exit code, or the signal that ended it.
struct Ended {
    bool signalled = false;
    int code = -1;
    std::string err;
};

// Where a program's standard output goes.
enum class Stdout { DevFull, Closed, ClosedPipe, ClosedPipeWithStderr };

class CliOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("cli-output");
        ASSERT_FALSE(folder_.empty());
        image_ = (folder_ / "unit.img").string();
        setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        unsetenv("TORVANE_VIRTUAL_UNIT");
        fs::remove_all(folder_);
    }

    // A unit with board name board, client text client and a settings record of form 3 whose APN, user and
    // server are network, as the image at path.
    void makeUnit(const std::string &path, const std::string &board, const std::string &client,
                  const std::string &network) {
        auto unit = SimUnit_create();
        ASSERT_NE(unit, nullptr);
        SettingsRecord record = MakeUnitSettings(3);
        for (size_t offset : {53u, 81u, 108u}) {
            Bytes_writeText(record.bytes, kSettingsRecordSize, offset, 20, network.data(), network.size());
        }
        SettingsRecord_updateChecksum(&record, 3);
        PutSettingsUnit(unit.get(), record, nullptr, 420);
        uint8_t boardBytes[4] = {};
        std::copy(board.begin(), board.begin() + std::min<size_t>(board.size(), 4), boardBytes);
        MainSettingBlock block = MakeMainSetting(Bytes_u32(boardBytes, 4, 0), 20261201);
        MainSettingBlock_setWord(&block, MAIN_SETTING_SETTINGS_LEVEL, 420);
        MainSettingBlock_store(&block, unit->flash.data() + kMainSettingAddressClassic, 256);
        std::fill_n(unit->flash.data() + kClientAddressClassic, 256, uint8_t(0));
        std::copy(client.begin(), client.end(), unit->flash.data() + kClientAddressClassic);
        SaveUnitImage(*unit, path);
    }

    std::string writePackage(const PackageWriter &writer, const std::string &name) {
        const std::string path = (folder_ / name).string();
        EXPECT_TRUE(PackageWriter_writeFile(&writer, path.c_str()));
        return path;
    }

    ProgramRun cli(const std::string &arguments) { return ProgramRun_run(TORVANE_CLI_PATH, arguments, folder_); }

    // Runs program with arguments (no shell), its standard output as where says, standard error caught.
    Ended run(const std::string &program, const std::vector<std::string> &arguments, Stdout where) {
        const fs::path errPath = folder_ / "stderr.txt";
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        argv.push_back(nullptr);
        int ends[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (where == Stdout::DevFull) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        } else if (where == Stdout::Closed) {
            posix_spawn_file_actions_addclose(&actions, 1);
        } else {
            // A pipe nobody reads any more: its reader is closed before the program starts.
            EXPECT_EQ(pipe(ends), 0);
            close(ends[0]);
            posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
            if (where == Stdout::ClosedPipeWithStderr) {
                posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
            }
            posix_spawn_file_actions_addclose(&actions, ends[1]);
        }
        if (where != Stdout::ClosedPipeWithStderr) {
            posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (ends[1] >= 0) {
            close(ends[1]);
        }
        Ended ended;
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid) {
            ADD_FAILURE() << "cannot run " << program;
            return ended;
        }
        ended.signalled = WIFSIGNALED(status);
        ended.code = ended.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        ended.err = where == Stdout::ClosedPipeWithStderr ? "" : ProgramRun_readText(errPath);
        return ended;
    }

    fs::path folder_;
    std::string image_;
};

// A unit's board name, client and network texts, whatever bytes they hold, are shown by one rule in info, list
// and settings, as text and as JSON: the JSON output always parses (a board name of 0xFF no longer ends info
// --json with an uncaught exception, exit 134) and carries the same text as the text output.
TEST_F(CliOutputTest, UnitTextsAreShownEscapedAlikeInTextAndJson) {
    for (const Hostile &h : kHostile) {
        SCOPED_TRACE(h.label);
        makeUnit(image_, h.gbk, "TQA " + h.gbk, h.gbk);
        const std::string unit = "--unit-image '" + image_ + "' ";
        const ProgramRun info = cli(unit + "info");
        const ProgramRun infoJson = cli(unit + "info --json");
        ASSERT_EQ(infoJson.exitCode, 0) << infoJson.err;
        const json facts = json::parse(infoJson.out, nullptr, false);
        ASSERT_FALSE(facts.is_discarded()) << infoJson.out;
        EXPECT_EQ(facts["boardName"], h.shown);
        EXPECT_EQ(facts["client"], "TQA " + h.shown);
        EXPECT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find("\nBoard name         " + h.shown + "\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\nClient             TQA " + h.shown + "\n"), std::string::npos) << info.out;

        const ProgramRun settings = cli(unit + "settings");
        const ProgramRun settingsJson = cli(unit + "settings --json");
        ASSERT_EQ(settingsJson.exitCode, 0) << settingsJson.err;
        const json network = json::parse(settingsJson.out, nullptr, false)["network"];
        for (const char *key : {"apn", "user", "server"}) {
            EXPECT_EQ(network[key], h.shown) << key;
        }
        EXPECT_EQ(network["carrier"], "Others") << "an APN of no operator's is shown as the window shows it";
        EXPECT_NE(settings.out.find("\nAPN                " + h.shown + "\n"), std::string::npos) << settings.out;
        EXPECT_NE(settings.out.find("\nCarrier            Others\n"), std::string::npos) << settings.out;

        setenv("TORVANE_VIRTUAL_UNIT", image_.c_str(), 1);
        const ProgramRun list = cli("list");
        const ProgramRun listJson = cli("list --json");
        unsetenv("TORVANE_VIRTUAL_UNIT");
        ASSERT_EQ(listJson.exitCode, 0) << listJson.err;
        const json units = json::parse(listJson.out, nullptr, false)["units"];
        ASSERT_TRUE(units.is_array() && units.size() == 1) << listJson.out;
        EXPECT_EQ(units[0]["boardName"], h.shown);
        EXPECT_NE(list.out.find("  board " + h.shown + "  "), std::string::npos) << list.out;
        for (const std::string *out :
             {&info.out, &infoJson.out, &settings.out, &settingsJson.out, &list.out, &listJson.out}) {
            EXPECT_TRUE(isClean(*out));
        }
    }
}

// A package's client and province names are shown by the same rule in inspect, as text and as JSON.
TEST_F(CliOutputTest, PackageTextsAreShownEscapedAlikeInTextAndJson) {
    for (const Hostile &h : kHostile) {
        SCOPED_TRACE(h.label);
        PackageWriter writer = CliPackage_make(("TQA " + h.gbk).c_str(), kDate);
        std::vector<ProvinceRegionInput> regions{{h.gbk, std::vector<uint8_t>(24, 1)}, {"\xc9\xcf\xba\xa3", {}}};
        ASSERT_TRUE(
            PackageWriter_buildProvinceSection(kDate, regions, &writer.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes));
        const std::string package = writePackage(writer, "hostile.dkv");
        const ProgramRun text = cli("inspect '" + package + "'");
        const ProgramRun asJson = cli("inspect --json '" + package + "'");
        ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
        const json facts = json::parse(asJson.out, nullptr, false);
        ASSERT_FALSE(facts.is_discarded()) << asJson.out;
        EXPECT_EQ(facts["client"], "TQA " + h.shown);
        ASSERT_EQ(facts["provinces"].size(), 2u);
        EXPECT_EQ(facts["provinces"][0]["name"], h.shown);
        EXPECT_EQ(facts["provinces"][1]["name"], "上海");
        EXPECT_NE(text.out.find("\nClient          TQA " + h.shown + "\n"), std::string::npos) << text.out;
        // The province's row: its number (- for a name the national table lacks), its name, its Latin name
        // when it has one, its records.
        const size_t records = text.out.find("  2 records\n");
        ASSERT_NE(records, std::string::npos) << text.out;
        const std::string row = text.out.substr(text.out.rfind('\n', records) + 1,
                                                records - text.out.rfind('\n', records) - 1);
        EXPECT_TRUE(row == "   -  " + h.shown || row.starts_with("   0  " + h.shown + " (")) << row;
        EXPECT_TRUE(isClean(text.out));
        EXPECT_TRUE(isClean(asJson.out));
    }
}

// Texts of the system are UTF-8: a unit image whose name holds a newline, U+202E and a byte that is not UTF-8
// is listed, updated and refused with the name escaped.
TEST_F(CliOutputTest, FileNamesAreShownEscaped) {
    const std::string name = "unit-\xe2\x80\xae-\n-\xff.img";
    const std::string shownName = "unit-\\u202e-\\x0a-\\xff.img";
    const std::string path = (folder_ / name).string();
    makeUnit(path, "K27A", "TQA bench", "internet");
    setenv("TORVANE_VIRTUAL_UNIT", path.c_str(), 1);
    const ProgramRun list = cli("list");
    const ProgramRun listJson = cli("list --json");
    const std::string package = writePackage(CliPackage_make("TQA bench", kDate), "bench" + name + ".dkv");
    // Standard error is no terminal here: each unit prints a line per step, headed by its image file.
    const ProgramRun updated = cli("update --all '" + package + "'");
    unsetenv("TORVANE_VIRTUAL_UNIT");
    ASSERT_EQ(listJson.exitCode, 0) << listJson.err;
    EXPECT_EQ(json::parse(listJson.out)["units"][0]["path"], (folder_ / shownName).string());
    EXPECT_NE(list.out.find(shownName + "  port "), std::string::npos) << list.out;
    EXPECT_EQ(updated.exitCode, 0) << updated.err;
    EXPECT_NE(updated.out.find(shownName + "  port "), std::string::npos) << updated.out;
    EXPECT_NE(updated.err.find(shownName + ": "), std::string::npos) << updated.err;
    const ProgramRun inspected = cli("inspect '" + package + "'");
    EXPECT_EQ(inspected.exitCode, 0) << inspected.err;
    EXPECT_NE(inspected.out.find("Package         " + (folder_ / ("bench" + shownName + ".dkv")).string() + "\n"),
              std::string::npos)
        << inspected.out;
    const ProgramRun notPackage = cli("inspect '" + path + "'");
    EXPECT_EQ(notPackage.exitCode, 1);
    EXPECT_NE(notPackage.err.find(shownName + " is not a database package"), std::string::npos) << notPackage.err;
    // A unit another program holds is refused in update --all's table with its name escaped.
    const int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    setenv("TORVANE_VIRTUAL_UNIT", path.c_str(), 1);
    const ProgramRun busy = cli("--no-progress update --all '" + package + "'");
    const ProgramRun busyInfo = cli("info");
    unsetenv("TORVANE_VIRTUAL_UNIT");
    close(held);
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.out.find("not opened: "), std::string::npos) << busy.out;
    EXPECT_NE(busy.out.find((folder_ / shownName).string() + " is in use"), std::string::npos) << busy.out;
    EXPECT_EQ(busyInfo.exitCode, 1);
    EXPECT_NE(busyInfo.err.find((folder_ / shownName).string() + " is in use"), std::string::npos) << busyInfo.err;
    // An image the simulated unit refuses (not whole 4 KiB sectors) is named escaped in the refusal.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "too short";
    const ProgramRun refused = cli("--unit-image '" + path + "' info");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(shownName), std::string::npos) << refused.err;
    for (const std::string *out : {&list.out, &listJson.out, &updated.out, &updated.err, &busy.out, &inspected.out,
                                   &notPackage.err, &refused.err}) {
        EXPECT_TRUE(isClean(*out));
    }
}

// What the version server sends is shown by the same rule: check-version prints the package address of the
// version file (GBK, as every text of the server) with what is no GBK character escaped, not replaced.
TEST_F(CliOutputTest, TheVersionFilesTextsAreShownEscaped) {
    TestHttpServer server;
    server.Add("/version.txt", "20300101\r\nhttp://127.0.0.1:9/\xff\xc2\x9b\x9b.dkv\r\n");
    const ProgramRun checked = cli("check-version --url '" + server.Url("/version.txt") + "'");
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_NE(checked.out.find("package URL: http://127.0.0.1:9/\\xff聸\\x9b.dkv\n"), std::string::npos) << checked.out;
    EXPECT_TRUE(isClean(checked.out));
}

// What the command line gives is echoed escaped too: a typed configure value and a manifest's keys and file
// names in dkvpack's messages.
TEST_F(CliOutputTest, TypedAndManifestTextsAreEchoedEscaped) {
    makeUnit(image_, "K27A", "TQA bench", "internet");
    const ProgramRun configured = cli("--unit-image '" + image_ + "' configure \"zone=$(printf '\\033[2J')\"");
    EXPECT_EQ(configured.exitCode, 2);
    EXPECT_EQ(configured.err, "torvane-cli: zone: '\\x1b[2J' is not a whole number from -12 to 13\n");

    const fs::path manifest = folder_ / "hostile.json";
    struct Case {
        std::string json;
        std::string message;
    };
    const Case cases[] = {
        {R"({"\u001b[2J": 1})", "dkvpack: manifest: unknown key \"\\x1b[2J\"\n"},
        {R"({"sections": {"gpsMain": {"file": "a\nb\u202e"}}})", "a\\x0ab\\u202e: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        std::ofstream(manifest) << c.json;
        const ProgramRun packed = ProgramRun_run(
            DKVPACK_PATH, "'" + manifest.string() + "' -o '" + (folder_ / "out.dkv").string() + "'", folder_);
        EXPECT_EQ(packed.exitCode, 1);
        EXPECT_NE(packed.err.find(c.message), std::string::npos) << packed.err;
        EXPECT_TRUE(isClean(packed.err));
    }
}

// Every command that prints its result on standard output fails with a message on standard error when the output
// cannot be written (a full disk), and ends quietly, as pipes end a program, when its reader went away.
TEST_F(CliOutputTest, OutputThatCannotBeWrittenIsNoSuccess) {
    makeUnit(image_, "K27A", "TQA bench", "internet");
    const std::string package = writePackage(CliPackage_make("TQA bench", kDate), "bench.dkv");
    const std::string info = (folder_ / "info.txt").string();
    struct Case {
        std::vector<std::string> arguments;
        bool listed;  // the unit is named by TORVANE_VIRTUAL_UNIT instead of --unit-image
    };
    const Case cases[] = {
        {{"list"}, true},
        {{"list", "--json"}, true},
        {{"--no-progress", "update", "--all", package}, true},
        {{"info"}, false},
        {{"info", "--json"}, false},
        {{"settings"}, false},
        {{"settings", "--json"}, false},
        {{"configure", "zone=3"}, false},
        {{"configure", "--json", "zone=4"}, false},
        {{"verify", package}, false},
        {{"--no-progress", "update", package}, false},
        {{"write-info", info}, false},
        {{"inspect", package}, false},
        {{"inspect", "--json", package}, false},
        {{"--help"}, false},
        {{"--version"}, false},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &argument : c.arguments) {
            shown += argument + " ";
        }
        SCOPED_TRACE(shown);
        std::vector<std::string> arguments = c.arguments;
        if (c.listed) {
            setenv("TORVANE_VIRTUAL_UNIT", image_.c_str(), 1);
        } else {
            arguments.insert(arguments.begin(), {"--unit-image", image_});
        }
        fs::remove(info);
        const Ended full = run(TORVANE_CLI_PATH, arguments, Stdout::DevFull);
        EXPECT_FALSE(full.signalled);
        EXPECT_EQ(full.code, 1) << full.err;
        EXPECT_EQ(ProgramRun_lastLine(full.err), "torvane-cli: cannot write standard output: No space left on device");
        fs::remove(info);
        const Ended pipe = run(TORVANE_CLI_PATH, arguments, Stdout::ClosedPipe);
        EXPECT_TRUE(pipe.signalled && pipe.code == SIGPIPE) << "ended with " << pipe.code;
        EXPECT_EQ(pipe.err.find("standard output"), std::string::npos) << "a pipe closed early ends it quietly";
        unsetenv("TORVANE_VIRTUAL_UNIT");
    }
    // A closed standard output: the package file inspect opens takes descriptor 1, read-only, so every write
    // into it fails.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"inspect", package}, {"inspect", "--json", package}, {"--version"}}) {
        const Ended closed = run(TORVANE_CLI_PATH, arguments, Stdout::Closed);
        EXPECT_EQ(closed.code, 1) << arguments[0];
        EXPECT_EQ(ProgramRun_lastLine(closed.err), "torvane-cli: cannot write standard output: Bad file descriptor");
    }
    for (const char *option : {"--help", "--version"}) {
        const Ended full = run(DKVPACK_PATH, {option}, Stdout::DevFull);
        EXPECT_EQ(full.code, 1) << option;
        EXPECT_EQ(ProgramRun_lastLine(full.err), "dkvpack: cannot write standard output: No space left on device");
        const Ended pipe = run(DKVPACK_PATH, {option}, Stdout::ClosedPipe);
        EXPECT_TRUE(pipe.signalled && pipe.code == SIGPIPE) << option;
    }
}

// A reader that goes away never cuts an update short: with standard output and error in a pipe nobody reads,
// the unit is updated whole (the same image as an update nobody watched), and only then does the program end as
// pipes end it. A failed command keeps its own exit code and message.
TEST_F(CliOutputTest, AClosedPipeNeverCutsAnUpdateShort) {
    const std::string package = writePackage(CliPackage_make("TQA bench", kDate), "bench.dkv");
    const std::string reference = (folder_ / "reference.img").string();
    makeUnit(image_, "K27A", "TQA bench", "internet");
    makeUnit(reference, "K27A", "TQA bench", "internet");
    const Ended differs = run(TORVANE_CLI_PATH, {"--unit-image", image_, "verify", package}, Stdout::ClosedPipe);
    EXPECT_FALSE(differs.signalled);
    EXPECT_EQ(differs.code, 1);
    EXPECT_NE(ProgramRun_lastLine(differs.err).find("Verify failed: "), std::string::npos) << differs.err;

    const ProgramRun watched = cli("--unit-image '" + reference + "' update '" + package + "'");
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    const Ended unwatched = run(TORVANE_CLI_PATH, {"--unit-image", image_, "update", package},
                                Stdout::ClosedPipeWithStderr);
    EXPECT_TRUE(unwatched.signalled && unwatched.code == SIGPIPE) << "ended with " << unwatched.code;
    EXPECT_TRUE(ProgramRun_readText(image_) == ProgramRun_readText(reference)) << "the update was cut short";
}

}  // namespace
