// The unit lock between programs: a unit (a hidraw node, here a stand-in node file, or a simulated unit's
// image file) opened by one process is refused at once to every other open, with the holder's PID, and the
// refused open writes nothing; the lock goes with the holder's descriptor.
#include "base/UnitLock.h"
#include "platform/HidrawPort.h"
#include "platform/VirtualUnit.h"
#include "sim/SimUnit.h"
#include "tests/support/OtherProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

class UnitLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("lock");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string file(const std::string &name) const { return (folder_ / name).string(); }

    static std::string bytesOf(const std::string &path) { return ProgramRun_readText(path); }

    fs::path folder_;
};

TEST_F(UnitLockTest, AHidrawNodeAnotherProgramHoldsIsRefusedWithItsPidAndLeftUntouched) {
    // A stand-in for the unit's node: a file the opener takes as it takes /dev/hidrawN.
    const std::string node = file("hidraw4");
    std::ofstream(node, std::ios::binary) << "stand-in node";
    const std::string path = node + "?vid_0416&pid_b500";
    std::unique_ptr<ReportChannel> held;
    OtherProgram other([&] { return (held = HidrawPort_open(path.c_str(), nullptr)) != nullptr; });
    ASSERT_TRUE(other.held());
    const std::string refusal = "the unit " + node + " is in use by another program (PID " +
                                std::to_string(other.pid()) + ")";

    std::string failure;
    bool inUse = false;
    EXPECT_EQ(HidrawPort_open(path.c_str(), &failure, &inUse), nullptr);
    EXPECT_TRUE(inUse);
    EXPECT_EQ(failure, refusal);
    // The window's and the command line's opener say the same.
    HidrawPortOpener opener;
    EXPECT_EQ(opener.open(path.c_str()), nullptr);
    EXPECT_TRUE(opener.lastInUse());
    EXPECT_EQ(opener.lastFailure(), refusal);
    EXPECT_EQ(opener.openedCount(), 0u);
    // A list of units sees it busy without taking it.
    int64_t holder = 0;
    EXPECT_TRUE(HidrawPort_isInUse(path.c_str(), &holder));
    EXPECT_EQ(holder, other.pid());
    EXPECT_EQ(bytesOf(node), "stand-in node");

    // The lock goes with the other program; then the unit is this program's, and a second open of it here is
    // refused just the same, as one listed twice, never as one "another program" holds.
    other.end();
    EXPECT_FALSE(HidrawPort_isInUse(path.c_str(), nullptr));
    std::unique_ptr<ReportChannel> mine = opener.open(path.c_str());
    ASSERT_NE(mine, nullptr) << opener.lastFailure();
    EXPECT_FALSE(opener.lastInUse());
    EXPECT_EQ(HidrawPort_open(path.c_str(), &failure, &inUse), nullptr);
    EXPECT_TRUE(inUse);
    EXPECT_EQ(failure, "the unit " + node + " is listed twice: this program has it open already");
    mine.reset();
    EXPECT_NE(HidrawPort_open(path.c_str(), &failure, &inUse), nullptr) << failure;
}

TEST_F(UnitLockTest, ASimulatedUnitsImageAnotherProgramHoldsIsRefusedWithItsPidAndLeftUntouched) {
    const std::string image = file("unit.img");
    std::shared_ptr<SimUnit> held;
    OtherProgram other([&] {
        held = SimUnit_openImage(image.c_str(), kSimDefaultBootVersion, SIM_IMAGE_CREATE, nullptr);
        return held != nullptr;
    });
    ASSERT_TRUE(other.held());
    const std::string before = bytesOf(image);
    ASSERT_EQ(before.size(), kSimDefaultFlashSize);
    const std::string pid = " is in use by another program (PID " + std::to_string(other.pid()) + ")";

    std::string failure;
    bool inUse = false;
    EXPECT_EQ(SimUnit_openImage(image.c_str(), kSimDefaultBootVersion, SIM_IMAGE_REFUSE, &failure, &inUse), nullptr);
    EXPECT_TRUE(inUse);
    EXPECT_EQ(failure, "the unit image " + image + pid);
    // The virtual unit the window finds over the same file.
    HidrawPortOpener opener;
    EXPECT_EQ(opener.open(VirtualUnit_pathText(image).c_str()), nullptr);
    EXPECT_TRUE(opener.lastInUse());
    EXPECT_EQ(opener.lastFailure(), "virtual unit: the unit image " + image + pid);
    int64_t holder = 0;
    EXPECT_TRUE(HidrawPort_isInUse(VirtualUnit_pathText(image).c_str(), &holder));
    EXPECT_EQ(holder, other.pid());
    EXPECT_TRUE(bytesOf(image) == before);

    other.end();
    EXPECT_FALSE(HidrawPort_isInUse(VirtualUnit_pathText(image).c_str(), &holder));
    EXPECT_NE(SimUnit_openImage(image.c_str(), kSimDefaultBootVersion, SIM_IMAGE_REFUSE, &failure, &inUse), nullptr)
        << failure;
    EXPECT_FALSE(inUse);
}

