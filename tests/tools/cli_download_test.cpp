// The built torvane-cli's download command at the edges of its one rule: the target is replaced only by a
// completed download, and whatever else happens (a target that is no regular file, an interrupt, a full
// disk) the command ends with exit 1, leaves the target as it was and leaves no file of its own behind.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::shared_ptr<const std::string> Body(size_t size) {
    auto body = std::make_shared<std::string>(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        (*body)[i] = char('a' + i % 26);
    }
    return body;
}

class CliDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("cli-download");
        ASSERT_FALSE(folder_.empty());
        target_ = folder_ / "target.bin";
        output_ = ScratchFolder_make("cli-download-output");
        ASSERT_FALSE(output_.empty());
    }
    void TearDown() override {
        fs::remove_all(folder_);
        fs::remove_all(output_);
    }

    // Names in the target's folder (the target and anything the command left there).
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Starts torvane-cli with arguments, its outputs going to files of output_; returns its process id.
    pid_t Spawn(const std::vector<std::string> &arguments) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (output_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, (output_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> all = {TORVANE_CLI_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // The interrupts take their default course in the command, even where the test runs as a background
        // job of a shell that ignores SIGINT and SIGQUIT.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&interrupts, signal);
        }
        posix_spawnattr_setsigdefault(&attributes, &interrupts);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        if (posix_spawn(&pid, TORVANE_CLI_PATH, &actions, &attributes, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Waits for pid at most timeout, then kills it; the run's exit code (-1 when it did not exit by itself)
    // and outputs.
    ProgramRun Finish(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ProgramRun_readText(output_ / "stdout.txt"),
                ProgramRun_readText(output_ / "stderr.txt")};
    }

    // True once the command's own file beside the target holds more than kept bytes (within 30 s).
    bool WaitForBodyBytes(uintmax_t kept) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto &entry : fs::directory_iterator(folder_)) {
                std::error_code error;
                if (entry.path() != target_ && fs::file_size(entry.path(), error) > kept && !error) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TestHttpServer server_;
    fs::path folder_;
    fs::path target_;
    fs::path output_;
};

// A FIFO in the target's place is refused at once, with or without bytes to keep from it: nothing waits on
// it, nothing replaces it, no file is left beside it.
TEST_F(CliDownloadTest, TargetThatIsNoRegularFileIsRefusedAtOnce) {
    server_.Add("/file.bin", std::string(5000, 'n'));
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{"--resume", "10"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(extra.empty() ? "without --resume" : "with --resume");
        fs::remove(target_);
        ASSERT_EQ(mkfifo(target_.c_str(), 0600), 0);
        std::vector<std::string> arguments = {"download", server_.Url("/file.bin"), target_.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ProgramRun run = Finish(Spawn(arguments), std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(ProgramRun_lastLine(run.err), "torvane-cli: not a regular file: " + target_.string());
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target_)));
        EXPECT_EQ(Names(), std::vector<std::string>{"target.bin"});
        EXPECT_TRUE(server_.Requests().empty()) << "refused before anything was asked for";
    }
}

// Ctrl-C (SIGINT), SIGHUP, SIGTERM or SIGQUIT during the transfer aborts the download: the target keeps what
// it held, the partial body goes. A server that stalls the abort is cut off after the grace period.
TEST_F(CliDownloadTest, InterruptedDownloadLeavesTheTargetAsItWas) {
    TestResource slow;
    slow.body = Body(4 << 20);
    slow.throttleBytes = 16384;
    slow.throttleMs = 50;
    server_.Add("/slow.bin", slow);
    TestResource stalling;
    stalling.body = Body(100000);
    stalling.stallAfter = 3000;
    server_.Add("/stalling.bin", stalling);
    struct Case {
        const char *path;
        const char *done;  // start of the last line of standard output
    } cases[] = {{"/slow.bin", "DONE 6 0"}, {"/stalling.bin", "DONE 3 "}};
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.path) + " " + strsignal(signal));
            std::ofstream(target_, std::ios::binary) << "keep";
            const pid_t pid = Spawn({"download", server_.Url(c.path), target_.string(), "--resume", "2"});
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(WaitForBodyBytes(2));
            kill(pid, signal);
            const ProgramRun run = Finish(pid);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(ProgramRun_lastLine(run.out).rfind(c.done, 0), 0u) << run.out;
            EXPECT_EQ(ProgramRun_lastLine(run.err),
                      "torvane-cli: interrupted, " + target_.string() + " left as it was");
            EXPECT_EQ(ProgramRun_readText(target_), "keep");
            EXPECT_EQ(Names(), std::vector<std::string>{"target.bin"});
        }
    }
}

