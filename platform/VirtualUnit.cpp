/*
 * Reads the virtual unit list from the environment, turns each image file into a device path text
 * and back, and opens a channel to a simulated unit over a plugged-in image. VirtualUnit_pathText
 * and VirtualUnit_parsePath are inverses: the first puts the prefix before the image and the ids
 * after it, the second strips the prefix and everything from the last '?'. VirtualUnit_open checks
 * the plug state before it opens anything, then opens the image, then wraps the unit in a channel.
 */
#include "platform/VirtualUnit.h"

#include "base/TextUtil.h"
#include "common_k27/KV_Usb.h"
#include "platform/PacedUnit.h"
#include "sim/SimUnit.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Every failure text is an optional out-parameter, so this stores the text only when the caller
// asked for it.
void setFailure(std::string *failure, const std::string &text) {
    if (failure != nullptr) {
        *failure = text;
    }
}

}  // namespace

std::string VirtualUnit_imagePath() {
    const char *value = std::getenv(kVirtualUnitVariable);
    return value != nullptr ? std::string(value) : std::string();
}

std::vector<std::string> VirtualUnit_imageList(const std::string &value) {
    std::vector<std::string> images;
    size_t start = 0;
    // The loop runs while start is at most the size, so a trailing separator gives one last empty
    // piece. Example: "a.img::b.img:a.img" splits into "a.img", "", "b.img", "a.img" and yields
    // ["a.img", "b.img"].
    while (start <= value.size()) {
        // When no separator is left, find returns npos and min clamps it to the size, so the last
        // piece runs to the end.
        const size_t end = std::min(value.find(kVirtualListSeparator, start), value.size());
        const std::string image = value.substr(start, end - start);
        if (!image.empty() && std::find(images.begin(), images.end(), image) == images.end()) {
            images.push_back(image);
        }
        // A piece that ends at the size moves start one past it, which ends the loop.
        start = end + 1;
    }
    return images;
}

std::string VirtualUnit_pathText(const std::string &image) {
    char identity[32];
    Text_format(identity, sizeof identity, "?vid_%04x&pid_%04x", unsigned(kUnitVendorId), unsigned(kUnitProductId));
    return kVirtualPathPrefix + image + identity;
}

bool VirtualUnit_parsePath(const char *path, std::string *image) {
    // sizeof counts the terminating NUL, so one is taken off to compare only the prefix's
    // characters.
    const size_t prefixLength = sizeof kVirtualPathPrefix - 1;
    if (path == nullptr || std::strncmp(path, kVirtualPathPrefix, prefixLength) != 0) {
        return false;
    }
    const std::string rest(path + prefixLength);
    // With no '?' in the rest, rfind gives npos and substr keeps the whole rest as the image.
    if (image != nullptr) {
        *image = rest.substr(0, rest.rfind('?'));
    }
    return true;
}

bool VirtualUnit_isPlugged(const std::string &image) {
    struct stat info {};
    // An empty image is rejected before stat is tried, and S_ISREG rejects a directory or device
    // of that name.
    return !image.empty() && ::stat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::unique_ptr<ReportChannel> VirtualUnit_open(const std::string &image, std::string *failure, bool *inUse) {
    // Cleared first, so *inUse reads true only when SimUnit_openImage reported the lock held.
    if (inUse != nullptr) {
        *inUse = false;
    }
    // An unplugged unit stays unplugged: a missing image is never created here.
    if (!VirtualUnit_isPlugged(image)) {
        setFailure(failure, "virtual unit " + image + " is not plugged in (no such file)");
        return nullptr;
    }
    std::string reason;
    std::shared_ptr<SimUnit> unit = SimUnit_openImage(image.c_str(), kSimDefaultBootVersion, SIM_IMAGE_REFUSE, &reason,
                                                      inUse);
    if (unit == nullptr) {
        setFailure(failure, "virtual unit: " + reason);
        return nullptr;
    }
    // The channel holds the unit, and the unit its image file and lock, for as long as the connection lasts; at
    // the wire's pace when TORVANE_SIM_PACE asks for it.
    std::unique_ptr<ReportChannel> channel = PacedUnit_connectAsWanted(unit);
    if (channel == nullptr) {
        setFailure(failure, "virtual unit: no paced wire to it (out of sockets or threads)");
    }
    return channel;
}
