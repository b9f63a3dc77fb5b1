// What the update benchmarks share: an update nobody watches and an opener that hands out one prepared
// channel.
#pragma once

#include "common_k27/HidPort.h"
#include "job/UpdateJob.h"
#include "job/UpdateJobHost.h"

#include <memory>
#include <string>

// Runs the update job with the local package at packagePath into the connected device, nobody watching:
// true when it succeeded.
inline bool BenchUpdate(const std::string &packagePath, UnitDevice *device) {
    UpdateRequest request;
    request.packagePath = packagePath;
    return RunUpdateJob(request, device, nullptr, nullptr).result == UPDATE_SUCCEEDED;
}

// Hands out one prepared channel: the simulated unit in process, or a socket to it.
class OneChannelOpener final : public HidPortOpener {
public:
    explicit OneChannelOpener(std::unique_ptr<ReportChannel> channel) : channel_(std::move(channel)) {}
    std::unique_ptr<ReportChannel> open(const char *) override { return std::move(channel_); }

private:
    std::unique_ptr<ReportChannel> channel_;
};
