// A unit command that finds its unit in disk mode: the unit is switched as the window switches it (eject,
// then "1.txt" with the kick text) and the command waits for it to come back in HID mode. The disk-mode
// units are a test double behind the removable storage; the unit "comes back" as a virtual unit whose image
// file appears when its kick file is written, and the discovery is asked as the command asks it.
#include "TorvaneConfig.h"
#include "base/Bytes.h"
#include "common_k27/KV_Usb.h"
#include "platform/VirtualUnit.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tools/cli/CliDiskUnit.h"
#include "tools/cli/CliSelect.h"
#include "tools/cli/CliUpdateAll.h"
#include "tools/dkvpack/DemoPackage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Units in disk mode, each a volume whose root is a folder; one that "comes back" puts its virtual unit's
// image in place when the kick file is synced, as a unit leaves disk mode once it has taken the file.
class DiskUnits final : public RemovableStorage {
public:
    struct Disk {
        fs::path root;
        fs::path image;  // the virtual unit it comes back as; empty: it never comes back
    };

    std::vector<StorageVolume> volumes() override {
        std::vector<StorageVolume> list;
        for (const Disk &disk : disks) {
            list.push_back(StorageVolume{disk.root.string() + "/", "/dev/" + disk.root.filename().string()});
        }
        return list;
    }
    bool isRemovable(const StorageVolume &) override { return true; }
    bool queryDescriptor(const StorageVolume &, uint8_t *descriptor, size_t size) override {
        constexpr size_t kTextOffset = 36;
        std::memcpy(descriptor + kTextOffset, kUnitStorageVendor, sizeof kUnitStorageVendor);
        Bytes_writeU32(descriptor, size, kStorageDescriptorVendorOffsetField, uint32_t(kTextOffset));
        return true;
    }
    void eject(const StorageVolume &volume) override { ejected.push_back(volume.root); }
    void syncFile(const char *path) override {
        for (const Disk &disk : disks) {
            if (fs::path(path).parent_path() == disk.root && !disk.image.empty()) {
                std::ofstream(disk.image, std::ios::binary) << std::string(1 << 20, '\xFF');
            }
        }
    }

    std::vector<Disk> disks;
    std::vector<std::string> ejected;
};

class CliDiskUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = ScratchFolder_make("cli-disk");
        ASSERT_FALSE(base_.empty());
    }
    void TearDown() override {
        unsetenv(kVirtualUnitVariable);
        fs::remove_all(base_);
    }

    // A disk-mode unit with its volume root; comesBack: it returns as the virtual unit over image.
    DiskUnits::Disk disk(const std::string &name, bool comesBack) {
        const fs::path root = base_ / name;
        fs::create_directories(root);
        return DiskUnits::Disk{root, comesBack ? image(name) : fs::path()};
    }
    fs::path image(const std::string &name) const { return base_ / (name + ".img"); }

    // The discovery lists the virtual units over these images while their files exist.
    static void discover(const std::vector<fs::path> &images) {
        std::string value;
        for (const fs::path &file : images) {
            value += (value.empty() ? "" : ":") + file.string();
        }
        setenv(kVirtualUnitVariable, value.c_str(), 1);
    }

    static std::string kickFile(const DiskUnits::Disk &disk) {
        return ProgramRun_readText(disk.root / kSwitchFileName);
    }

    fs::path base_;
};

TEST_F(CliDiskUnitTest, AUnitInDiskModeIsSwitchedAndUsedOnceItIsBack) {
    DiskUnits storage;
    storage.disks.push_back(disk("unit", true));
    discover({image("unit")});
    CliContext context;
    std::string problem;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CliSelect_resolve(&context, &storage, 120s, &problem), kCliExitSucceeded) << problem;
    // A unit that is back is taken at once, not after the deadline (a generous bound for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(context.unitPath, VirtualUnit_pathText(image("unit").string()));
    EXPECT_EQ(storage.ejected, std::vector<std::string>{storage.disks[0].root.string() + "/"});
    EXPECT_EQ(kickFile(storage.disks[0]), std::string(TorvaneConfig::kKickText));
}

TEST_F(CliDiskUnitTest, AUnitInHidModeIsUsedAndNoDiskIsTouched) {
    DiskUnits storage;
    storage.disks.push_back(disk("other", true));
    std::ofstream(image("hid"), std::ios::binary) << std::string(1 << 20, '\xFF');
    discover({image("hid"), image("other")});
    CliContext context;
    std::string problem;
    EXPECT_EQ(CliSelect_resolve(&context, &storage, 20s, &problem), kCliExitSucceeded) << problem;
    EXPECT_EQ(context.unitPath, VirtualUnit_pathText(image("hid").string()));
    EXPECT_TRUE(storage.ejected.empty());
    EXPECT_FALSE(fs::exists(storage.disks[0].root / kSwitchFileName));
}

