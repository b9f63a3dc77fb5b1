// A unit unplugged while an update job runs. The job thread is in the middle of device operations, so the
// window must not close or free the transport under it. Instead the window marks the unit gone: every
// report of the channel then fails as a vanished unit would, the job fails at its next device operation,
// and the window closes the handle itself once the job has ended.
#pragma once

#include "common_k27/HidPort.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// Wraps the platform's opener: each channel it opens can be marked gone. open, markGone and isGone run on
// the thread that owns the unit device (the window's); the channels may move reports on any other thread
// meanwhile.
class RemovalGuardOpener final : public HidPortOpener {
public:
    // inner: the platform's opener (not null); shared with the caller.
    explicit RemovalGuardOpener(std::shared_ptr<HidPortOpener> inner) : inner_(std::move(inner)) {}

    // Opens path through the inner opener and wraps the channel; null when the inner opener gives none.
    // The new channel is not gone, whatever happened to the one before.
    std::unique_ptr<ReportChannel> open(const char *path) override;

    // The unit of the channel opened last was removed: its every later report ends in REPORT_GONE.
    void markGone();

    // True after markGone, until the next open.
    bool isGone() const;

    // The inner opener's refusal of a unit another program drives, when the last open was refused so; empty
    // otherwise. Taken once: it is empty afterwards until an open is refused so again.
    std::string takeInUseText();

    // The path the last successful open was given ("" before one); safe to call from any thread.
    std::string openedPath() const;

private:
    mutable std::mutex pathLock_;
    std::string openedPath_;
    std::shared_ptr<HidPortOpener> inner_;
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    std::string inUseText_;
};
