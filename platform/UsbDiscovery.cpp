/*
 * Finds and watches units on Linux through libudev. It lists hidraw nodes with a path text built
 * from their HID ids, placing plugged virtual-unit images ahead of them. The monitor gathers three
 * sources under one epoll descriptor: a udev netlink monitor, the mount table (priority events)
 * and inotify on the folders of virtual images. Each dispatch drains all three and turns every
 * change into a DeviceEvent for the handler, on the caller's thread. Connecting first installs a
 * fresh HidrawPortOpener, whose open count afterwards tells whether any port was reached.
 */
#include "platform/UsbDiscovery.h"

#include "base/Bytes.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/KV_Usb.h"
#include "platform/HidrawPort.h"
#include "sim/SimSerial.h"

#include <fcntl.h>
#include <libudev.h>
#include <mntent.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// inotify event record: wd i32, mask u32, cookie u32, name length u32, then the name.
constexpr size_t kInotifyMaskOffset = 4;
// Each inotify record is a 16-byte header followed by nameLength bytes of name, padded with NULs.
constexpr size_t kInotifyLengthOffset = 12;
constexpr size_t kInotifyHeaderSize = 16;

// Holds one udev context for its own lifetime. Copying is deleted so the unref runs exactly once.
// The context is null when udev_new fails, and every user checks for that.
struct UdevContext {
    udev *context = udev_new();
    ~UdevContext() { udev_unref(context); }
    UdevContext() = default;
    UdevContext(const UdevContext &) = delete;
    UdevContext &operator=(const UdevContext &) = delete;
};

// Path text of a hidraw device from its HID parent's ids.
std::string hidrawPathText(udev_device *device) {
    const char *node = udev_device_get_devnode(device);
    if (node == nullptr) {
        return std::string();
    }
    // HID_ID is "bus:vendor:product" in hex. Without a HID parent the value is null, and the path
    // text is the node alone.
    udev_device *parent = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    return UsbDiscovery_hidPathText(node,
                                    parent != nullptr ? udev_device_get_property_value(parent, "HID_ID") : nullptr);
}

// The hidraw nodes present now, by sysfs path, with their path texts and USB ports. False when udev
// cannot be asked.
bool enumerateHidraw(udev *context, std::vector<UnitPort> *nodes) {
    if (context == nullptr) {
        return false;
    }
    // The enumeration is freed below even when the scan fails. With a null list start the foreach
    // runs no iterations.
    udev_enumerate *enumerate = udev_enumerate_new(context);
    if (enumerate == nullptr) {
        return false;
    }
    const bool scanned = udev_enumerate_add_match_subsystem(enumerate, "hidraw") >= 0 &&
                         udev_enumerate_scan_devices(enumerate) >= 0;
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, scanned ? udev_enumerate_get_list_entry(enumerate) : nullptr) {
        // A device that is gone by now is simply not present.
        udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) {
            continue;
        }
        UnitPort port;
        port.path = hidrawPathText(device);
        // The path text is empty only for a device without a node, so such devices are skipped.
        if (!port.path.empty()) {
            port.node = udev_device_get_devnode(device);
            // The USB device's kernel name is its bus and hub port chain ("1-2.3"): the same for every
            // unit plugged into that port.
            udev_device *usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
            if (usb != nullptr) {
                const char *name = udev_device_get_sysname(usb);
                const char *serial = udev_device_get_sysattr_value(usb, "serial");
                // The kernel name, e.g. "1-2.3", stays the same for whichever unit sits in that
                // hub port.
                port.portPath = name != nullptr ? name : "";
                // The device's own text: no longer than a USB string descriptor holds.
                port.serial = serial != nullptr ? std::string(serial).substr(0, kUnitSerialMaxLength) : "";
            }
            // Nodes are appended after whatever the caller already placed, so listPorts keeps its
            // virtual units first.
            nodes->push_back(port);
        }
        // Parents obtained from a device are not referenced separately; they go with this unref.
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    // True with no nodes means udev answered and nothing is plugged.
    return scanned;
}

