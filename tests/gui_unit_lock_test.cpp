// The window beside torvane-cli on one unit: whichever program opened the virtual unit first drives it, and
// the other one is refused at once and writes nothing.
#include "tests/support/ProgramRun.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WindowFixture.h"

#include <unistd.h>

#include <chrono>
#include <thread>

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
    std::vector<uint8_t> package;
    {
        std::ifstream in(demoPackage(), std::ios::binary);
        package.assign(std::istreambuf_iterator<char>(in), {});
    }
    TestHttpServer server;
    TestResource slow;
    slow.body = std::make_shared<const std::string>(package.begin(), package.end());
    slow.stallAfter = 1024;
    slow.resumeOnRelease = true;
    server.Add("/slow.dkv", slow);
    const ProgramStarted holder = ProgramRun_start(
        TORVANE_CLI_PATH, {"--unit-image", image_, "update", "--url", server.Url("/slow.dkv")}, path(""), "holder");
    ASSERT_GT(holder.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.Requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(server.Requests().empty()) << ProgramRun_readText(holder.err);

    start();
    EXPECT_EQ(title(), kTitleNoHardware);
    EXPECT_FALSE(button("buttonSetting")->isEnabled());
    EXPECT_TRUE(imageBytes() == before);
    server.ReleaseStalls();
    const ProgramRun held = ProgramRun_finish(holder);
    EXPECT_EQ(held.exitCode, 0) << held.err;
    EXPECT_EQ(ProgramRun_lastLine(held.out), "Update Successfully!");
}

}  // namespace
