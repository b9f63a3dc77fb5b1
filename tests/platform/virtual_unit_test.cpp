// The platform's discovery without hardware: the virtual unit named by TORVANE_VIRTUAL_UNIT found and
// connected through the platform's own enumeration and opener, its flash in the image file at once, the
// device monitor's events for the image and for mounted volumes, and the opener's failure texts.
#include "common_k27/KV_Machine.h"
#include "common_k27/KV_Usb.h"
#include "platform/HidrawPort.h"
#include "platform/PacedUnit.h"
#include "platform/UsbDiscovery.h"
#include "platform/VirtualUnit.h"
#include "sim/SimUnit.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageSize = 0x100000;

class TempFolder {
public:
    TempFolder() {
        path_ = ScratchFolder_make("virtual");
        EXPECT_FALSE(path_.empty());
    }
    ~TempFolder() { fs::remove_all(path_); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A blank 1 MiB flash image.
void makeImage(const std::string &path) {
    std::string failure;
    ASSERT_TRUE(SimUnit_createImage(path.c_str(), kImageSize, &failure)) << failure;
}

std::vector<uint8_t> readFile(const std::string &path) {
    const std::string bytes = ProgramRun_readText(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Sets TORVANE_VIRTUAL_UNIT for one test.
class VirtualUnitVariable {
public:
    explicit VirtualUnitVariable(const std::string &image) { setenv(kVirtualUnitVariable, image.c_str(), 1); }
    ~VirtualUnitVariable() { unsetenv(kVirtualUnitVariable); }
    VirtualUnitVariable(const VirtualUnitVariable &) = delete;
    VirtualUnitVariable &operator=(const VirtualUnitVariable &) = delete;
};

// Events of one class only: the host's own udev traffic may come along.
std::vector<DeviceEvent> ofClass(const std::vector<DeviceEvent> &events, int32_t deviceClass) {
    std::vector<DeviceEvent> out;
    for (const DeviceEvent &e : events) {
        if (e.deviceClass == deviceClass) {
            out.push_back(e);
        }
    }
    return out;
}

// Waits (at most 5 s) until the monitor's descriptor polls readable, then dispatches.
void waitAndDispatch(DeviceMonitor *monitor) {
    pollfd entry{monitor->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 5000), 1);
    monitor->dispatch();
}

}  // namespace

TEST(VirtualUnit, FoundThroughThePlatformsDiscoveryWithItsFlashInTheImageAtOnce) {
    TempFolder folder;
    const std::string image = folder.file("unit.img");
    makeImage(image);
    VirtualUnitVariable variable(image);

    UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
    bool found = false;
    EXPECT_TRUE(Platform_findAndConnectUnit(device, &found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(UnitDevice_isConnected(device));
    EXPECT_EQ(device->bootVersion, kSimDefaultBootVersion);
    EXPECT_EQ(device->flashSize, kImageSize);

    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 3 + 1);
    }
    ASSERT_TRUE(KV_Machine_writeArea(device, 0x40000, data.data(), uint32_t(data.size()), 0, 0));

    // The acknowledged write is in the file while the unit is still connected: nothing waits for a close.
    const std::vector<uint8_t> saved = readFile(image);
    ASSERT_EQ(saved.size(), kImageSize);
    EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 0x40000, saved.begin() + 0x40100), data);
    EXPECT_EQ(saved[0x3FFFF], 0xFF);
    UnitDevice_free(device);
    EXPECT_EQ(readFile(image), saved);
}

