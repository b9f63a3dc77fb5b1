// The built torvane-cli against a simulated unit image: update's exit codes and last lines, the image
// file the commands leave, usage errors, the log file and the progress display.
#include "base/Bytes.h"
#include "package/PackageWriter.h"
#include "sim/SimUnit.h"
#include "tests/support/CliPackage.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/ZipFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDate = 1795132800u;  // 2026-11-20

// A package for this build with a single program entry, so a blank unit of any board takes it.
PackageWriter packageFor(const char *client) {
    return CliPackage_make(client, kDate);
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("cli");
        ASSERT_FALSE(folder_.empty());
        image_ = (folder_ / "unit.img").string();
        // The tool's temporary files go to its folder in this cache folder.
        setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        // The log goes to a folder beside this test's folder, never to the home folder of whoever runs the
        // tests.
        state_ = folder_.string() + "_state";
        fs::remove_all(state_);
        setenv("XDG_STATE_HOME", state_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        unsetenv("TORVANE_PASSWORD");
        fs::remove_all(folder_);
        fs::remove_all(state_);
    }

    // The bytes of a package file for writer.
    std::string packageBytes(const PackageWriter &writer) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(PackageWriter_build(&writer, &bytes));
        return std::string(bytes.begin(), bytes.end());
    }

    // A zip archive holding member under memberName.
    std::string zipOf(const std::string &member, const char *memberName) {
        const std::string path = (folder_ / "archive.zip").string();
        EXPECT_TRUE(ZipFile_writeOne(path, memberName, member.data(), member.size()));
        const std::string bytes = ProgramRun_readText(path);
        fs::remove(path);
        return bytes;
    }

    // The files in folder_, apart from the unit image and the captured outputs.
    std::vector<std::string> strayFiles() {
        std::vector<std::string> names;
        for (const auto &entry : fs::recursive_directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_directory() && name != "unit.img" && name != "stdout.txt" && name != "stderr.txt") {
                names.push_back(name);
            }
        }
        return names;
    }

    std::string writePackage(const PackageWriter &writer, const std::string &name) {
        const std::string path = (folder_ / name).string();
        EXPECT_TRUE(PackageWriter_writeFile(&writer, path.c_str()));
        return path;
    }

    // Makes the unit image as a user makes one: with make-unit, a unit as it leaves the factory (no data).
    void makeUnit() {
        const ProgramRun made = ProgramRun_run(TORVANE_CLI_PATH, "make-unit '" + image_ + "'", folder_);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // Makes the unit image blank (8 MiB of erased flash, no records), for what only a blank unit shows.
    void makeBlankUnit() {
        std::string failure;
        ASSERT_TRUE(SimUnit_createImage(image_.c_str(), kSimDefaultFlashSize, &failure)) << failure;
    }

    // Runs torvane-cli over the unit image with arguments (already quoted where needed).
    ProgramRun cli(const std::string &arguments) {
        return ProgramRun_run(TORVANE_CLI_PATH, "--unit-image '" + image_ + "' " + arguments, folder_);
    }

    fs::path folder_;
    fs::path state_;
    std::string image_;
};

TEST_F(CliTest, UpdateReportsSuccessAndFailureByExitCodeAndLastLine) {
    makeUnit();
    const ProgramRun updated = cli("update '" + writePackage(packageFor("TQA cli"), "good.dkv") + "'");
    EXPECT_EQ(updated.exitCode, 0) << updated.err;
    EXPECT_EQ(ProgramRun_lastLine(updated.out), "Update Successfully!");
    EXPECT_NE(updated.err.find("updating"), std::string::npos) << "progress goes to standard error";

    const ProgramRun otherBrand = cli("update '" + writePackage(packageFor("TQB cli"), "other.dkv") + "'");
    EXPECT_EQ(otherBrand.exitCode, 1);
    EXPECT_EQ(ProgramRun_lastLine(otherBrand.err), "Open update file failed!");
    EXPECT_EQ(ProgramRun_lastLine(otherBrand.out).find("Update Successfully!"), std::string::npos);

    PackageWriter silent = packageFor("TQA cli");
    silent.sections[PACKAGE_SLOT_VOICE_STD0].bytes.clear();
    const ProgramRun noVoice = cli("update '" + writePackage(silent, "silent.dkv") + "'");
    EXPECT_EQ(noVoice.exitCode, 1);
    // The job's words, then what its code means, in the window's plain words.
    const std::vector<std::string> lines = ProgramRun_lines(noVoice.err);
    ASSERT_GE(lines.size(), 2u) << noVoice.err;
    EXPECT_EQ(lines[lines.size() - 2], "Error!No sound found!  2");
    EXPECT_EQ(lines.back(), "The package has no voice data for this unit: use the package made for this unit.");

    const ProgramRun tooMany = cli("update '" + (folder_ / "good.dkv").string() +
                                   "' --provinces 0,1,2,3,4,5,6,7,8,9,10,11,12");
    EXPECT_EQ(tooMany.exitCode, 2) << "a usage error";
}

