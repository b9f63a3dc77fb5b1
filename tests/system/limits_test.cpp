// The limits the tool enforces, each at its edge and one past it: the version file's size, the unit
// image's length, the simulated unit's boot version and the log file's rotation size.
#include "online/VersionCheck.h"
#include "platform/LogFile.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class LimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("limits");
        ASSERT_FALSE(folder_.empty());
        setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        fs::remove_all(folder_);
    }
    ProgramRun cli(const std::string &arguments) { return ProgramRun_run(TORVANE_CLI_PATH, arguments, folder_); }

    fs::path folder_;
};

// A version file of 8 KiB is read; one byte more is no version file.
TEST_F(LimitsTest, VersionFileSize) {
    TestHttpServer server;
    const std::string record = "20240601\r\nhttp://files.example/new.zip\r\n";
    struct Case {
        size_t size;
        int exitCode;
        std::string lastLine;  // of standard output; for a refusal, the status line on standard error
    };
    const Case cases[] = {
        {kVersionFileSizeLimit, 0, "package URL: http://files.example/new.zip"},
        {kVersionFileSizeLimit + 1, 1, "Access database failed,please updated by local file!"},
    };
    ASSERT_EQ(kVersionFileSizeLimit, 8192u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = "/v" + std::to_string(c.size) + ".txt";
        server.Add(path, record + std::string(c.size - record.size(), '\n'));
        const ProgramRun run = cli("check-version --url '" + server.Url(path) + "'");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(ProgramRun_lastLine(run.out), c.lastLine) << run.err;
        } else {
            // The refused download's result follows the status line.
            EXPECT_NE(run.err.find(c.lastLine + "\nDownload result "), std::string::npos) << run.err;
        }
    }
}

// A unit image holds whole 4 KiB sectors from 1 MiB to 64 MiB; any other length is refused untouched.
TEST_F(LimitsTest, UnitImageLength) {
    const uint64_t mib = 1024 * 1024;
    struct Case {
        uint64_t length;
        bool taken;
    };
    const Case cases[] = {
        {mib, true}, {mib - 4096, false}, {64 * mib, true}, {64 * mib + 4096, false}, {mib + 4096 + 1, false},
    };
    const std::string image = (folder_ / "unit.img").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        fs::remove(image);
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, c.length);  // sparse: reads as zeros, no unit record in it
        const ProgramRun run = cli("--unit-image '" + image + "' info --json");
        EXPECT_EQ(run.exitCode, c.taken ? 0 : 1) << run.err;
        if (c.taken) {
            EXPECT_NE(run.out.find("\"flashSize\": " + std::to_string(c.length)), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(ProgramRun_lastLine(run.err),
                      "torvane-cli: the unit image " + image + " is " + std::to_string(c.length) +
                          " bytes long; an image holds whole 4 KiB sectors, from 1 MiB to 64 MiB");
        }
        EXPECT_EQ(fs::file_size(image), c.length);
    }
}

// --boot-version takes 0..65535.
TEST_F(LimitsTest, BootVersionRange) {
    const std::string image = (folder_ / "unit.img").string();
    ASSERT_EQ(cli("make-unit '" + image + "'").exitCode, 0);
    for (const char *version : {"0", "65535"}) {
        const ProgramRun run = cli("--unit-image '" + image + "' --boot-version " + version + " info --json");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("\"bootVersion\": " + std::string(version) + ","), std::string::npos) << run.out;
    }
    const std::string before = ProgramRun_readText(image);
    for (const char *version : {"65536", "-1"}) {
        const ProgramRun run = cli("--unit-image '" + image + "' --boot-version " + version + " info --json");
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(version), std::string::npos) << run.err;
        EXPECT_TRUE(ProgramRun_readText(image) == before);
    }
}

// A file filled exactly to the rotate size is kept; the next byte rotates it. A record larger than the
// rotate size still goes into a file of its own.
TEST_F(LimitsTest, LogRotationSize) {
    LogFile *file = LogFile_open(folder_.string(), 30, 3, nullptr);
    ASSERT_NE(file, nullptr);
    for (const char *record : {"first---1", "second--2", "third---3"}) {  // 10 bytes each with the line end
        ASSERT_TRUE(LogFile_append(file, record));
    }
    EXPECT_EQ(fs::file_size(folder_ / "torvane.log"), 30u);
    EXPECT_FALSE(fs::exists(folder_ / "torvane.log.1"));
    ASSERT_TRUE(LogFile_append(file, ""));  // one byte more
    EXPECT_EQ(ProgramRun_fileLines(folder_ / "torvane.log.1"),
              (std::vector<std::string>{"first---1", "second--2", "third---3"}));
    EXPECT_EQ(ProgramRun_fileLines(folder_ / "torvane.log"), std::vector<std::string>{""});
    const std::string large(40, 'L');
    ASSERT_TRUE(LogFile_append(file, large.c_str()));
    EXPECT_EQ(ProgramRun_fileLines(folder_ / "torvane.log"), std::vector<std::string>{large});
    EXPECT_EQ(ProgramRun_fileLines(folder_ / "torvane.log.1"), std::vector<std::string>{""});
    LogFile_close(file);

    // Nine rotated files may be kept, ten may not.
    std::string error;
    LogFile *nine = LogFile_open((folder_ / "nine").string(), 10, 9, &error);
    EXPECT_NE(nine, nullptr) << error;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(LogFile_append(nine, ("record-" + std::to_string(i % 10)).c_str()));
    }
    LogFile_close(nine);
    EXPECT_TRUE(fs::exists(folder_ / "nine" / "torvane.log.9"));
    EXPECT_FALSE(fs::exists(folder_ / "nine" / "torvane.log.10"));
    EXPECT_EQ(LogFile_open((folder_ / "ten").string(), 10, 10, &error), nullptr);
    EXPECT_EQ(error, "the number of kept log files must be 0..9");
}

}  // namespace