TEST(VirtualUnit, AnUnpluggedUnitIsNeitherListedNorOpenedNorWrittenBack) {
    TempFolder folder;
    const std::string image = folder.file("unit.img");
    const std::string path = VirtualUnit_pathText(image);
    EXPECT_TRUE(KV_Usb_isUnitPath(path.c_str()));
    std::string parsed;
    ASSERT_TRUE(VirtualUnit_parsePath(path.c_str(), &parsed));
    EXPECT_EQ(parsed, image);

    std::unique_ptr<HidDeviceSource> source = UsbDiscovery_createHidSource(image);
    std::vector<std::string> paths;
    (void)source->listInterfaces(&paths);  // a list that fails holds no path either
    EXPECT_EQ(std::count(paths.begin(), paths.end(), path), 0);
    auto opener = std::make_shared<HidrawPortOpener>();
    EXPECT_EQ(opener->open(path.c_str()), nullptr);
    EXPECT_NE(opener->lastFailure().find("not plugged in"), std::string::npos) << opener->lastFailure();
    EXPECT_FALSE(fs::exists(image));

    // Plugged in: listed first and connected; unplugged while connected: no image comes back.
    makeImage(image);
    ASSERT_TRUE(source->listInterfaces(&paths));
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), path);
    UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
    UnitDevice_setPortOpener(device, opener);
    EXPECT_TRUE(KV_Usb_findAndConnect(device, source.get()));
    EXPECT_EQ(opener->openedCount(), 1u);
    fs::remove(image);
    UnitDevice_free(device);
    EXPECT_FALSE(fs::exists(image));
}

TEST(VirtualUnit, MonitorReportsTheImageAppearingAndGoingAsHidEvents) {
    TempFolder folder;
    MonitorSources sources;
    sources.mountTable = folder.file("mounts");
    sources.virtualImage = folder.file("unit.img");
    writeText(sources.mountTable, "");
    std::vector<DeviceEvent> events;
    std::unique_ptr<DeviceMonitor> monitor;
    KV_Usb_registerNotifications([&](const DeviceEvent &e) { events.push_back(e); }, &monitor, sources);
    ASSERT_NE(monitor, nullptr);

    // Another file in the folder is no unit; the image moved into place plugs the unit in.
    makeImage(folder.file("staging.img"));
    fs::rename(folder.file("staging.img"), sources.virtualImage);
    waitAndDispatch(monitor.get());
    std::vector<DeviceEvent> hid = ofClass(events, NOTIFY_CLASS_HID);
    ASSERT_EQ(hid.size(), 1u);
    EXPECT_EQ(hid[0].kind, DEVICE_ARRIVAL);
    EXPECT_EQ(hid[0].path, VirtualUnit_pathText(sources.virtualImage));
    EXPECT_TRUE(KV_Usb_isUnitPath(hid[0].path.c_str()));

    fs::remove(sources.virtualImage);
    waitAndDispatch(monitor.get());
    hid = ofClass(events, NOTIFY_CLASS_HID);
    ASSERT_EQ(hid.size(), 2u);
    EXPECT_EQ(hid[1].kind, DEVICE_REMOVE_COMPLETE);
    EXPECT_EQ(hid[1].path, VirtualUnit_pathText(sources.virtualImage));
}

TEST(VirtualUnit, MonitorReportsBlockDevicesMountedAndUnmountedAsVolumes) {
    TempFolder folder;
    MonitorSources sources;
    sources.mountTable = folder.file("mounts");
    sources.virtualImage.clear();
    writeText(sources.mountTable, "/dev/sdb1 /media/u/A vfat rw 0 0\nproc /proc proc rw 0 0\n");
    std::vector<DeviceEvent> events;
    std::unique_ptr<DeviceMonitor> monitor;
    KV_Usb_registerNotifications([&](const DeviceEvent &e) { events.push_back(e); }, &monitor, sources);
    ASSERT_NE(monitor, nullptr);

    // A file stands in for the mount table here, so there is no signal to wait for: dispatch reads it.
    monitor->dispatch();
    EXPECT_TRUE(ofClass(events, NOTIFY_CLASS_VOLUME).empty());
    writeText(sources.mountTable,
              "/dev/sdb1 /media/u/A vfat rw 0 0\nproc /proc proc rw 0 0\n/dev/sdc1 /media/u/B vfat rw 0 0\n"
              "tmpfs /run tmpfs rw 0 0\n");
    monitor->dispatch();
    writeText(sources.mountTable, "/dev/sdc1 /media/u/B vfat rw 0 0\n");
    monitor->dispatch();

    const std::vector<DeviceEvent> volumes = ofClass(events, NOTIFY_CLASS_VOLUME);
    ASSERT_EQ(volumes.size(), 2u);  // proc and tmpfs are no block devices
    EXPECT_EQ(volumes[0].kind, DEVICE_ARRIVAL);
    EXPECT_EQ(volumes[0].path, "/dev/sdc1");
    EXPECT_EQ(volumes[1].kind, DEVICE_REMOVE_COMPLETE);
    EXPECT_EQ(volumes[1].path, "/dev/sdb1");
}

