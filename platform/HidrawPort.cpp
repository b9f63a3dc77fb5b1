#include "platform/HidrawPort.h"

#include "app/Log.h"
#include "platform/FdReportChannel.h"
#include "platform/VirtualUnit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#ifndef TORVANE_UDEV_RULES_DIR
#define TORVANE_UDEV_RULES_DIR "/etc/udev/rules.d"
#endif

namespace {

// How a user gets access to the unit's node: the rule tags it for the seat's user.
std::string permissionHint(const std::string &node) {
    return "permission denied on " + node +
           ": install the udev rule 70-torvane.rules into " TORVANE_UDEV_RULES_DIR
           " (\"cmake --install\" as root, or copy platform/70-torvane.rules there), run "
           "\"udevadm control --reload-rules\" and \"udevadm trigger\" as root, then plug the unit in again";
}

}  // namespace

std::unique_ptr<ReportChannel> HidrawPort_open(const char *path, std::string *failure) {
    if (path == nullptr) {
        if (failure != nullptr) {
            *failure = "no device path";
        }
        return nullptr;
    }
    const std::string text(path);
    const std::string node = text.substr(0, text.rfind('?'));
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (failure != nullptr) {
            *failure = error == EACCES ? permissionHint(node) : "cannot open " + node + ": " + std::strerror(error);
        }
        return nullptr;
    }
    return FdReportChannel_create(fd);
}

std::unique_ptr<ReportChannel> HidrawPortOpener::open(const char *path) {
    std::string image;
    std::unique_ptr<ReportChannel> channel = VirtualUnit_parsePath(path, &image)
                                                 ? VirtualUnit_open(image, &lastFailure_)
                                                 : HidrawPort_open(path, &lastFailure_);
    if (channel == nullptr) {
        Log_print("HidrawPort", __LINE__, __FUNCTION__, "%s", lastFailure_.c_str());
        return nullptr;
    }
    lastFailure_.clear();
    ++openedCount_;
    return channel;
}
