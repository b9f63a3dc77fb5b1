// The log file: where it lives, how privately it is created, what it refuses to write through, how it
// rotates (also when another handle rotated it), and the log sink that feeds it.
#include "base/Log.h"
#include "platform/LogFile.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sets an environment variable (null: unsets it) for one scope.
class EnvironmentValue {
public:
    EnvironmentValue(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvironmentValue() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    const char *name_;
    bool had_;
    std::string old_;
};

unsigned modeOf(const fs::path &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = ScratchFolder_make("log");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(LogFileTest, FolderFollowsTheStateHomeThenHome) {
    struct Case {
        const char *state;
        const char *home;
        const char *expected;
    };
    const Case cases[] = {
        {"/s", "/h", "/s/torvane"},
        {nullptr, "/h", "/h/.local/state/torvane"},
        {"relative/state", "/h", "/h/.local/state/torvane"},  // only an absolute path counts
        {"", "/h", "/h/.local/state/torvane"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const Case &c : cases) {
        EnvironmentValue state("XDG_STATE_HOME", c.state);
        EnvironmentValue home("HOME", c.home);
        EXPECT_EQ(LogFile_folder(), c.expected) << (c.state ? c.state : "(unset)");
    }
}

TEST_F(LogFileTest, CreatesPrivateFoldersAndFile) {
    const mode_t oldMask = umask(0);  // the modes must not depend on a lenient umask
    const fs::path folder = root_ / "state" / "torvane";
    std::string error;
    LogFile *file = LogFile_open(folder.string(), kLogFileRotateSize, kLogFileKept, &error);
    umask(oldMask);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_TRUE(LogFile_append(file, "first"));
    EXPECT_EQ(LogFile_path(file), (folder / "torvane.log").string());
    LogFile_close(file);
    EXPECT_EQ(modeOf(root_ / "state"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "torvane.log"), 0600u);
    EXPECT_EQ(ProgramRun_fileLines(folder / "torvane.log"), std::vector<std::string>{"first"});
}

// Whatever stands in the log's place that is not the user's own plain file is left untouched.
TEST_F(LogFileTest, RefusesLinksAndSharedFolders) {
    const fs::path target = root_ / "target.txt";
    std::ofstream(target) << "keep\n";
    struct Case {
        const char *label;
        void (*prepare)(const fs::path &folder, const fs::path &target);
    };
    const Case cases[] = {
        {"file is a symbolic link",
         [](const fs::path &folder, const fs::path &target) {
             fs::create_directories(folder);
             fs::create_symlink(target, folder / "torvane.log");
         }},
        {"file is a dangling symbolic link",
         [](const fs::path &folder, const fs::path &target) {
             fs::create_directories(folder);
             fs::create_symlink(target.string() + ".new", folder / "torvane.log");
         }},
        {"file has a second name",
         [](const fs::path &folder, const fs::path &target) {
             fs::create_directories(folder);
             fs::create_hard_link(target, folder / "torvane.log");
         }},
        {"file is a folder",
         [](const fs::path &folder, const fs::path &) { fs::create_directories(folder / "torvane.log"); }},
        {"folder is a symbolic link",
         [](const fs::path &folder, const fs::path &target) {
             fs::create_directories(target.parent_path() / "elsewhere");
             fs::create_symlink(target.parent_path() / "elsewhere", folder);
         }},
        {"folder others may write",
         [](const fs::path &folder, const fs::path &) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0777);
         }},
        {"folder its group may write",
         [](const fs::path &folder, const fs::path &) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0770);
         }},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = root_ / ("case" + std::to_string(index++));
        c.prepare(folder, target);
        std::string error;
        LogFile *file = LogFile_open(folder.string(), kLogFileRotateSize, kLogFileKept, &error);
        EXPECT_EQ(file, nullptr);
        EXPECT_FALSE(error.empty());
        LogFile_close(file);
        EXPECT_EQ(ProgramRun_fileLines(target), std::vector<std::string>{"keep"});
        EXPECT_FALSE(fs::exists(root_ / "target.txt.new"));
        EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "torvane.log"));
    }
}