class UdevHidSource final : public HidDeviceSource {
public:
    // The image list is resolved once, here. Whether each image is plugged is asked again at every
    // listing.
    explicit UdevHidSource(const std::string &virtualImage) : virtualImages_(VirtualUnit_imageList(virtualImage)) {}

    bool listInterfaces(std::vector<std::string> *paths) override {
        paths->clear();
        for (const std::string &image : virtualImages_) {
            if (VirtualUnit_isPlugged(image)) {
                paths->push_back(VirtualUnit_pathText(image));
            }
        }
        std::vector<UnitPort> ports;
        const bool listed = UsbDiscovery_listPorts(&ports, std::string());
        for (const UnitPort &port : ports) {
            paths->push_back(port.path);
        }
        // True when udev answered, or when anything at all was listed. For example, no udev but
        // one plugged virtual unit still gives true.
        return listed || !paths->empty();
    }

private:
    std::vector<std::string> virtualImages_;
};

// Block-device mounts of the mount table: (device, mount point).
std::set<std::pair<std::string, std::string>> readBlockMounts(const std::string &table) {
    // The set drops duplicate (device, mount point) pairs and orders them. A table that cannot be
    // opened reads as having no mounts.
    std::set<std::pair<std::string, std::string>> mounts;
    FILE *file = ::setmntent(table.c_str(), "r");
    if (file == nullptr) {
        return mounts;
    }
    mntent entry{};
    char buffer[4096];
    while (::getmntent_r(file, &entry, buffer, sizeof buffer) != nullptr) {
        // Only sources under "/dev/" count, so proc, tmpfs and similar mounts are skipped.
        if (std::strncmp(entry.mnt_fsname, "/dev/", 5) == 0) {
            mounts.insert({entry.mnt_fsname, entry.mnt_dir});
        }
    }
    ::endmntent(file);
    return mounts;
}

// Class number of a notification class, found the way a notification's class GUID is classified.
int32_t classNumber(int32_t notificationClass) {
    uint8_t guid[kClassGuidSize];
    // The class is mapped to its GUID and back through the same classifier used for notifications.
    // A class with no known GUID is reported as a volume.
    return KV_Usb_classGuid(notificationClass, guid) ? KV_Usb_classOfNotification(guid) : NOTIFY_CLASS_VOLUME;
}

// Owns the epoll descriptor and the sources registered in it. handler_ is called synchronously
// from dispatch().
class UdevDeviceMonitor final : public DeviceMonitor {
public:
    UdevDeviceMonitor(DeviceEventHandler handler, MonitorSources sources)
        : handler_(std::move(handler)), sources_(std::move(sources)) {}

    // The destructor body releases the monitor first; udev_, a member, is released only
    // afterwards, so the monitor never outlives its context.
    ~UdevDeviceMonitor() override {
        udev_monitor_unref(monitor_);
        if (mountsFd_ >= 0) {
            ::close(mountsFd_);
        }
        if (inotifyFd_ >= 0) {
            ::close(inotifyFd_);
        }
        if (epollFd_ >= 0) {
            ::close(epollFd_);
        }
    }

    UdevDeviceMonitor(const UdevDeviceMonitor &) = delete;
    UdevDeviceMonitor &operator=(const UdevDeviceMonitor &) = delete;

    // Sets up every source it can; false when one is missing (the others still work). epollFd_ < 0
    // afterwards means nothing can be watched at all.
    bool start() {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epollFd_ < 0) {
            return false;
        }
        // Each source is started even when an earlier one failed, so a partial monitor still
        // watches what it can.
        const bool udevWatched = startUdev();
        const bool mountsWatched = startMounts();
        const bool virtualWatched = startVirtual();
        return udevWatched && mountsWatched && virtualWatched;
    }

    bool isUsable() const { return epollFd_ >= 0; }

    int fd() const override { return epollFd_; }

    void dispatch() override {
        dispatchUdev();
        dispatchMounts();
        dispatchVirtual();
    }

