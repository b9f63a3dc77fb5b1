// The window beside torvane-cli on one unit: whichever program opened the unit first (the virtual unit, or a
// stand-in for a hidraw node) drives it, and the other one is refused at once, says that the unit is in use
// and by whom, and writes nothing; the window connects by itself once the other program lets the unit go.
#include "common_k27/ShownText.h"
#include "platform/HidrawPort.h"
#include "tests/support/OtherProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WindowFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

namespace {

class WindowBesideCommandLine : public WindowTest {
protected:
    ProgramRun cli(const std::string &arguments) {
        return ProgramRun_run(TORVANE_CLI_PATH, "--unit-image '" + image_ + "' " + arguments, path(""));
    }
};

TEST_F(WindowBesideCommandLine, TheCommandLineIsRefusedAUnitTheWindowHolds) {
    plug(DatedUnitImage());
    start();
    ASSERT_TRUE(waitForTitle(kTitleDated));
    const std::vector<uint8_t> before = imageBytes();
    const std::string package = demoPackage();
    const std::string refusal = "torvane-cli: the unit image " + image_ + " is in use by another program (PID " +
                                std::to_string(::getpid()) + ")";
    for (const std::string &command : {"update '" + package + "'", std::string("info")}) {
        const ProgramRun run = cli(command);
        EXPECT_EQ(run.exitCode, 1) << command << ": " << run.err;
        EXPECT_EQ(ProgramRun_lastLine(run.err), refusal) << command;
    }
    EXPECT_TRUE(imageBytes() == before);
    EXPECT_EQ(title(), kTitleDated);

    // The window lets go of the unit when it closes; then the command line has it.
    window_.reset();
    const ProgramRun after = cli("update '" + package + "'");
    EXPECT_EQ(after.exitCode, 0) << after.err;
}

TEST_F(WindowBesideCommandLine, TheWindowIsRefusedAUnitTheCommandLineHolds) {
    plug(DatedUnitImage());
    const std::vector<uint8_t> before = imageBytes();
    // torvane-cli holds the unit while its update waits for a download that stalls until released.
    const std::string package = ProgramRun_readText(demoPackage());
    TestHttpServer server;
    server.AddHeld("/slow.dkv", package, 1024);
    const ProgramStarted holder = ProgramRun_start(
        TORVANE_CLI_PATH, {"--unit-image", image_, "update", "--url", server.Url("/slow.dkv")}, path(""), "holder");
    ASSERT_GT(holder.pid, 0);
    server.WaitForRequest(std::chrono::seconds(60));
    ASSERT_FALSE(server.Requests().empty()) << ProgramRun_readText(holder.err);

    start();
    EXPECT_EQ(title(), "Update Tool   Virtual unit: the unit image " + image_ + " is in use by another program (PID " +
                           std::to_string(holder.pid) + ")");
    EXPECT_FALSE(button("buttonSetting")->isEnabled());
    EXPECT_FALSE(button("buttonUpdate")->isEnabled());
    EXPECT_TRUE(imageBytes() == before);
    server.ReleaseStalls();
    const ProgramRun held = ProgramRun_finish(holder);
    EXPECT_EQ(held.exitCode, 0) << held.err;
    EXPECT_EQ(ProgramRun_lastLine(held.out), "Update Successfully!");

    // The command line let the unit go: the window connects by itself and shows what the update wrote.
    EXPECT_TRUE(waitForTitle(kTitleDemo));
    EXPECT_TRUE(button("buttonSetting")->isEnabled());
}

// The window's HID search finds one hidraw node, here a stand-in file.
class StandInNodeSource final : public HidDeviceSource {
public:
    explicit StandInNodeSource(std::string path) : path_(std::move(path)) {}
    bool listInterfaces(std::vector<std::string> *paths) override {
        paths->push_back(path_);
        return true;
    }

private:
    std::string path_;
};

TEST_F(WindowBesideCommandLine, AHidrawNodeAnotherProgramHoldsIsRefusedUntilItLetsGo) {
    const std::string node = path("hidraw5");
    std::ofstream(node, std::ios::binary) << "stand-in node";
    const std::string nodePath = node + "?vid_0416&pid_b500";
    // Another program holds the node's lock as the opener takes it (system calls only: the child is forked
    // from a process with threads).
    OtherProgram other([&node] {
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(other.held());
    const std::string refusal = "the unit " + node + " is in use by another program (PID " +
                                std::to_string(other.pid()) + ")";

    TorvaneDlgServices s = services();
    s.hidSource = [nodePath] { return std::make_unique<StandInNodeSource>(nodePath); };
    window_ = std::make_unique<CTorvaneDlg>(s);
    ASSERT_TRUE(window_->OnInitDialog());
    window_->show();
    EXPECT_EQ(title(), "Update Tool   T" + refusal.substr(1));
    EXPECT_FALSE(button("buttonSetting")->isEnabled());

    EXPECT_EQ(ProgramRun_readText(node), "stand-in node");

    // The other program ends: the window's next search opens the node and holds it from then on.
    other.end();
    int64_t holder = 0;
    EXPECT_TRUE(waitFor([&] { return HidrawPort_isInUse(nodePath.c_str(), &holder); }));
    EXPECT_EQ(holder, ::getpid());
    EXPECT_EQ(title().find("in use"), std::string::npos) << title();
}

// A unit whose name carries control characters (a new line, an escape sequence) is named in the title with them
// written out.
TEST_F(WindowBesideCommandLine, TheRefusalWritesOutTheControlCharactersOfTheUnitsName) {
    const std::string node = path("hid\nraw\x1b[2J5");
    std::ofstream(node, std::ios::binary) << "stand-in node";
    OtherProgram other([&node] {
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(other.held());
    TorvaneDlgServices s = services();
    const std::string nodePath = node + "?vid_0416&pid_b500";
    s.hidSource = [nodePath] { return std::make_unique<StandInNodeSource>(nodePath); };
    ASSERT_NO_FATAL_FAILURE(start(s));
    EXPECT_FALSE(ShownText_hasControl(title())) << title();
    EXPECT_NE(title().find("hid\\x0araw\\x1b[2J5 is in use"), std::string::npos) << title();
}
}  // namespace
