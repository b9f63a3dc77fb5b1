/*
 * Lists mounted volumes from a mount table and examines each through sysfs. volumes() reads the
 * table, keeps sources under "/dev/" that are not floppy nodes, takes each device once, and orders
 * the result by mount point. The other methods take a volume's device name, resolve it through the
 * sysfs class/block link to its own folder and its disk's folder, and then read attributes there,
 * send an eject to the disk's node or fsync a file. roots_ supplies the mount table path, the
 * sysfs root and the devices root.
 */
#include "platform/SysfsStorage.h"

#include "base/Bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <mntent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace {

// The vendor text follows the fixed fields of the standard storage descriptor.
constexpr size_t kDescriptorTextOffset = 36;
// Longest attribute text read from sysfs.
constexpr size_t kAttributeSize = 256;

std::string baseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentFolder(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The a: and b: of drive letters: floppy drives are never examined.
bool isFloppy(const std::string &name) {
    // Needs "fd" and at least one character after it, all digits: "fd0" matches, while "fd" alone
    // and "fdx" do not.
    return name.size() > 2 && name.compare(0, 2, "fd") == 0 &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of a sysfs attribute file with the line end sysfs adds removed; false when it cannot be read.
bool readAttribute(const std::string &path, std::string *text) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char buffer[kAttributeSize];
    // One read of at most 256 bytes, so a longer attribute comes back cut; a short read is not an
    // error.
    const size_t length = std::fread(buffer, 1, sizeof buffer, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return false;
    }
    text->assign(buffer, length);
    if (!text->empty() && text->back() == '\n') {
        text->pop_back();
    }
    return true;
}

bool hasEntries(const std::string &folder) {
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

class SysfsStorage final : public RemovableStorage {
public:
    explicit SysfsStorage(SysfsStorageRoots roots) : roots_(std::move(roots)) {}

    std::vector<StorageVolume> volumes() override {
        std::vector<std::pair<std::string, StorageVolume>> mounts;  // mount point, volume
        FILE *table = ::setmntent(roots_.mountTable.c_str(), "r");
        if (table == nullptr) {
            return {};
        }
        std::set<std::string> seen;
        mntent entry{};
        char buffer[4096];
        while (::getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
            const std::string device = entry.mnt_fsname;
            // The seen set keeps only the first table entry of a device, so a device mounted twice
            // shows up once, at the mount point listed first.
            if (device.compare(0, 5, "/dev/") != 0 || isFloppy(baseName(device)) || !seen.insert(device).second) {
                continue;
            }
            std::string root = entry.mnt_dir;
            // Roots always end in "/": "/media/usb" becomes "/media/usb/", and "/" stays "/".
            if (root.empty() || root.back() != '/') {
                root += '/';
            }
            mounts.push_back({entry.mnt_dir, StorageVolume{root, device}});
        }
        ::endmntent(table);
        // Descending text order puts "/media/usb" before "/media" and "/" after both, so a mount
        // point comes before any folder that holds it. The sort is stable, so equal mount points
        // keep table order.
        std::stable_sort(mounts.begin(), mounts.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::vector<StorageVolume> ordered;
        for (auto &mount : mounts) {
            ordered.push_back(std::move(mount.second));
        }
        return ordered;
    }

    bool isRemovable(const StorageVolume &volume) override {
        std::string entry;
        std::string disk;
        std::string removable;
        return resolve(volume, &entry, &disk) && readAttribute(disk + "/removable", &removable) && removable == "1";
    }

    bool queryDescriptor(const StorageVolume &volume, uint8_t *descriptor, size_t size) override {
        std::string entry;
        std::string disk;
        // A size with no room past the text offset is refused. So is a volume whose entry has
        // slaves (it is stacked on other block devices) or whose disk has no device folder.
        if (descriptor == nullptr || size <= kDescriptorTextOffset || !resolve(volume, &entry, &disk) ||
            hasEntries(entry + "/slaves") || !exists(disk + "/device")) {
            return false;
        }
        std::string vendor;
        if (!readAttribute(disk + "/device/vendor", &vendor)) {
            return true;  // a disk without a vendor text: offset 0
        }
        // One byte is left for the closing zero. With size 64, at most 27 vendor bytes go to
        // offsets 36..62 and the zero goes to 63.
        const size_t length = std::min(vendor.size(), size - kDescriptorTextOffset - 1);
        std::memcpy(descriptor + kDescriptorTextOffset, vendor.data(), length);
        descriptor[kDescriptorTextOffset + length] = 0;
        // The offset field is written only when a vendor text was read; otherwise the descriptor
        // is left as the caller gave it.
        Bytes_writeU32(descriptor, size, kStorageDescriptorVendorOffsetField, uint32_t(kDescriptorTextOffset));
        return true;
    }

    void eject(const StorageVolume &volume) override {
        std::string entry;
        std::string disk;
        if (!resolve(volume, &entry, &disk)) {
            return;
        }
        // The node is named after the disk's sysfs folder, not the partition's, so the eject goes
        // to the whole disk. Open and ioctl failures are silently ignored.
        const std::string node = roots_.devices + "/" + baseName(disk);
        const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        ::ioctl(fd, CDROMEJECT, 0);
        ::close(fd);
    }

    void syncFile(const char *path) override {
        // A path that cannot be opened is skipped, and the fsync result is not checked.
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

private:
    // The volume's sysfs folder and that of the disk it lies on (itself for a whole disk, the parent for a
    // partition). False when sysfs does not know the volume.
    bool resolve(const StorageVolume &volume, std::string *entry, std::string *disk) const {
        // realpath follows the link into the device tree, where a partition's folder lies inside
        // its disk's. For example, .../sda/sda1 has a "partition" file, so its disk is .../sda.
        const std::string link = roots_.sysfs + "/class/block/" + baseName(volume.device);
        char real[PATH_MAX];
        if (::realpath(link.c_str(), real) == nullptr) {
            return false;
        }
        *entry = real;
        *disk = exists(*entry + "/partition") ? parentFolder(*entry) : *entry;
        return true;
    }

    SysfsStorageRoots roots_;
};

}  // namespace

std::unique_ptr<RemovableStorage> SysfsStorage_create(const SysfsStorageRoots &roots) {
    return std::make_unique<SysfsStorage>(roots);
}