private:
    // data.fd is recorded, but dispatch() does not look at which descriptor woke it; it polls
    // every source.
    bool watch(int fd, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    bool startUdev() {
        if (udev_.context == nullptr) {
            Log_print("UsbDiscovery", __LINE__, __FUNCTION__, "udev is not available");
            return false;
        }
        monitor_ = udev_monitor_new_from_netlink(udev_.context, "udev");
        // Every filter is added before udev_monitor_enable_receiving, which installs them. Only
        // usb_device, block, hidraw and net events get through.
        const bool started = monitor_ != nullptr &&
                             udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") >= 0 &&
                             udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) >= 0 &&
                             udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) >= 0 &&
                             udev_monitor_filter_add_match_subsystem_devtype(monitor_, "net", nullptr) >= 0 &&
                             udev_monitor_enable_receiving(monitor_) >= 0 &&
                             watch(udev_monitor_get_fd(monitor_), EPOLLIN);
        if (!started) {
            Log_print("UsbDiscovery", __LINE__, __FUNCTION__, "cannot watch udev events");
            // With monitor_ null, dispatchUdev does nothing from here on.
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
            return false;
        }
        // Nodes present now keep their path text for their removal.
        std::vector<UnitPort> nodes;
        // Receiving is already on when this runs. A node that appears in between is found both
        // here and by an arrival, and both write the same map entry.
        enumerateHidraw(udev_.context, &nodes);
        for (const UnitPort &node : nodes) {
            // The map is keyed by devnode, the same name handleUdev uses when the node is removed.
            hidrawPaths_.insert({node.node, node.path});
        }
        return true;
    }

    // The mount table signals a change as a priority event; every dispatch reads it again either way.
    bool startMounts() {
        // This is the baseline against which the first dispatch reports differences.
        mounts_ = readBlockMounts(sources_.mountTable);
        mountsFd_ = ::open(sources_.mountTable.c_str(), O_RDONLY | O_CLOEXEC);
        if (mountsFd_ < 0 || !watch(mountsFd_, EPOLLPRI)) {
            Log_print("UsbDiscovery", __LINE__, __FUNCTION__, "cannot watch the mount table %s",
                      sources_.mountTable.c_str());
            return false;
        }
        return true;
    }

    // Watches the folder of every virtual unit's image for the file appearing and going.
    bool startVirtual() {
        // With no images there is nothing to watch: no inotify descriptor is made and the result
        // is true.
        const std::vector<std::string> images = VirtualUnit_imageList(sources_.virtualImage);
        if (images.empty()) {
            return true;
        }
        // IN_NONBLOCK lets the read loop in dispatchVirtual end when the queue is empty instead of
        // blocking.
        inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd_ < 0 || !watch(inotifyFd_, EPOLLIN)) {
            Log_print("UsbDiscovery", __LINE__, __FUNCTION__, "cannot watch the virtual units' folders");
            return false;
        }
        bool all = true;
        for (const std::string &image : images) {
            const size_t slash = image.rfind('/');
            // "unit.img" gives ".", "/unit.img" gives "/", and "/a/b/unit.img" gives "/a/b".
            const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : image.substr(0, slash);
            // Watching a folder twice gives its one watch descriptor again.
            const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(),
                                               IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
            // A folder that cannot be watched is logged and skipped; the other images are still
            // watched.
            if (wd < 0) {
                Log_print("UsbDiscovery", __LINE__, __FUNCTION__, "cannot watch the virtual unit's folder %s",
                          folder.c_str());
                all = false;
                continue;
            }
            // The name is the part after the last slash, which is what an inotify event in that
            // folder reports.
            virtualWatches_.push_back({wd, slash == std::string::npos ? image : image.substr(slash + 1), image});
        }
        return all;
    }

    // Without a handler, events are dropped.
    void deliver(uint32_t kind, int32_t notificationClass, const std::string &path) {
        if (handler_) {
            handler_(DeviceEvent{kind, classNumber(notificationClass), path});
        }
    }

    void dispatchUdev() {
        if (monitor_ == nullptr) {
            return;
        }
        // Loops until the monitor has no further device to hand out.
        while (udev_device *device = udev_monitor_receive_device(monitor_)) {
            handleUdev(device);
            udev_device_unref(device);
        }
    }

    void handleUdev(udev_device *device) {
        const char *action = udev_device_get_action(device);
        const char *subsystem = udev_device_get_subsystem(device);
        if (action == nullptr || subsystem == nullptr) {
            return;
        }
        // Other actions, such as change or bind, produce no event.
        uint32_t kind = 0;
        if (std::strcmp(action, "add") == 0) {
            kind = DEVICE_ARRIVAL;
        } else if (std::strcmp(action, "remove") == 0) {
            kind = DEVICE_REMOVE_COMPLETE;
        } else {
            return;
        }
        const char *node = udev_device_get_devnode(device);
        // Devices without a node, such as network interfaces, are named by their sysfs path.
        const std::string name = node != nullptr ? node : udev_device_get_syspath(device);
        if (std::strcmp(subsystem, "hidraw") == 0) {
            // A hidraw event carries the path text the unit is listed under, not the bare node.
            deliver(kind, NOTIFY_CLASS_HID, hidrawPath(kind, device, name));
        } else if (std::strcmp(subsystem, "usb") == 0) {
            deliver(kind, NOTIFY_CLASS_USB_DEVICE, name);
        } else if (std::strcmp(subsystem, "block") == 0) {
            deliver(kind, NOTIFY_CLASS_DISK, name);
        } else if (std::strcmp(subsystem, "net") == 0) {
            deliver(kind, NOTIFY_CLASS_NET, name);
        }
    }

    // On arrival the text is built from the device's parents and remembered. On removal the
    // remembered text is returned and forgotten; a node never seen gives the node alone.
    std::string hidrawPath(uint32_t kind, udev_device *device, const std::string &node) {
        if (kind == DEVICE_ARRIVAL) {
            const std::string path = hidrawPathText(device);
            hidrawPaths_[node] = path;
            return path;
        }
        const auto known = hidrawPaths_.find(node);
        if (known == hidrawPaths_.end()) {
            return node;
        }
        const std::string path = known->second;
        hidrawPaths_.erase(known);
        return path;
    }

    void dispatchMounts() {
        // A device that moves to a new mount point differs as a pair, so it gives a removal and
        // then an arrival. All removals are delivered before any arrival.
        const std::set<std::pair<std::string, std::string>> now = readBlockMounts(sources_.mountTable);
        for (const auto &mount : mounts_) {
            if (now.count(mount) == 0) {
                // The event names the device, not the mount point.
                deliver(DEVICE_REMOVE_COMPLETE, NOTIFY_CLASS_VOLUME, mount.first);
            }
        }
        for (const auto &mount : now) {
            if (mounts_.count(mount) == 0) {
                deliver(DEVICE_ARRIVAL, NOTIFY_CLASS_VOLUME, mount.first);
            }
        }
        mounts_ = now;
    }

    void dispatchVirtual() {
        if (inotifyFd_ < 0) {
            return;
        }
        // 4096 bytes hold at least one record with a maximal name, since the header is 16 bytes
        // and a name is at most 256. The loop ends when read gives 0 or fails, including EAGAIN.
        alignas(8) uint8_t buffer[4096];
        for (;;) {
            const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
            if (length <= 0) {
                return;
            }
            size_t offset = 0;
            while (offset + kInotifyHeaderSize <= size_t(length)) {
                const size_t size = size_t(length);
                const int32_t wd = int32_t(Bytes_u32(buffer, size, offset));
                const uint32_t mask = Bytes_u32(buffer, size, offset + kInotifyMaskOffset);
                const uint32_t nameLength = Bytes_u32(buffer, size, offset + kInotifyLengthOffset);
                const size_t nameOffset = offset + kInotifyHeaderSize;
                // A name that runs past the bytes read stops parsing of the rest of this read.
                if (nameLength > size - nameOffset) {
                    return;
                }
                const std::string name(reinterpret_cast<const char *>(buffer + nameOffset),
                                       strnlen(reinterpret_cast<const char *>(buffer + nameOffset), nameLength));
                for (const VirtualWatch &unit : virtualWatches_) {
                    // Images in one folder share one wd, so the name alone decides which unit an
                    // event belongs to. A directory with that name is ignored.
                    if (unit.wd == wd && unit.name == name && (mask & IN_ISDIR) == 0) {
                        // A create or a move into the folder means arrival. A delete or a move out
                        // means removal.
                        const uint32_t kind = (mask & (IN_CREATE | IN_MOVED_TO)) != 0 ? DEVICE_ARRIVAL
                                                                                      : DEVICE_REMOVE_COMPLETE;
                        // The path matches the one listInterfaces gives for a plugged image.
                        deliver(kind, NOTIFY_CLASS_HID, VirtualUnit_pathText(unit.image));
                    }
                }
                offset = nameOffset + nameLength;
            }
        }
    }

    DeviceEventHandler handler_;
    MonitorSources sources_;
    UdevContext udev_;
    udev_monitor *monitor_ = nullptr;
    int epollFd_ = -1;
    int mountsFd_ = -1;
    int inotifyFd_ = -1;
    // A virtual unit's image file: the watch of its folder, its name there, the image as it was given.
    struct VirtualWatch {
        int wd;
        std::string name;
        std::string image;
    };
    std::vector<VirtualWatch> virtualWatches_;
    std::map<std::string, std::string> hidrawPaths_;        // node -> path text it arrived with
    std::set<std::pair<std::string, std::string>> mounts_;  // block-device mounts at the last look
};

}  // namespace

