// The disk-mode scan over the Linux removable storage, pointed at a fake sysfs tree, a fake mount table
// and temporary folders as the volumes' roots: the order the volumes are walked in, the volumes that are
// never touched (floppy drives, fixed disks), and the switch itself (eject, then "1.txt" with the kick text).
#include "TorvaneConfig.h"
#include "common_k27/KV_Usb.h"
#include "platform/SysfsStorage.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Passes every call on to the Linux storage and records it as "call volume-root-name".
class RecordingStorage final : public RemovableStorage {
public:
    explicit RecordingStorage(std::unique_ptr<RemovableStorage> inner) : inner_(std::move(inner)) {}

    std::vector<StorageVolume> volumes() override {
        std::vector<StorageVolume> list = inner_->volumes();
        for (const StorageVolume &v : list) {
            listed.push_back(name(v) + " " + v.device);
        }
        return list;
    }
    bool isRemovable(const StorageVolume &v) override {
        calls.push_back("removable " + name(v));
        return inner_->isRemovable(v);
    }
    bool queryDescriptor(const StorageVolume &v, uint8_t *descriptor, size_t size) override {
        calls.push_back("query " + name(v));
        return inner_->queryDescriptor(v, descriptor, size);
    }
    void eject(const StorageVolume &v) override {
        calls.push_back("eject " + name(v));
        switchFileBeforeEject = fs::exists(v.root + kSwitchFileName);
        inner_->eject(v);
    }
    void syncFile(const char *path) override {
        calls.push_back("sync " + fs::path(path).parent_path().filename().string() + "/" +
                        fs::path(path).filename().string());
        inner_->syncFile(path);
    }

    std::vector<std::string> listed;
    std::vector<std::string> calls;
    bool switchFileBeforeEject = false;

private:
    static std::string name(const StorageVolume &v) { return fs::path(v.root).parent_path().filename().string(); }
    std::unique_ptr<RemovableStorage> inner_;
};

// A fake system: sysfs, a mount table and the mount roots, all under one temporary folder.
class FakeSystem {
public:
    FakeSystem() {
        base_ = ScratchFolder_make("disk");
        EXPECT_FALSE(base_.empty());
        fs::create_directories(base_ / "sys/class/block");
        fs::create_directories(base_ / "dev");
        fs::create_directories(base_ / "mnt");
    }
    ~FakeSystem() { fs::remove_all(base_); }
    FakeSystem(const FakeSystem &) = delete;
    FakeSystem &operator=(const FakeSystem &) = delete;

    // A disk in sysfs with its removable flag and, when vendor is given, its SCSI vendor text (sysfs
    // adds a line end).
    void addDisk(const std::string &disk, bool removable, const char *vendor) {
        const fs::path folder = base_ / "sys/devices/usb/block" / disk;
        fs::create_directories(folder / "device");
        write(folder / "removable", removable ? "1\n" : "0\n");
        if (vendor != nullptr) {
            write(folder / "device/vendor", std::string(vendor) + "\n");
        }
        fs::create_directory_symlink(fs::path("../../devices/usb/block") / disk, base_ / "sys/class/block" / disk);
    }
    void addPartition(const std::string &disk, const std::string &partition) {
        const fs::path folder = base_ / "sys/devices/usb/block" / disk / partition;
        fs::create_directories(folder);
        write(folder / "partition", "1\n");
        fs::create_directory_symlink(fs::path("../../devices/usb/block") / disk / partition,
                                     base_ / "sys/class/block" / partition);
    }
    // A mapped volume built over another block device.
    void addMapped(const std::string &name, const std::string &slave) {
        const fs::path folder = base_ / "sys/devices/virtual/block" / name;
        fs::create_directories(folder / "slaves" / slave);
        fs::create_directories(folder / "device");
        write(folder / "removable", "1\n");
        write(folder / "device/vendor", "velqorn\n");
        fs::create_directory_symlink(fs::path("../../devices/virtual/block") / name, base_ / "sys/class/block" / name);
    }
    // Mounts device at mnt/<folder> (the mount table escapes a blank as \040).
    void mount(const std::string &device, const std::string &folder) {
        const fs::path root = base_ / "mnt" / folder;
        fs::create_directories(root);
        std::string dir = root.string();
        for (size_t at = dir.find(' '); at != std::string::npos; at = dir.find(' ', at)) {
            dir.replace(at, 1, "\\040");
        }
        table_ += device + " " + dir + " vfat rw,nosuid 0 0\n";
        write(base_ / "mounts", table_);
    }

    fs::path devices() const { return base_ / "dev"; }
    SysfsStorageRoots roots() const {
        return {(base_ / "sys").string(), (base_ / "mounts").string(), (base_ / "dev").string()};
    }
    fs::path root(const std::string &folder) const { return base_ / "mnt" / folder; }
    bool switchFileIn(const std::string &folder) const { return fs::exists(root(folder) / kSwitchFileName); }
    std::string switchFileText(const std::string &folder) const {
        return ProgramRun_readText(root(folder) / kSwitchFileName);
    }

private:
    static void write(const fs::path &path, const std::string &text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::path base_;
    std::string table_;
};

// Stand-in device nodes (plain files) in a folder, and the names of those opened since, seen by inotify.
class NodeOpens {
public:
    NodeOpens(const fs::path &folder, const std::vector<std::string> &nodes) {
        for (const std::string &node : nodes) {
            std::ofstream(folder / node).put('\0');
        }
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
    }
    ~NodeOpens() { ::close(fd_); }
    NodeOpens(const NodeOpens &) = delete;
    NodeOpens &operator=(const NodeOpens &) = delete;

