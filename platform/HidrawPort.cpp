#include "platform/HidrawPort.h"

#include "base/Log.h"
#include "base/UnitLock.h"
#include "platform/FdReportChannel.h"
#include "platform/VirtualUnit.h"

#include "UdevRule.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// How a user gets access to the unit's node: the rule tags it for the user at the seat. The package installs the rule
// and reloads udev; what is left then (a unit plugged in before, a session without a seat) doctor names.
std::string permissionHint(const std::string &node) {
    return "permission denied on " + node + ": the udev rule " + UdevRule::kFileName +
           " gives the unit to the user at the seat (the package installs it in " + UdevRule::kPackageFolder +
           ", \"cmake --install\" in " + UdevRule::kInstallFolder +
           "); plug the unit in again after installing it, and run \"torvane-cli doctor\" to see what is missing";
}

// The node of a device path text: everything before its last "?".
std::string nodeOf(const char *path) {
    const std::string text(path);
    return text.substr(0, text.rfind('?'));
}

}  // namespace

std::unique_ptr<ReportChannel> HidrawPort_open(const char *path, std::string *failure, bool *inUse) {
    if (inUse != nullptr) {
        *inUse = false;
    }
    if (path == nullptr) {
        if (failure != nullptr) {
            *failure = "no device path";
        }
        return nullptr;
    }
    const std::string node = nodeOf(path);
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (failure != nullptr) {
            *failure = error == EACCES ? permissionHint(node) : "cannot open " + node + ": " + std::strerror(error);
        }
        return nullptr;
    }
    // The unit is this program's alone from here until the channel closes the node; another program's
    // open is refused before a single report goes out.
    int64_t holder = 0;
    const UnitLockResult lock = UnitLock_take(fd, &holder);
    if (lock != UNIT_LOCK_TAKEN) {
        const int error = errno;
        if (failure != nullptr) {
            *failure = lock == UNIT_LOCK_IN_USE ? UnitLock_inUseText("the unit " + node, holder)
                                                : "cannot lock " + node + ": " + std::strerror(error);
        }
        if (inUse != nullptr) {
            *inUse = lock == UNIT_LOCK_IN_USE;
        }
        ::close(fd);
        return nullptr;
    }
    return FdReportChannel_create(fd);
}

bool HidrawPort_isInUse(const char *path, int64_t *holder) {
    std::string image;
    const std::string file = VirtualUnit_parsePath(path, &image) ? image : path != nullptr ? nodeOf(path) : "";
    return !file.empty() && UnitLock_isHeld(file.c_str(), holder);
}

std::unique_ptr<ReportChannel> HidrawPortOpener::open(const char *path) {
    std::string image;
    std::unique_ptr<ReportChannel> channel = VirtualUnit_parsePath(path, &image)
                                                 ? VirtualUnit_open(image, &lastFailure_, &lastInUse_)
                                                 : HidrawPort_open(path, &lastFailure_, &lastInUse_);
    if (channel == nullptr) {
        Log_print("HidrawPort", __LINE__, __FUNCTION__, "%s", lastFailure_.c_str());
        return nullptr;
    }
    lastFailure_.clear();
    ++openedCount_;
    return channel;
}
