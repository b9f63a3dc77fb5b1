#include "platform/VirtualUnit.h"

#include "app/Log.h"
#include "common_k27/KV_Usb.h"
#include "package/TextUtil.h"
#include "sim/SimUnit.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Forwards reports to the simulated unit and writes its flash back to the image when the connection ends.
class VirtualUnitChannel final : public ReportChannel {
public:
    VirtualUnitChannel(std::shared_ptr<SimUnit> unit, std::string image)
        : unit_(std::move(unit)), image_(std::move(image)), channel_(SimUnit_connect(unit_)) {}

    ~VirtualUnitChannel() override {
        channel_.reset();
        // An unplugged unit took its flash with it; writing it back would plug it in again.
        if (!VirtualUnit_isPlugged(image_)) {
            return;
        }
        if (!SimUnit_saveImage(unit_.get(), image_.c_str())) {
            Log_print("VirtualUnit", __LINE__, __FUNCTION__, "cannot write the flash back to %s", image_.c_str());
        }
    }

    VirtualUnitChannel(const VirtualUnitChannel &) = delete;
    VirtualUnitChannel &operator=(const VirtualUnitChannel &) = delete;

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        return channel_->writeReport(report, moved);
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        return channel_->readReport(report, moved);
    }

private:
    std::shared_ptr<SimUnit> unit_;
    std::string image_;
    std::unique_ptr<ReportChannel> channel_;
};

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

std::string VirtualUnit_pathText(const std::string &image) {
    char identity[32];
    Text_format(identity, sizeof identity, "?vid_%04x&pid_%04x", unsigned(kUnitVendorId), unsigned(kUnitProductId));
    return kVirtualPathPrefix + image + identity;
}

bool VirtualUnit_parsePath(const char *path, std::string *image) {
    const size_t prefixLength = sizeof kVirtualPathPrefix - 1;
    if (path == nullptr || std::strncmp(path, kVirtualPathPrefix, prefixLength) != 0) {
        return false;
    }
    const std::string rest(path + prefixLength);
    if (image != nullptr) {
        *image = rest.substr(0, rest.rfind('?'));
    }
    return true;
}

bool VirtualUnit_isPlugged(const std::string &image) {
    struct stat info {};
    return !image.empty() && ::stat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::unique_ptr<ReportChannel> VirtualUnit_open(const std::string &image, std::string *failure) {
    // Loading a missing image would create a blank one: an unplugged unit must stay unplugged.
    if (!VirtualUnit_isPlugged(image)) {
        setFailure(failure, "virtual unit " + image + " is not plugged in (no such file)");
        return nullptr;
    }
    std::shared_ptr<SimUnit> unit = SimUnit_openImage(image.c_str());
    if (unit == nullptr) {
        setFailure(failure, "cannot read the virtual unit's image " + image);
        return nullptr;
    }
    return std::make_unique<VirtualUnitChannel>(std::move(unit), image);
}
