/*
 * Wraps each channel the inner opener gives so that a shared atomic flag can make its later
 * reports fail as a vanished unit's would, while the job thread still holds the channel. Each
 * successful open makes a fresh flag, shared by the opener and the new channel. markGone sets that
 * flag, and the channel checks it before every write or read. A refused open keeps the previous
 * flag and stores the inner opener's in-use text for takeInUseText.
 */
#include "job/UnitRemoval.h"

#include <atomic>
#include <utility>

namespace {

// The channel of one connection, failing as a vanished unit once its unit was marked gone.
class GuardedChannel final : public ReportChannel {
public:
    GuardedChannel(std::unique_ptr<ReportChannel> inner, std::shared_ptr<std::atomic<bool>> gone)
        : inner_(std::move(inner)), gone_(std::move(gone)) {}

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        // The flag is checked before the call is handed on, so a report already inside the inner
        // channel when markGone runs still finishes.
        if (gone_->load()) {
            *moved = 0;
            return REPORT_GONE;
        }
        return inner_->writeReport(report, moved);
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        if (gone_->load()) {
            *moved = 0;
            return REPORT_GONE;
        }
        return inner_->readReport(report, moved);
    }

private:
    std::unique_ptr<ReportChannel> inner_;
    std::shared_ptr<std::atomic<bool>> gone_;
};

}  // namespace

std::unique_ptr<ReportChannel> RemovalGuardOpener::open(const char *path) {
    std::unique_ptr<ReportChannel> channel = inner_->open(path);
    if (channel == nullptr) {
        inUseText_ = inner_->lastInUseText();
        return nullptr;
    }
    inUseText_.clear();
    {
        std::lock_guard<std::mutex> guard(pathLock_);
        openedPath_ = path;
    }
    // This is a new flag rather than a reset of the old one, so a channel from an earlier open
    // keeps failing after a later open.
    gone_ = std::make_shared<std::atomic<bool>>(false);
    return std::make_unique<GuardedChannel>(std::move(channel), gone_);
}

std::string RemovalGuardOpener::openedPath() const {
    std::lock_guard<std::mutex> guard(pathLock_);
    return openedPath_;
}

void RemovalGuardOpener::markGone() {
    gone_->store(true);
}

bool RemovalGuardOpener::isGone() const {
    return gone_->load();
}

std::string RemovalGuardOpener::takeInUseText() {
    // The exchange returns the text and leaves the member empty, so a second call gives "" until
    // another open is refused.
    return std::exchange(inUseText_, std::string());
}