TEST_F(CliDiskUnitTest, AUnitThatNeverComesBackEndsTheCommandAtTheDeadline) {
    DiskUnits storage;
    storage.disks.push_back(disk("stuck", false));
    discover({image("stuck")});
    CliContext context;
    std::string problem;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CliSelect_resolve(&context, &storage, 1s, &problem), kCliExitFailed);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(problem, "1 unit switched out of disk mode did not come back in HID mode within 1 s");
    EXPECT_TRUE(context.unitPath.empty());
    EXPECT_EQ(storage.ejected.size(), 1u);
    // It waited for the deadline, and not much longer (a generous bound for a loaded machine).
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 15s);
}

// The bench's case: units in HID mode stay, every disk-mode unit is switched, and the one that does not
// come back is counted as missing while the one that does joins the others.
TEST_F(CliDiskUnitTest, EveryDiskModeUnitIsSwitchedAndTheMissingOnesCounted) {
    DiskUnits storage;
    storage.disks.push_back(disk("back", true));
    storage.disks.push_back(disk("stuck", false));
    std::ofstream(image("hid"), std::ios::binary) << std::string(1 << 20, '\xFF');
    discover({image("hid"), image("back"), image("stuck")});
    const CliDiskSwitch outcome = CliDiskUnit_switchAll(&storage, 1, 1s);
    EXPECT_EQ(outcome.switched, 2);
    EXPECT_EQ(outcome.missing, 1);
    ASSERT_EQ(outcome.units.size(), 2u);
    EXPECT_EQ(outcome.units[0].path, VirtualUnit_pathText(image("hid").string()));
    EXPECT_EQ(outcome.units[1].path, VirtualUnit_pathText(image("back").string()));
    EXPECT_EQ(storage.ejected.size(), 2u);
    EXPECT_EQ(CliDiskUnit_notBackText(outcome, 20s),
              "1 unit switched out of disk mode did not come back in HID mode within 20 s");

    // Several units back with no --unit: the list and the usage problem, as for any bench.
    CliContext context;
    std::string problem;
    EXPECT_EQ(CliSelect_resolve(&context, &storage, 1s, &problem), kCliExitUsage);
    EXPECT_EQ(problem, "several units are connected; choose one with --unit");
}

// --unit takes every name list shows for a unit: its device path, its hidraw node (or image, named any way), and the
// USB port path of a real unit, but not the "virtual" that stands in the port column of every virtual unit.
TEST(CliSelect, TheUnitIsChosenByEveryNameListShows) {
    const UnitPort real{"/dev/hidraw3?vid_0416&pid_b500", "/dev/hidraw3", "1-2.3", "K27-0042"};
    const UnitPort virtualUnit{"virtual:/tmp/a.img?vid_0416&pid_b500", "/tmp/a.img", kVirtualPortPath, ""};
    struct Case {
        const UnitPort *port;
        const char *selector;
        bool matches;
    };
    const Case cases[] = {
        {&real, "/dev/hidraw3?vid_0416&pid_b500", true},
        {&real, "/dev/hidraw3", true},
        {&real, "1-2.3", true},
        {&real, "1-2", false},
        {&real, "", false},
        {&virtualUnit, "/tmp/a.img", true},
        {&virtualUnit, "virtual", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CliSelect_matches(*c.port, c.selector), c.matches) << c.port->node << " by " << c.selector;
    }
}

// A virtual unit's image named another way (with "./" in it, or through a link) is the same unit.
TEST_F(CliDiskUnitTest, AnImageNamedAnotherWayIsTheSameUnit) {
    std::ofstream(image("unit"), std::ios::binary) << std::string(1 << 20, '\xFF');
    fs::create_symlink(image("unit"), base_ / "link.img");
    const UnitPort port{VirtualUnit_pathText(image("unit").string()), image("unit").string(), kVirtualPortPath, ""};
    EXPECT_TRUE(CliSelect_matches(port, (base_ / "." / "unit.img").string()));
    EXPECT_TRUE(CliSelect_matches(port, (base_ / "link.img").string()));
    EXPECT_FALSE(CliSelect_matches(port, (base_ / "other.img").string()));
}

// update --all with a unit in disk mode that never comes back: the unit in HID mode is updated, and the run fails
// for the missing one (every other unit's success does not make it a success).
TEST_F(CliDiskUnitTest, UpdateAllFailsForAUnitThatDoesNotComeBack) {
    DiskUnits storage;
    storage.disks.push_back(disk("stuck", false));
    const std::string package = (base_ / "demo.dkv").string();
    ASSERT_EQ(DemoPackage_writeFile(package.c_str(), "K27A"), 1);
    std::ofstream(image("hid"), std::ios::binary) << std::string(8 << 20, '\xFF');
    discover({image("hid")});
    setenv("XDG_STATE_HOME", (base_ / "state").c_str(), 1);
    CliContext context;
    EXPECT_EQ(CliUpdateAll_run(context, &storage, 1s, package, ProvinceChoice{}, false), kCliExitFailed);
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(storage.ejected.size(), 1u);
    const std::string flash = ProgramRun_readText(image("hid"));
    EXPECT_NE(flash, std::string(8 << 20, '\xFF')) << "the unit in HID mode was updated";
}

}  // namespace