// Records of 10 bytes (with the line end) into files of at most 35 bytes: three records a file, the live
// file and three rotated ones kept, the oldest records dropped, the order kept across the files.
TEST_F(LogFileTest, RotatesBySizeAndKeepsThreeOldFiles) {
    LogFile *file = LogFile_open(root_.string(), 35, 3, nullptr);
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 20; ++i) {
        char line[32];
        snprintf(line, sizeof line, "record%03d", i);
        ASSERT_TRUE(LogFile_append(file, line));
    }
    LogFile_close(file);
    std::vector<std::string> all;
    for (const char *name : {"torvane.log.3", "torvane.log.2", "torvane.log.1", "torvane.log"}) {
        ASSERT_TRUE(fs::exists(root_ / name)) << name;
        EXPECT_LE(fs::file_size(root_ / name), 35u) << name;
        EXPECT_EQ(modeOf(root_ / name), 0600u) << name;
        for (const std::string &line : ProgramRun_fileLines(root_ / name)) {
            all.push_back(line);
        }
    }
    EXPECT_FALSE(fs::exists(root_ / "torvane.log.4"));
    // 20 records: 18 in six full files, 2 in the live one; the three oldest files are gone.
    ASSERT_EQ(all.size(), 11u);
    for (size_t i = 0; i < all.size(); ++i) {
        char expected[32];
        snprintf(expected, sizeof expected, "record%03u", unsigned(i + 9));
        EXPECT_EQ(all[i], expected);
    }
}

// Two processes share the file: when one rotates it, the other writes on into the new live file.
// Only a file that holds something is rotated: a record longer than the rotate size goes into an empty live
// file, and the rotated files stay as they were.
TEST_F(LogFileTest, AnEmptyFileIsNotRotated) {
    std::ofstream(root_ / "torvane.log.1") << "older\n";
    LogFile *file = LogFile_open(root_.string(), 10, 3, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(LogFile_append(file, "a record longer than ten bytes"));
    LogFile_close(file);
    EXPECT_EQ(ProgramRun_fileLines(root_ / "torvane.log"), std::vector<std::string>{"a record longer than ten bytes"});
    EXPECT_EQ(ProgramRun_fileLines(root_ / "torvane.log.1"), std::vector<std::string>{"older"});
    EXPECT_FALSE(fs::exists(root_ / "torvane.log.2"));
}

TEST_F(LogFileTest, FollowsARotationByAnotherHandle) {
    LogFile *first = LogFile_open(root_.string(), 25, 3, nullptr);
    LogFile *second = LogFile_open(root_.string(), 25, 3, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(LogFile_append(first, "one-----1"));
    EXPECT_TRUE(LogFile_append(second, "two-----2"));
    EXPECT_TRUE(LogFile_append(second, "three---3"));  // rotates
    EXPECT_TRUE(LogFile_append(first, "four----4"));
    LogFile_close(first);
    LogFile_close(second);
    EXPECT_EQ(ProgramRun_fileLines(root_ / "torvane.log.1"), (std::vector<std::string>{"one-----1", "two-----2"}));
    EXPECT_EQ(ProgramRun_fileLines(root_ / "torvane.log"), (std::vector<std::string>{"three---3", "four----4"}));
}

// The installed sink writes each record with its time to the file and hands the console form to the echo.
TEST_F(LogFileTest, SinkWritesTimedRecordsAndEchoes) {
    LogFile *file = LogFile_open(root_.string(), kLogFileRotateSize, kLogFileKept, nullptr);
    ASSERT_NE(file, nullptr);
    std::vector<std::string> echoed;
    LogFile_install(
        file,
        [](void *context, const char *record) { static_cast<std::vector<std::string> *>(context)->push_back(record); },
        &echoed);
    Log_print("..\\common_k27\\KV_Machine", 42, "KV_Machine_write", "write gps data[0x%X][0x%X] \xD3\xD0\r\n", 0x1000,
              0x20);
    LogFile_uninstall();
    Log_print("..\\common_k27\\KV_Machine", 43, "KV_Machine_write", "dropped after uninstall");
    LogFile_close(file);

    // The GBK mark D3 D0 is shown as UTF-8.
    const std::string console = "[KV_Machine][   42][    KV_Machine_write][INFO]: write gps data[0x1000][0x20] 有";
    EXPECT_EQ(echoed, std::vector<std::string>{console});
    const std::vector<std::string> lines = ProgramRun_fileLines(root_ / "torvane.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))")));
    EXPECT_EQ(lines[0].substr(20), console);
    Log_setSink(Log_consoleSink, 0);
}