std::string UsbDiscovery_hidPathText(const char *node, const char *hidId) {
    if (node == nullptr) {
        return std::string();
    }
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    char rest = 0;
    // The %c catches trailing text: "0003:1234:5678x" scans 4 fields and is refused, giving the
    // node alone.
    if (hidId == nullptr || std::sscanf(hidId, "%x:%x:%x%c", &bus, &vendor, &product, &rest) != 3) {
        return node;
    }
    char identity[64];
    // HID_ID "0003:00001234:00005678" gives "?vid_1234&pid_5678". At most 26 characters come out,
    // well within 64.
    Text_format(identity, sizeof identity, "?vid_%04x&pid_%04x", vendor, product);
    return std::string(node) + identity;
}

bool UsbDiscovery_listPorts(std::vector<UnitPort> *ports, const std::string &virtualImage) {
    ports->clear();
    // Virtual units come first, with kVirtualPortPath as their port and the serial read from the
    // image.
    for (const std::string &image : VirtualUnit_imageList(virtualImage)) {
        if (VirtualUnit_isPlugged(image)) {
            ports->push_back({VirtualUnit_pathText(image), image, kVirtualPortPath, SimSerial_read(image)});
        }
    }
    // A fresh context is made for each call and released on return.
    UdevContext udev;
    // The result reflects udev only; plugged virtual units are listed even when it is false.
    return enumerateHidraw(udev.context, ports);
}