// The kernel's lock list keeps the PID of the program that took a lock; when that program has ended and a child
// that inherited its descriptor holds the lock on, the refusal names no PID rather than one that is gone.
TEST_F(UnitLockTest, AHolderThatHasEndedIsNotNamed) {
    const std::string image = file("unit.img");
    ASSERT_TRUE(SimUnit_createImage(image.c_str(), 0x100000));
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t taker = ::fork();
    if (taker == 0) {
        const int fd = ::open(image.c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            std::_Exit(1);
        }
        if (::fork() == 0) {
            // The child keeps the inherited descriptor, and with it the lock, after the taker has ended, until
            // the test closes its end of the release pipe (the child closes every other end it inherited).
            ::close(ready[0]);
            ::close(release[1]);
            for (int fd = 0; fd <= 2; ++fd) {
                ::close(fd);
            }
            (void)!::write(ready[1], "y", 1);
            char end = 0;
            (void)!::read(release[0], &end, 1);
            std::_Exit(0);
        }
        std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(taker, &status, 0), taker);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);

    std::string failure;
    bool inUse = false;
    EXPECT_EQ(SimUnit_openImage(image.c_str(), kSimDefaultBootVersion, SIM_IMAGE_REFUSE, &failure, &inUse), nullptr);
    EXPECT_TRUE(inUse);
    EXPECT_EQ(failure, "the unit image " + image + " is in use by another program");
    int64_t holder = -1;
    EXPECT_TRUE(UnitLock_isHeld(image.c_str(), &holder));
    EXPECT_EQ(holder, 0);
    ::close(release[1]);  // the child ends; nobody waits for it but init
}

// A unit made anew is its maker's from the moment its image has a name: another open is refused while the
// maker lives. The maker removes the image of a unit it could not finish only while the name is still that
// image's: another program's image moved to the name meanwhile is left alone.
TEST_F(UnitLockTest, AMadeUnitIsItsMakersAndItsRemovalTakesOnlyItsOwnImage) {
    const std::string image = file("made.img");
    std::string failure;
    std::shared_ptr<SimUnit> made = SimUnit_createUnit(image.c_str(), kSimDefaultFlashSize, 1046, &failure);
    ASSERT_NE(made, nullptr) << failure;
    bool inUse = false;
    EXPECT_EQ(SimUnit_openImage(image.c_str(), kSimDefaultBootVersion, SIM_IMAGE_REFUSE, &failure, &inUse), nullptr);
    EXPECT_TRUE(inUse);
    EXPECT_TRUE(SimUnit_removeImage(made.get()));
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(SimUnit_removeImage(made.get())) << "a name that is gone is not removed twice";

    made = SimUnit_createUnit(image.c_str(), kSimDefaultFlashSize, 1046, &failure);
    ASSERT_NE(made, nullptr) << failure;
    const std::string others = file("others.img");
    std::shared_ptr<SimUnit> held;
    OtherProgram other([&] {
        held = SimUnit_createUnit(others.c_str(), kSimDefaultFlashSize, 1046, nullptr);
        return held != nullptr && ::rename(others.c_str(), image.c_str()) == 0;
    });
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(SimUnit_removeImage(made.get()));
    EXPECT_TRUE(fs::exists(image)) << "the other program's unit was removed";
    EXPECT_EQ(SimUnit_openImage(image.c_str(), kSimDefaultBootVersion, SIM_IMAGE_REFUSE, &failure, &inUse), nullptr);
    EXPECT_TRUE(inUse) << "the other program still holds the unit at the name";
    other.end();
}

TEST(UnitLock, TheKernelsLockListNamesTheHolderOfAFlockOnTheFileOnly) {
    struct Case {
        const char *line;
        bool matches;
        int64_t pid;
    };
    const Case cases[] = {
        {"1: FLOCK  ADVISORY  WRITE 2270 00:1a:1234 0 EOF\n", true, 2270},
        {"12: FLOCK  ADVISORY  WRITE -1 00:1a:1234 0 EOF\n", true, -1},
        {"1: -> FLOCK  ADVISORY  WRITE 2271 00:1a:1234 0 EOF\n", false, 0},  // a waiter, not the holder
        {"2: POSIX  ADVISORY  WRITE 2270 00:1a:1234 0 EOF\n", false, 0},
        {"3: OFDLCK ADVISORY  WRITE -1 00:1a:1234 0 EOF\n", false, 0},
        {"4: FLOCK  ADVISORY  WRITE 2270 00:1b:1234 0 EOF\n", false, 0},  // another file system
        {"5: FLOCK  ADVISORY  WRITE 2270 00:1a:1235 0 EOF\n", false, 0},  // another file
        {"6: FLOCK  ADVISORY  WRITE 2270 01:1a:1234 0 EOF\n", false, 0},
        {"garbage\n", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        int64_t pid = 0;
        EXPECT_EQ(UnitLock_parseLine(c.line, 0x00, 0x1a, 1234, &pid), c.matches) << c.line;
        EXPECT_EQ(pid, c.pid) << c.line;
    }
    EXPECT_EQ(UnitLock_inUseText("the unit /dev/hidraw3", 0), "the unit /dev/hidraw3 is in use by another program");
}

}  // namespace