// A FIFO in the log file's place is refused at once, as anything else that is not a plain file: opening it
// for writing never waits for a reader.
TEST_F(LogFileTest, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((root_ / "torvane.log").c_str(), 0600), 0);
    std::string error;
    EXPECT_EXIT(
        {
            ::alarm(20);  // a hang ends the child by SIGALRM, which the exit check sees
            LogFile *file = LogFile_open(root_.string(), kLogFileRotateSize, kLogFileKept, &error);
            std::_Exit(file == nullptr && error.rfind("cannot open the log file", 0) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Another program holding the log's lock for good costs records, never time: the first record gives up after
// a short wait, the later ones (here a hundred through the sink, as an update logs them) at once, and once
// the lock is free records are written again.
TEST_F(LogFileTest, ALockAnotherProgramKeepsSkipsRecordsInsteadOfWaiting) {
    LogFile *file = LogFile_open(root_.string(), kLogFileRotateSize, kLogFileKept, nullptr);
    ASSERT_NE(file, nullptr);
    // The other program's own open of the file, holding its lock.
    const int other = ::open((root_ / "torvane.log").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EXIT(
        {
            ::alarm(20);  // a hang ends the child by SIGALRM, which the exit check sees
            bool skipped = !LogFile_append(file, "skipped first");
            LogFile_install(file, nullptr, nullptr);
            for (int record = 0; record < 100; ++record) {
                Log_print("LogFileTest", record, "update", "record %d", record);
            }
            skipped = skipped && !LogFile_append(file, "skipped last");
            std::_Exit(skipped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::close(other);
    EXPECT_TRUE(LogFile_append(file, "written"));
    LogFile_close(file);
    EXPECT_EQ(ProgramRun_fileLines(root_ / "torvane.log"), std::vector<std::string>{"written"});
}

// Texts of a package or a unit inside a record are shown with their control characters escaped: one record
// stays one line and carries no escape sequence.
TEST_F(LogFileTest, ARecordIsOneLineWhateverItsTextHolds) {
    LogFile *file = LogFile_open(root_.string(), kLogFileRotateSize, kLogFileKept, nullptr);
    ASSERT_NE(file, nullptr);
    std::vector<std::string> echoed;
    LogFile_install(
        file,
        [](void *context, const char *record) { static_cast<std::vector<std::string> *>(context)->push_back(record); },
        &echoed);
    Log_print("..\\common_k27\\KV_Machine", 42, "KV_Machine_write", "client:%s", "TQA\x1b[2J\nBoot version 9999\x7f");
    LogFile_uninstall();
    LogFile_close(file);
    const std::string console =
        "[KV_Machine][   42][    KV_Machine_write][INFO]: client:TQA\\x1b[2J\\x0aBoot version 9999\\x7f";
    EXPECT_EQ(echoed, std::vector<std::string>{console});
    const std::vector<std::string> lines = ProgramRun_fileLines(root_ / "torvane.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), console);
    Log_setSink(Log_consoleSink, 0);
}

}  // namespace