std::unique_ptr<HidDeviceSource> UsbDiscovery_createHidSource(const std::string &virtualImage) {
    return std::make_unique<UdevHidSource>(virtualImage);
}

bool KV_Usb_registerNotifications(DeviceEventHandler handler, std::unique_ptr<DeviceMonitor> *monitor,
                                  const MonitorSources &sources) {
    auto watcher = std::make_unique<UdevDeviceMonitor>(std::move(handler), sources);
    const bool complete = watcher->start();
    if (monitor != nullptr) {
        *monitor = watcher->isUsable() ? std::move(watcher) : nullptr;
    }
    return complete;
}

bool Platform_connectUnitAt(UnitDevice *device, const std::string &path, bool *found) {
    auto opener = std::make_shared<HidrawPortOpener>();
    // The opener is installed before connecting so it counts every open made during the attempt.
    // found is true when any port opened, even if the connection then failed.
    UnitDevice_setPortOpener(device, opener);
    const bool connected = KV_Machine_connect(device, path.c_str());
    if (found != nullptr) {
        *found = opener->openedCount() > 0;
    }
    return connected;
}

bool Platform_findAndConnectUnit(UnitDevice *device, bool *found) {
    auto opener = std::make_shared<HidrawPortOpener>();
    UnitDevice_setPortOpener(device, opener);
    // The source is made with the default image text.
    std::unique_ptr<HidDeviceSource> source = UsbDiscovery_createHidSource();
    const bool connected = KV_Usb_findAndConnect(device, source.get());
    if (found != nullptr) {
        *found = opener->openedCount() > 0;
    }
    return connected;
}