// A link in the target's place is replaced by the downloaded file and never followed: the file it points to
// stays as it was.
TEST_F(CliDownloadTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    server_.Add("/file.bin", std::string(5000, 'n'));
    const fs::path elsewhere = output_ / "elsewhere.bin";
    std::ofstream(elsewhere, std::ios::binary) << "keep";
    fs::create_symlink(elsewhere, target_);
    const ProgramRun run = Finish(Spawn({"--no-progress", "download", server_.Url("/file.bin"), target_.string()}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::is_symlink(target_));
    EXPECT_EQ(ProgramRun_readText(target_), std::string(5000, 'n'));
    EXPECT_EQ(ProgramRun_readText(elsewhere), "keep");
    EXPECT_EQ(Names(), std::vector<std::string>{"target.bin"});
}

// --resume N keeps the first N bytes of the target (at most all it has) and asks the server for the rest only.
TEST_F(CliDownloadTest, ResumeKeepsTheBytesAskedForAndFetchesTheRest) {
    const std::shared_ptr<const std::string> body = Body(5000);
    server_.Add("/file.bin", TestResource{body});
    struct Case {
        const char *resume;
        size_t held;  // bytes the target holds before
        const char *range;
    } cases[] = {{"1", 16, "bytes=1-"}, {"10", 16, "bytes=10-"}, {"100", 16, "bytes=16-"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resume);
        std::ofstream(target_, std::ios::binary) << body->substr(0, c.held);
        const ProgramRun run = Finish(
            Spawn({"--no-progress", "download", server_.Url("/file.bin"), target_.string(), "--resume", c.resume}));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_FALSE(server_.Requests().empty());
        EXPECT_EQ(server_.Requests().back().headers["range"], c.range);
        EXPECT_TRUE(ProgramRun_readText(target_) == *body);
    }
}

// A failed download keeps its DONE line and ends with one line on standard error that says what failed.
TEST_F(CliDownloadTest, AFailedDownloadSaysWhatFailed) {
    server_.Add("/file.bin", std::string(5000, 'n'));
    TestResource refused;
    refused.body = Body(10);
    refused.status = 403;
    server_.Add("/refused.bin", refused);
    TestResource cut;
    cut.body = Body(100000);
    cut.shortBy = 1000;
    server_.Add("/cut.bin", cut);
    const std::string server = "127.0.0.1:" + std::to_string(server_.Port());
    struct Case {
        std::string url;
        std::string done;
        std::string message;
    } cases[] = {
        {server_.Url("/missing.bin"), "DONE 5 404", "the server " + server + " answered HTTP status 404"},
        {server_.Url("/refused.bin"), "DONE 5 403", "the server " + server + " answered HTTP status 403"},
        {"http://127.0.0.1:1/file.bin", "DONE 2 7", "cannot reach the server 127.0.0.1:1: Couldn't connect to server"},
        {server_.Url("/cut.bin"), "DONE 3 18",
         "the transfer from " + server + " broke off: Transferred a partial file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        std::ofstream(target_, std::ios::binary) << "keep";
        const ProgramRun run = Finish(Spawn({"--no-progress", "download", c.url, target_.string()}));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.done + "\n");
        EXPECT_EQ(run.err, "torvane-cli: download failed: " + c.message + "\n");
        EXPECT_EQ(ProgramRun_readText(target_), "keep");
        EXPECT_EQ(Names(), std::vector<std::string>{"target.bin"});
    }
}

// Under a file size limit the write fails with EFBIG (the limit's signal ignored, as the tool does): a full
// disk, cause 13; the target stays and the partial file goes.
TEST_F(CliDownloadTest, FileSizeLimitIsAFullDisk) {
    TestResource big;
    big.body = Body(1 << 20);
    server_.Add("/big.bin", big);
    std::ofstream(target_, std::ios::binary) << "keep";
    const ProgramRun run = ProgramRun_run("/bin/sh",
                                          "-c \"trap '' XFSZ; ulimit -f 256; exec '" + std::string(TORVANE_CLI_PATH) +
                                              "' download '" + server_.Url("/big.bin") + "' '" + target_.string() +
                                              "'\"",
                                          output_);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(ProgramRun_lastLine(run.out), "DONE 3 13");
    EXPECT_EQ(ProgramRun_lastLine(run.err),
              "torvane-cli: download failed: cannot write the file in " + folder_.string() + ": File too large");
    EXPECT_EQ(ProgramRun_readText(target_), "keep");
    EXPECT_EQ(Names(), std::vector<std::string>{"target.bin"});
}

}  // namespace