    // Names opened so far, in order; the events of a finished call are all queued when it returns.
    std::vector<std::string> opened() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0) {
                    names.emplace_back(event->name);
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_ = -1;
};

}  // namespace

TEST(DiskSwitch, VolumesAreWalkedFromTheLastMountPointDownAndTheFirstUnitIsSwitched) {
    FakeSystem sys;
    sys.addDisk("fd0", true, "velqorn");   // floppy drive: never listed
    sys.addDisk("sda", false, "velqorn");  // fixed disk: never queried
    sys.addPartition("sda", "sda1");
    sys.addDisk("sdd", true, "KINGSTON");  // removable, another vendor, mounted whole
    sys.addDisk("sdc", true, "VELQORN ");
    sys.addPartition("sdc", "sdc1");
    sys.addDisk("sdb", true, "velqorn");
    sys.addPartition("sdb", "sdb1");
    sys.mount("/dev/sdb1", "a");
    sys.mount("/dev/sdc1", "c x");
    sys.mount("/dev/sdd", "d");
    sys.mount("/dev/sda1", "y");
    sys.mount("/dev/fd0", "z");
    sys.mount("tmpfs", "t");  // not a block device

    // The eject goes to the node of the disk the switched partition lies on, and to no other node.
    NodeOpens opens(sys.devices(), {"sda", "sda1", "sdb", "sdb1", "sdc", "sdc1", "sdd", "fd0"});

    RecordingStorage storage(SysfsStorage_create(sys.roots()));
    EXPECT_TRUE(KV_Usb_switchDiskUnit(&storage));

    EXPECT_EQ(opens.opened(), std::vector<std::string>{"sdc"});
    EXPECT_EQ(storage.listed, (std::vector<std::string>{"y /dev/sda1", "d /dev/sdd", "c x /dev/sdc1", "a /dev/sdb1"}));
    EXPECT_EQ(storage.calls, (std::vector<std::string>{"removable y", "removable d", "query d", "removable c x",
                                                       "query c x", "eject c x", "sync c x/1.txt"}));
    EXPECT_FALSE(storage.switchFileBeforeEject);
    EXPECT_EQ(sys.switchFileText("c x"), std::string(TorvaneConfig::kKickText, 7));
    for (const char *untouched : {"a", "d", "y", "z"}) {
        EXPECT_FALSE(sys.switchFileIn(untouched)) << untouched;
    }
}

// A unit whose volume takes no "1.txt" (here a folder of that name is in the way) still counts as switched:
// the scan stops there and leaves the next unit alone.
TEST(DiskSwitch, AUnitWhereTheSwitchFileCannotBeWrittenStillEndsTheScan) {
    FakeSystem sys;
    sys.addDisk("sdb", true, "velqorn");
    sys.addDisk("sdc", true, "velqorn");
    sys.mount("/dev/sdb", "b");
    sys.mount("/dev/sdc", "c");
    fs::create_directory(sys.root("c") / kSwitchFileName);

    RecordingStorage storage(SysfsStorage_create(sys.roots()));
    EXPECT_TRUE(KV_Usb_switchDiskUnit(&storage));
    EXPECT_EQ(storage.calls, (std::vector<std::string>{"removable c", "query c", "eject c"}));
    EXPECT_TRUE(fs::is_directory(sys.root("c") / kSwitchFileName));
    EXPECT_FALSE(sys.switchFileIn("b"));
}

TEST(DiskSwitch, NothingIsSwitchedWithoutAUnitOnASingleRemovableDisk) {
    FakeSystem sys;
    sys.addDisk("sdb", true, "VELQORN");
    sys.addPartition("sdb", "sdb1");
    sys.addMapped("dm-0", "sdb1");      // spans another device: no one disk to ask
    sys.addDisk("sdc", true, nullptr);  // a removable disk without a vendor text
    sys.addDisk("sdd", true, "velq\x01orn");
    sys.mount("/dev/dm-0", "m");
    sys.mount("/dev/sdc", "c");
    sys.mount("/dev/sdd", "d");
    sys.mount("/dev/sde1", "e");  // unknown to sysfs

    RecordingStorage storage(SysfsStorage_create(sys.roots()));
    EXPECT_FALSE(KV_Usb_switchDiskUnit(&storage));
    EXPECT_EQ(storage.calls, (std::vector<std::string>{"removable m", "query m", "removable e", "removable d",
                                                       "query d", "removable c", "query c"}));
    for (const char *folder : {"m", "c", "d", "e"}) {
        EXPECT_FALSE(sys.switchFileIn(folder)) << folder;
    }
}

TEST(DiskSwitch, AMissingMountTableListsNoVolume) {
    const fs::path folder = ScratchFolder_make("disk-no-mounts");
    ASSERT_FALSE(folder.empty());
    SysfsStorageRoots roots;
    roots.mountTable = (folder / "mounts").string();  // never made
    RecordingStorage storage(SysfsStorage_create(roots));
    EXPECT_FALSE(KV_Usb_switchDiskUnit(&storage));
    EXPECT_TRUE(storage.listed.empty());
    fs::remove_all(folder);
}
