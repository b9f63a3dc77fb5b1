// What the update benchmarks share: a host that watches nothing and an opener that hands out one prepared
// channel.
#pragma once

#include "common_k27/HidPort.h"
#include "engine/UpdateJobHost.h"

#include <filesystem>
#include <memory>
#include <string>

// The window of a job nobody watches; it only remembers whether the job succeeded.
class QuietHost final : public UpdateJobHost {
public:
    explicit QuietHost(std::string packagePath) { window_.localPackagePath = std::move(packagePath); }
    void SetCommandsEnabled(bool) override {}
    void SetProgressText(const char *) override {}
    void SetProgressRange(uint32_t, uint32_t) override {}
    void SetProgressPosition(uint32_t) override {}
    int32_t AskProvinces() override { return 0; }
    void ShowMessage(const char *, const char *, UpdateMessageIcon icon) override {
        succeeded = icon == UPDATE_ICON_INFORMATION;
    }
    bool IsClosing() override { return false; }
    bool IsUnitConnected() override { return true; }
    UpdateJobSnapshot Snapshot() override { return window_; }
    std::string TempFolder() override { return std::filesystem::temp_directory_path().string() + "/"; }
    void ClearDownloadErrorText() override {}
    std::string DownloadErrorText() override { return ""; }
    void JobEnded() override {}

    bool succeeded = false;

private:
    UpdateJobSnapshot window_;
};

// Hands out one prepared channel: the simulated unit in process, or a socket to it.
class OneChannelOpener final : public HidPortOpener {
public:
    explicit OneChannelOpener(std::unique_ptr<ReportChannel> channel) : channel_(std::move(channel)) {}
    std::unique_ptr<ReportChannel> open(const char *) override { return std::move(channel_); }

private:
    std::unique_ptr<ReportChannel> channel_;
};
