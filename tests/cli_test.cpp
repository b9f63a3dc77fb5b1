// The built torvane-cli against a simulated unit image: update's exit codes and last lines, the image
// file the commands leave.
#include "package/Bytes.h"
#include "package/PackageWriter.h"
#include "support/ProgramRun.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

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
        // The tool's temporary files go to its folder in this cache folder.
        setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        unsetenv("TORVANE_PASSWORD");
        fs::remove_all(folder_);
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
        zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        EXPECT_NE(zip, nullptr);
        zip_fileinfo info{};
        EXPECT_EQ(zipOpenNewFileInZip64(zip, memberName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 1),
                  ZIP_OK);
        EXPECT_EQ(zipWriteInFileInZip(zip, member.data(), unsigned(member.size())), ZIP_OK);
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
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
    EXPECT_EQ(ProgramRun_lastLine(updated.out), "Update Successfully!");
    EXPECT_NE(updated.err.find("updating"), std::string::npos) << "progress goes to standard error";
    EXPECT_EQ(fs::file_size(image_), 8u * 1024 * 1024) << "a missing image starts as an 8 MiB unit";

    const ProgramRun otherBrand = cli("update '" + writePackage(packageFor("TQB cli"), "other.dkv") + "'");
    EXPECT_EQ(otherBrand.exitCode, 1);
    EXPECT_EQ(ProgramRun_lastLine(otherBrand.err), "Open update file failed!");
    EXPECT_EQ(ProgramRun_lastLine(otherBrand.out).find("Update Successfully!"), std::string::npos);

    PackageWriter silent = packageFor("TQA cli");
    silent.sections[PACKAGE_SLOT_VOICE_STD0].bytes.clear();
    const ProgramRun noVoice = cli("update '" + writePackage(silent, "silent.dkv") + "'");
    EXPECT_EQ(noVoice.exitCode, 1);
    EXPECT_EQ(ProgramRun_lastLine(noVoice.err), "Error!No sound found!  2");

    const ProgramRun tooMany = cli("update '" + (folder_ / "good.dkv").string() +
                                   "' --provinces 0,1,2,3,4,5,6,7,8,9,10,11,12");
    EXPECT_EQ(tooMany.exitCode, 1);
}

// download fetches into a new file beside the target and puts it in the target's place only when the
// download completed: a missing file or an unreachable server leaves the target as it was.
TEST_F(CliTest, DownloadReplacesTheTargetOnlyOnSuccess) {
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
    EXPECT_NE(fromUrl.err.find("Updated percent100.00%"), std::string::npos) << fromUrl.err;
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});

    const ProgramRun missing = cli("update --url '" + server.Url("/pkg/gone.zip") + "'");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(ProgramRun_lastLine(missing.err), "Error! Please update by local file!");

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

// An image of a length no unit has, such as one an older tool left cut short, is refused as it stands.
TEST_F(CliTest, AnImageOfAnotherLengthIsRefusedAndLeftAsItIs) {
    {
        std::ofstream out(image_, std::ios::binary);
        out << std::string(2300000, '\x5A');
    }
    const std::string refusal = "torvane-cli: the unit image " + image_ +
                                " is 2300000 bytes long; an image holds whole 4 KiB sectors, from 1 MiB to 64 MiB";
    for (const std::string &command : {std::string("info --json"),
                                       "update '" + writePackage(packageFor("TQA cli"), "good.dkv") + "'"}) {
        const ProgramRun run = cli(command);
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_EQ(ProgramRun_lastLine(run.err), refusal) << command;
        EXPECT_EQ(fs::file_size(image_), 2300000u) << command;
    }
}

}  // namespace