// Started with its standard descriptors closed (as cron and daemon wrappers may), the tool writes nothing of
// its own into the files it opens: the unit is left exactly as by an update with a terminal. Its final words had
// no standard output to reach, which it reports as output that was not written (exit code 1).
TEST_F(CliTest, ClosedStandardDescriptorsNeverReachTheUnit) {
    makeUnit();
    const std::string package = writePackage(packageFor("TQA cli"), "good.dkv");
    const std::string closed = (folder_ / "closed.img").string();
    ASSERT_EQ(ProgramRun_run(TORVANE_CLI_PATH, "make-unit '" + closed + "'", folder_).exitCode, 0);
    const ProgramRun updated = cli("update '" + package + "'");
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    EXPECT_EQ(ProgramRun_withClosedStandardFds(TORVANE_CLI_PATH, {"--unit-image", closed, "update", package}), 1);
    EXPECT_TRUE(ProgramRun_readText(closed) == ProgramRun_readText(image_)) << "the image differs";
    EXPECT_EQ(ProgramRun_readText(closed).find("Updated"), std::string::npos) << "progress written into the unit";
}

// A mistyped --unit-image makes no unit: a missing image is a usage error with the hint to make one, and
// nothing is created. make-unit makes it, and the same command then runs on it.
TEST_F(CliTest, AMissingUnitImageIsRefusedWithTheHintToMakeOne) {
    const std::string typo = (folder_ / "typo\x1b[2J.img").string();
    for (const std::string &image : {image_, typo}) {
        const ProgramRun run = ProgramRun_run(TORVANE_CLI_PATH, "--unit-image \"$(printf '" + image + "')\" info",
                                              folder_);
        const std::string shown = (folder_ / "typo\\x1b[2J.img").string();
        const std::string named = image == typo ? shown : image_;
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "torvane-cli: --unit-image: no unit image " + named +
                               "; make one with: torvane-cli make-unit " + named + " (see torvane-cli --help)\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(state_)) << "no log is started";
    makeUnit();
    EXPECT_EQ(cli("info").exitCode, 0);
}

// download fetches into a new file beside the target and puts it in the target's place only when the
// download completed: a missing file or an unreachable server leaves the target as it was.
TEST_F(CliTest, DownloadReplacesTheTargetOnlyOnSuccess) {
    makeUnit();
    TestHttpServer server;
    server.Add("/file.bin", std::string(5000, 'n'));
    const fs::path target = folder_ / "target.bin";
    const std::string closedPort = "http://127.0.0.1:1/file.bin";
    struct Case {
        std::string url;
        int exitCode;
        std::string content;
    } cases[] = {
        {server.Url("/missing.bin"), 1, "keep"},
        {closedPort, 1, "keep"},
        {server.Url("/file.bin"), 0, std::string(5000, 'n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        std::ofstream(target, std::ios::binary) << "keep";
        const ProgramRun run = cli("download '" + c.url + "' '" + target.string() + "'");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(ProgramRun_readText(target), c.content);
        EXPECT_EQ(strayFiles(), std::vector<std::string>{"target.bin"});
    }
}

// The server password never stands on the command line: it comes from a file or the environment.
TEST_F(CliTest, DownloadTakesThePasswordOffTheCommandLine) {
    makeUnit();
    TestHttpServer server;
    TestResource locked;
    locked.body = std::make_shared<const std::string>("secret file");
    locked.basicUser = "driver";
    locked.basicPassword = "s3cret";
    server.Add("/locked", locked);
    const std::string target = (folder_ / "got.txt").string();
    const std::string passwordFile = (folder_ / "password").string();
    std::ofstream(passwordFile) << "s3cret\n";

    const std::string fetch = "download '" + server.Url("/locked") + "' '" + target + "' --user driver";
    const ProgramRun fromFile = cli(fetch + " --password-file '" + passwordFile + "'");
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(ProgramRun_readText(target), "secret file");

    fs::remove(target);
    setenv("TORVANE_PASSWORD", "s3cret", 1);
    const ProgramRun fromEnvironment = cli(fetch);
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    EXPECT_EQ(ProgramRun_readText(target), "secret file");

    EXPECT_NE(cli(fetch + " --password s3cret").exitCode, 0) << "no password option on the command line";
}

// update --url is the job's download branch: the archive is fetched, its database extracted and written,
// with the download statistics on standard error, and nothing stays in the tool's temporary folder;
// update --online takes the package that the version file names, at once for a blank unit.
TEST_F(CliTest, UpdateFromAUrlAndFromTheVersionCheck) {
    makeUnit();
    TestHttpServer server;
    server.Add("/pkg/data.zip", zipOf(packageBytes(packageFor("TQA cli")), "inner/db.dkv"));
    server.Add("/pkg/new.dkv", packageBytes(packageFor("TQA cli")));
    server.Add("/version.txt", "20300101\n" + server.Url("/pkg/new.dkv") + "\n");
    server.Add("/stale.txt", "20000101\n" + server.Url("/pkg/new.dkv") + "\n");

    // A blank unit carries no gps date (its date word is erased flash), so any server version is newer.
    const ProgramRun blank = cli("update --online --version-url '" + server.Url("/stale.txt") + "'");
    EXPECT_EQ(blank.exitCode, 0) << blank.err;
    EXPECT_EQ(ProgramRun_lastLine(blank.out), "Update Successfully!") << blank.err;

    const ProgramRun fromUrl = cli("update --url '" + server.Url("/pkg/data.zip") + "'");
    EXPECT_EQ(fromUrl.exitCode, 0) << fromUrl.err;
    EXPECT_EQ(ProgramRun_lastLine(fromUrl.out), "Update Successfully!");
    EXPECT_NE(fromUrl.err.find("Decompressing database"), std::string::npos);
    EXPECT_NE(fromUrl.err.find(" downloading\n"), std::string::npos) << fromUrl.err;
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});

    // A failed download: the job's words, and below them what failed.
    const ProgramRun missing = cli("update --url '" + server.Url("/pkg/gone.zip") + "'");
    EXPECT_EQ(missing.exitCode, 1);
    const std::string ending =
        "Error! Please update by local file!\ntorvane-cli: download failed: the server 127.0.0.1:" +
        std::to_string(server.Port()) + " answered HTTP status 404\n";
    ASSERT_GE(missing.err.size(), ending.size()) << missing.err;
    EXPECT_EQ(missing.err.substr(missing.err.size() - ending.size()), ending) << missing.err;

    const ProgramRun online = cli("update --online --version-url '" + server.Url("/version.txt") + "'");
    EXPECT_EQ(online.exitCode, 0) << online.err;
    EXPECT_EQ(ProgramRun_lastLine(online.out), "Update Successfully!");
    EXPECT_EQ(server.Requests().back().target, "/pkg/new.dkv");

    // The unit's gps data (20261120) is newer than the server's: left alone unless asked for.
    const size_t requests = server.Requests().size();
    const ProgramRun stale = cli("update --online --version-url '" + server.Url("/stale.txt") + "'");
    EXPECT_EQ(stale.exitCode, 0) << stale.err;
    EXPECT_NE(stale.err.find("Already the newest version,Updated or Not?"), std::string::npos);
    EXPECT_EQ(server.Requests().size(), requests + 1) << "only the version file was fetched";
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

// A build whose brand has no version server: check-version and update --online say so alike, exit 1, and
// take a version file from --version-url.
TEST_F(CliTest, WithoutAVersionFileTheVersionUrlIsAskedFor) {
    makeUnit();
    TestHttpServer server;
    server.Add("/version.txt", "20300101\n" + server.Url("/pkg/new.dkv") + "\n");
    const std::string asked = "torvane-cli: this build has no version file; give --version-url";
    for (const std::string &command : {std::string("check-version"), std::string("update --online")}) {
        SCOPED_TRACE(command);
        const ProgramRun run = cli(command);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(ProgramRun_lastLine(run.err), asked);
        EXPECT_EQ(run.out, "");
    }
    const ProgramRun given = cli("check-version --version-url '" + server.Url("/version.txt") + "'");
    EXPECT_EQ(given.exitCode, 0) << given.err;
    EXPECT_EQ(given.out, "internet version: 20300101\npackage URL: " + server.Url("/pkg/new.dkv") + "\n");
}

// write-info and dump-server leave a file that is there alone unless given --force; "-" is standard output,
// and "Write Ok!" then goes to standard error.
TEST_F(CliTest, ServiceFilesOverwriteOnlyWithForceAndDashIsStandardOutput) {
    makeUnit();
    // A program with a server data area of 8 KiB.
    ASSERT_EQ(cli("update '" + writePackage(packageFor("TQA cli"), "good.dkv") + "'").exitCode, 0);
    for (const std::string command : {"write-info", "dump-server"}) {
        SCOPED_TRACE(command);
        const std::string file = (folder_ / (command + ".out")).string();
        std::ofstream(file) << "the user's own";
        const ProgramRun refused = cli(command + " '" + file + "'");
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err, "torvane-cli: PATH: " + file +
                                   " exists; give --force to overwrite it (see torvane-cli "
                                   "--help)\n");
        EXPECT_EQ(ProgramRun_readText(file), "the user's own");
        const ProgramRun forced = cli(command + " '" + file + "' --force");
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_EQ(forced.out, "Write Ok!\n");
        const std::string written = ProgramRun_readText(file);
        if (command == "write-info") {
            EXPECT_NE(written.find("boot:1046\n"), std::string::npos) << written;
            EXPECT_NE(written.find("broad name:K27A\n"), std::string::npos) << written;
        } else {
            EXPECT_EQ(written.size(), 0x2000u) << "the program's server data area, whole";
        }
        const ProgramRun dash = cli(command + " -");
        EXPECT_EQ(dash.exitCode, 0) << dash.err;
        EXPECT_TRUE(dash.out == written) << "standard output holds the file";
        EXPECT_EQ(ProgramRun_lastLine(dash.err), "Write Ok!");
        EXPECT_FALSE(fs::exists(folder_ / "-"));
        const ProgramRun full = ProgramRun_run("sh",
                                               "-c \"exec '" + std::string(TORVANE_CLI_PATH) + "' --unit-image '" +
                                                   image_ + "' " + command + " - >/dev/full\"",
                                               folder_);
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_NE(full.err.find("Write Error!\n"), std::string::npos) << full.err;
        EXPECT_EQ(ProgramRun_lastLine(full.err), "torvane-cli: cannot write standard output: No space left on device");
    }
    std::vector<std::string> left = strayFiles();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dump-server.out", "good.dkv", "write-info.out"}))
        << "nothing is left in the temporary folder";
}

size_t lineCount(const std::string &text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// Every bad command line: exit 2, one line on standard error that names the problem, nothing on standard
// output, and nothing changed (the unit image as it was, no log started).
TEST_F(CliTest, UsageErrorsGiveOneLineAndExitTwo) {
    const std::string good = writePackage(packageFor("TQA cli"), "good.dkv");
    fs::create_directories(folder_ / "dir");
    const std::string dir = (folder_ / "dir").string();
    makeUnit();
    fs::remove_all(state_);
    const std::string before = ProgramRun_readText(image_);
    const std::string unit = "--unit-image '" + image_ + "' ";
    struct Case {
        std::string arguments;
        std::string named;  // what the line names
    };
    const Case cases[] = {
        {unit + "update '" + (folder_ / "missing.dkv").string() + "'", "missing.dkv"},
        {unit + "update '" + dir + "'", "dir"},
        {unit + "update '" + good + "' --provinces 34", "34"},
        {unit + "update '" + good + "' --provinces 1,x", "x"},
        {unit + "update '" + good + "' --provinces 3,3", "--provinces"},
        {unit + "update '" + good + "' --provinces 0,1,2,3,4,5,6,7,8,9,10,11,12", "--provinces"},
        {unit + "update '" + good + "' --national --provinces 1", "--national"},
        {unit + "update", "PACKAGE"},
        {unit + "--frobnicate info", "--frobnicate"},
        {unit + "frobnicate", "frobnicate"},
        {unit, "subcommand"},
        {unit + "inspect '" + dir + "'", "dir"},
        {unit + "write-info '" + dir + "'", "folder"},
        {unit + "dump-server '" + (folder_ / "no" / "such" / "server.bin").string() + "'", "no such folder"},
        {"--unit-image '" + dir + "' info", "folder"},
        {unit + "--boot-version many info", "many"},
        {unit + "--boot-version -5 info", "-5"},
        {"--boot-version 1046 info", "--unit-image"},
        {unit + "download http://127.0.0.1:9/x '" + dir + "'", "folder"},
        {unit + "download http://127.0.0.1:9/x '" + (folder_ / "t").string() + "' --max-rate -1", "-1"},
        {unit + "download http://127.0.0.1:9/x '" + (folder_ / "t").string() + "' --resume -3", "-3"},
        {unit + "check-version --brand NOPE", "NOPE"},
        {unit + "info --json extra", "extra"},
        {unit + "download ftp://127.0.0.1:9/x '" + (folder_ / "t").string() + "'", "ftp://127.0.0.1:9/x"},
        {unit + "download http://127.0.0.1:9/x '" + (folder_ / "t").string() + "' --user u --password-file '" +
             (folder_ / "no-password").string() + "'",
         "no-password"},
        {unit + "download http://127.0.0.1:9/x '" + (folder_ / "t").string() + "' --proxy 'proxy host'", "proxy host"},
        {unit + "download http://127.0.0.1:9/x '" + (folder_ / "t").string() + "' --proxy proxy:99999", "proxy:99999"},
        {unit + "update --url 'ftp://127.0.0.1:9/p.dkv'", "ftp://127.0.0.1:9/p.dkv"},
        {unit + "update --online --version-url 'http://127.0.0.1:bad/v.txt'", "http://127.0.0.1:bad/v.txt"},
        {unit + "update --version-url http://127.0.0.1:9/v.txt '" + good + "'", "--online"},
        {unit + "update --url http://127.0.0.1:9/p.dkv --online", "--online"},
        {unit + "check-version --url 'ftp://127.0.0.1:9/v.txt'", "ftp://127.0.0.1:9/v.txt"},
        {unit + "settings extra", "extra"},
        {unit + "configure", "KEY=VALUE"},
        {unit + "configure volume=3", "volume"},
        {unit + "configure zone=99", "zone"},
        {unit + "configure carrier=Others --password-file '" + dir + "'", "dir"},
        // What the user typed is named escaped: it can neither clear the screen nor start a second line.
        {unit + "download 'http://a\x1b[2Jb/x' '" + (folder_ / "t").string() + "'", "http://a\\x1b[2Jb/x"},
        {unit + "'frob\nnicate'", "frob\\x0anicate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = ProgramRun_run(TORVANE_CLI_PATH, c.arguments, folder_);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("torvane-cli: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(ProgramRun_readText(image_) == before);
        EXPECT_FALSE(fs::exists(state_)) << "no log is started for a bad command line";
        EXPECT_FALSE(fs::exists(folder_ / "t"));
    }
}

TEST_F(CliTest, VersionAndHelp) {
    const ProgramRun version = ProgramRun_run(TORVANE_CLI_PATH, "--version", folder_);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "torvane-cli " + std::string(TORVANE_VERSION) + "\n");
    const ProgramRun help = ProgramRun_run(TORVANE_CLI_PATH, "--help", folder_);
    EXPECT_EQ(help.exitCode, 0);
    for (const char *part :
         {"Exit codes:", "  0  ", "  1  ", "  2  usage error", "--no-progress", "--verbose", "torvane.log", "update"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
}

// Device records go to the private log file; on standard error only with -v. The last lines stay.
TEST_F(CliTest, LogRecordsGoToTheLogFileAndWithVerboseToStandardError) {
    makeUnit();
    const std::string package = writePackage(packageFor("TQA cli"), "good.dkv");
    const std::string record = "[INFO]: write gps data[0x";
    const ProgramRun quiet = cli("update '" + package + "'");
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(ProgramRun_lastLine(quiet.out), "Update Successfully!");
    EXPECT_EQ(quiet.err.find("[INFO]"), std::string::npos) << quiet.err;
    const fs::path log = state_ / "torvane" / "torvane.log";
    EXPECT_NE(ProgramRun_readText(log).find(record), std::string::npos);
    EXPECT_EQ(fs::status(state_ / "torvane").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const ProgramRun verbose = cli("-v update '" + package + "'");
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_NE(verbose.err.find(record), std::string::npos);
    EXPECT_EQ(ProgramRun_lastLine(verbose.out), "Update Successfully!");
    const ProgramRun failed = cli("--verbose update '" + writePackage(packageFor("TQB cli"), "other.dkv") + "'");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(ProgramRun_lastLine(failed.err), "Open update file failed!");
}

// On a pipe the progress is one timestamped line per step of the job, each area of the write named, with at most
// a progress line now and then (one every few seconds), never a line per percent; --no-progress leaves only the
// final message.
TEST_F(CliTest, ProgressOnAPipeIsOneTimestampedLinePerStep) {
    makeUnit();
    const std::string package = writePackage(packageFor("TQA cli"), "good.dkv");
    const ProgramRun shown = cli("update '" + package + "'");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const std::regex stepLine("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ([a-z ]+)");
    const std::regex progressLine("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [ 0-9]{3}% .*");
    std::vector<std::string> steps;
    for (const std::string &line : ProgramRun_lines(shown.err)) {
        std::smatch step;
        if (std::regex_match(line, step, stepLine)) {
            steps.push_back(step[1]);
        } else {
            EXPECT_TRUE(std::regex_match(line, progressLine)) << line;
        }
        EXPECT_EQ(line.find("Updated"), std::string::npos) << line;
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"updating", "write voice data", "write radar mute data",
                                               "write gps data", "write program data", "write boot data"}))
        << shown.err;
    EXPECT_EQ(shown.err.find('\r'), std::string::npos) << "no redraws on a pipe";

    const ProgramRun quiet = cli("--no-progress update '" + package + "'");
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "Update Successfully!\n");
}

// On a terminal (script(1) gives the command one) the progress is one line redrawn in place and ended
// before the final message.
TEST_F(CliTest, ProgressOnATerminalIsOneLiveLine) {
    makeUnit();
    if (std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    const std::string package = writePackage(packageFor("TQA cli"), "good.dkv");
    const std::string command = "'" + std::string(TORVANE_CLI_PATH) + "' --unit-image '" + image_ + "' update '" +
                                package + "'";
    const ProgramRun run = ProgramRun_run("script", "-qec \"" + command + "\" /dev/null", folder_);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const size_t final = run.out.find("Update Successfully!");
    ASSERT_NE(final, std::string::npos) << run.out;
    const std::string progress = run.out.substr(0, final);
    EXPECT_GT(std::count(progress.begin(), progress.end(), '\r'), 1) << "the line is redrawn";
    EXPECT_NE(progress.find("\x1b[K"), std::string::npos);
    EXPECT_NE(progress.find("] 100% "), std::string::npos) << progress;
    // The terminal turns each line end into CR LF: the live line ends once, right before the message.
    EXPECT_EQ(lineCount(progress), 1u) << progress;
    EXPECT_EQ(progress.substr(progress.size() - 2), "\r\n");
}

// An image of a length no unit has, such as one an older tool left cut short, is refused as it stands.
TEST_F(CliTest, AnImageOfAnotherLengthIsRefusedAndLeftAsItIs) {
    {
        std::ofstream out(image_, std::ios::binary);
        out << std::string(2300000, '\x5A');
    }
    const std::string refusal = "torvane-cli: the unit image " + image_ +
                                " is 2300000 bytes long; an image holds whole 4 KiB sectors, from 1 MiB to 64 MiB";
    for (const std::string &command :
         {std::string("info --json"), "update '" + writePackage(packageFor("TQA cli"), "good.dkv") + "'"}) {
        const ProgramRun run = cli(command);
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_EQ(ProgramRun_lastLine(run.err), refusal) << command;
        EXPECT_EQ(fs::file_size(image_), 2300000u) << command;
    }
}

// A blank unit's date words are erased flash: no date at all, not a day in 2106.
TEST_F(CliTest, ABlankUnitShowsNoDataDates) {
    makeUnit();
    const ProgramRun json = cli("info --json");
    for (const char *key : {"gpsDate", "voiceDate", "radarMuteDate"}) {
        EXPECT_NE(json.out.find("\"" + std::string(key) + "\": null"), std::string::npos) << key << json.out;
    }
    const ProgramRun text = cli("info");
    for (const char *line : {"GPS data date      \n", "Voice data date    \n", "Radar mute date    \n"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
    }
    EXPECT_EQ(text.out.find("2106"), std::string::npos) << text.out;
    EXPECT_EQ(json.out.find("2106"), std::string::npos) << json.out;
}

}  // namespace

// One program drives a unit at a time. While a first torvane-cli holds the unit (its update waits for a
// download that stalls until the test lets it go on), every other torvane-cli on the same image is refused at
// once with exit 1, names the holder's PID and writes nothing; the first one's update ends as if it had been
// alone.
TEST_F(CliTest, ASecondProgramOnAUnitInUseIsRefusedAndWritesNothing) {
    makeUnit();
    const std::string package = packageBytes(packageFor("TQA cli"));
    TestHttpServer server;
    server.AddHeld("/slow.dkv", package, 1024);  // the package, held back after its first bytes
    const std::string local = writePackage(packageFor("TQA cli"), "local.dkv");

    const ProgramStarted first = ProgramRun_start(
        TORVANE_CLI_PATH, {"--unit-image", image_, "update", "--url", server.Url("/slow.dkv")}, folder_, "first");
    ASSERT_GT(first.pid, 0);
    // The first program asks for its package only once it has the unit open.
    server.WaitForRequest(std::chrono::seconds(60));
    ASSERT_FALSE(server.Requests().empty()) << ProgramRun_readText(first.err);
    const std::string before = ProgramRun_readText(image_);
    const std::string refusal = "torvane-cli: the unit image " + image_ + " is in use by another program (PID " +
                                std::to_string(first.pid) + ")";
    for (const std::string &command :
         {"update '" + local + "'", std::string("info --json"), "write-info '" + (folder_ / "info.txt").string() + "'",
          std::string("configure miles=on")}) {
        const ProgramRun second = cli(command);
        EXPECT_EQ(second.exitCode, 1) << command << ": " << second.err;
        EXPECT_EQ(ProgramRun_lastLine(second.err), refusal) << command;
        EXPECT_TRUE(ProgramRun_readText(image_) == before) << command << " changed the unit";
    }
    EXPECT_FALSE(fs::exists(folder_ / "info.txt"));

    server.ReleaseStalls();
    const ProgramRun firstRun = ProgramRun_finish(first);
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.err;
    EXPECT_EQ(ProgramRun_lastLine(firstRun.out), "Update Successfully!");
    // The same update into a unit nobody else touched leaves the same flash.
    const std::string alone = (folder_ / "alone.img").string();
    ASSERT_EQ(ProgramRun_run(TORVANE_CLI_PATH, "make-unit '" + alone + "'", folder_).exitCode, 0);
    const ProgramRun reference = ProgramRun_run(TORVANE_CLI_PATH, "--unit-image '" + alone + "' update '" + local + "'",
                                                folder_);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    EXPECT_TRUE(ProgramRun_readText(image_) == ProgramRun_readText(alone));

    // Once the first program has ended, the unit is free again.
    const ProgramRun after = cli("info --json");
    EXPECT_EQ(after.exitCode, 0) << after.err;
}

// Texts of a package and of a unit reach the terminal and the log with their control characters escaped: a
// forged line in a package's client text stays inside its own line everywhere, and configure takes no control
// character in a network text.
TEST_F(CliTest, ControlCharactersOfPackagesAndUnitsAreShownEscaped) {
    makeBlankUnit();
    const std::string forged = "TQA \x1b[2J\nBoot version       9999";
    const std::string shown = "TQA \\x1b[2J\\x0aBoot version       9999";
    const std::string package = writePackage(packageFor(forged.c_str()), "forged.dkv");
    const auto lineCount = [](const std::string &text, const std::string &start) {
        size_t count = 0;
        for (const std::string &line : ProgramRun_lines(text)) {
            count += line.rfind(start, 0) == 0 ? 1 : 0;
        }
        return count;
    };
    const ProgramRun inspected = ProgramRun_run(TORVANE_CLI_PATH, "inspect '" + package + "'", folder_);
    EXPECT_EQ(inspected.exitCode, 0) << inspected.err;
    EXPECT_NE(inspected.out.find("Client          " + shown + "\n"), std::string::npos) << inspected.out;
    const ProgramRun inspectedJson = ProgramRun_run(TORVANE_CLI_PATH, "inspect --json '" + package + "'", folder_);
    EXPECT_NE(inspectedJson.out.find("\"client\": \"TQA \\\\x1b[2J\\\\x0aBoot version       9999\""), std::string::npos)
        << inspectedJson.out;

    const ProgramRun updated = cli("update '" + package + "'");
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    const ProgramRun info = cli("info");
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Client             " + shown + "\n"), std::string::npos) << info.out;
    EXPECT_EQ(lineCount(info.out, "Boot version"), 1u) << info.out;
    const std::string log = ProgramRun_readText(fs::path(state_) / "torvane" / "torvane.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(lineCount(log, "Boot version"), 0u) << "no forged record";
    for (const std::string &text : {inspected.out, inspectedJson.out, info.out, log}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
    }

    const std::string before = ProgramRun_readText(image_);
    const ProgramRun configured = cli("configure \"server=$(printf 'a\\nPort  99')\"");
    EXPECT_EQ(configured.exitCode, 2);
    EXPECT_EQ(configured.err, "torvane-cli: server: control characters are not allowed\n");
    EXPECT_TRUE(ProgramRun_readText(image_) == before);
}

// A log that cannot be written neither stops nor fails an update: under a file-size limit a write past it fails
// (EFBIG) instead of ending torvane-cli by SIGXFSZ, and a log whose lock another program keeps costs records,
// never a wait.
TEST_F(CliTest, ALogThatCannotBeWrittenNeitherStopsNorFailsAnUpdate) {
    makeUnit();
    // The log is already past the limit, and cannot be rotated away: folders hold the rotated names.
    const fs::path logFolder = fs::path(state_) / "torvane";
    fs::create_directories(logFolder);
    fs::permissions(logFolder, fs::perms::owner_all);
    constexpr uint64_t kLimit = 16u << 20;
    {
        std::ofstream log(logFolder / "torvane.log", std::ios::binary);
        log << std::string(kLimit + 100, 'x');
    }
    fs::permissions(logFolder / "torvane.log", fs::perms::owner_read | fs::perms::owner_write);
    for (const char *name : {"torvane.log.1", "torvane.log.2", "torvane.log.3"}) {
        fs::create_directory(logFolder / name);
        std::ofstream(logFolder / name / "taken");
    }
    const std::string package = writePackage(packageFor("TQA cli"), "good.dkv");
    const ProgramRun updated = ProgramRun_run("sh",
                                              "-c 'ulimit -f " + std::to_string(kLimit / 512) +
                                                  "; exec \"$0\" \"$@\"' '" + TORVANE_CLI_PATH + "' --unit-image '" +
                                                  image_ + "' update '" + package + "'",
                                              folder_);
    EXPECT_EQ(updated.exitCode, 0) << updated.err;
    EXPECT_EQ(ProgramRun_lastLine(updated.out), "Update Successfully!");

    // The other program's own open of the log, holding its lock for as long as the update runs (a hang is
    // ended by timeout(1), exit 124).
    const int other = ::open((logFolder / "torvane.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const ProgramRun locked = ProgramRun_run(
        "timeout", "300 '" + std::string(TORVANE_CLI_PATH) + "' --unit-image '" + image_ + "' update '" + package + "'",
        folder_);
    ::close(other);
    EXPECT_EQ(locked.exitCode, 0) << locked.err;
    EXPECT_EQ(ProgramRun_lastLine(locked.out), "Update Successfully!");
    EXPECT_EQ(fs::file_size(logFolder / "torvane.log"), kLimit + 100);
}

// A password is never cut: a longer one than 1024 bytes is refused with its real length, and nothing is done.
TEST_F(CliTest, APasswordLongerThan1024BytesIsRefusedWithItsLength) {
    makeBlankUnit();
    const std::string blank = ProgramRun_readText(image_);
    struct Case {
        size_t length;
        const char *lineEnd;
    };
    for (const Case &c : {Case{1025, "\n"}, Case{1500, "\r\n"}, Case{5000, ""}}) {
        const fs::path file = folder_ / "password.txt";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.length, 'p') << c.lineEnd;
        const ProgramRun run = cli("configure carrier=Others --password-file '" + file.string() + "'");
        EXPECT_EQ(run.exitCode, 2) << c.length;
        EXPECT_EQ(ProgramRun_lastLine(run.err),
                  "torvane-cli: the password is " + std::to_string(c.length) + " bytes long; at most 1024 are taken");
        EXPECT_TRUE(ProgramRun_readText(image_) == blank) << "nothing was done to the unit";
    }
    // 1024 bytes are taken whole: the command goes on to the unit, here a blank one it then refuses.
    const fs::path file = folder_ / "password.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(1024, 'p') << "\n";
    const ProgramRun run = cli("configure carrier=Others --password-file '" + file.string() + "'");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(ProgramRun_lastLine(run.err), "Please start the machine to initialization parameter!!!!!") << run.err;
}