TEST(HidrawPort, FailuresNameTheNodeAndARefusalExplainsTheUdevRule) {
    TempFolder folder;
    std::string failure;
    EXPECT_EQ(HidrawPort_open((folder.file("hidraw9") + "?vid_0416&pid_b500").c_str(), &failure), nullptr);
    EXPECT_EQ(failure, "cannot open " + folder.file("hidraw9") + ": No such file or directory");

    // A node the user may not open, tried as an unprivileged user. The folder is private: others may pass
    // through it here, so the refusal comes from the node itself.
    ASSERT_EQ(::chmod(folder.file("").c_str(), 0755), 0);
    const std::string node = folder.file("hidraw7");
    writeText(node, "");
    ASSERT_EQ(::chmod(node.c_str(), 0), 0);
    EXPECT_EXIT(
        {
            if (::getuid() == 0 && ::setuid(65534) != 0) {
                std::_Exit(2);
            }
            std::string refusal;
            const bool opened = HidrawPort_open((node + "?vid_0416&pid_b500").c_str(), &refusal) != nullptr;
            std::fprintf(stderr, "%s\n", refusal.c_str());
            std::_Exit(opened ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "permission denied on .*hidraw7: the udev rule 70-torvane.rules .*/usr/lib/udev/rules.d.*torvane-cli doctor");
}

namespace {

// Hands out one prepared channel.
class PreparedOpener final : public HidPortOpener {
public:
    explicit PreparedOpener(std::unique_ptr<ReportChannel> channel) : channel_(std::move(channel)) {}
    std::unique_ptr<ReportChannel> open(const char *) override { return std::move(channel_); }

private:
    std::unique_ptr<ReportChannel> channel_;
};

}  // namespace

// A paced unit moves at most one report per 1 ms frame each way: a read of 8 KiB (128 reports from the unit) takes
// at least 127 frames, whether the channel is asked for directly or a virtual unit is paced by TORVANE_SIM_PACE;
// what it reads is the unit's flash. (Only a lower bound is asserted: the machine may always be slower.)
TEST(PacedUnit, AnswersAtMostOneReportPerFrame) {
    TempFolder folder;
    const std::string image = folder.file("paced.img");
    makeImage(image);
    constexpr uint32_t kRead = 8192;
    struct Case {
        const char *label;
        bool throughVariable;
    };
    for (const Case c : {Case{"PacedUnit_connect", false}, Case{"TORVANE_SIM_PACE=1", true}}) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<ReportChannel> channel;
        if (c.throughVariable) {
            setenv(kSimPaceVariable, "1", 1);
            EXPECT_TRUE(PacedUnit_wanted());
            channel = VirtualUnit_open(image, nullptr);
            unsetenv(kSimPaceVariable);
        } else {
            std::shared_ptr<SimUnit> unit = SimUnit_openImage(image.c_str());
            ASSERT_NE(unit, nullptr);
            channel = PacedUnit_connect(unit);
        }
        ASSERT_NE(channel, nullptr);
        UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
        UnitDevice_setPortOpener(device, std::make_shared<PreparedOpener>(std::move(channel)));
        ASSERT_TRUE(KV_Machine_connect(device, "paced"));
        std::vector<uint8_t> read(kRead, 0);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(KV_Machine_readFlash(device, 0, read.data(), kRead, 0));
        const auto taken = std::chrono::steady_clock::now() - begin;
        UnitDevice_free(device);  // unplugs the unit and ends its serving thread
        EXPECT_GE(taken, std::chrono::milliseconds(kRead / kHidPayloadSize - 1));
        EXPECT_EQ(read, std::vector<uint8_t>(kRead, 0xFF));
    }
    for (const char *value : {"", "0", "yes", "11"}) {
        setenv(kSimPaceVariable, value, 1);
        EXPECT_FALSE(PacedUnit_wanted()) << value;
    }
    unsetenv(kSimPaceVariable);
}
