// Test support for in-process update jobs: the window of a job nobody watches, which keeps the final message.
#pragma once

#include "common_k27/UnitDevice.h"
#include "engine/UpdateJobHost.h"

#include <filesystem>
#include <string>

// Implements each UpdateJobHost callback as a no-op or a fixed answer, except that ShowMessage
// keeps the text in message and IsUnitConnected asks the device.
class SilentHost final : public UpdateJobHost {
public:
    // Only the package path of the snapshot is set; every other field keeps its default, and
    // Snapshot returns a copy of it each time.
    SilentHost(std::string packagePath, UnitDevice *device) : device_(device) {
        window_.localPackagePath = std::move(packagePath);
    }
    void SetCommandsEnabled(bool) override {}
    void SetProgressText(const char *) override {}
    void SetProgressRange(uint32_t, uint32_t) override {}
    void SetProgressPosition(uint32_t) override {}
    int32_t AskProvinces() override { return 0; }
    // Each message replaces the one before, so message holds the last one shown.
    void ShowMessage(const char *text, const char *, UpdateMessageIcon) override { message = text; }
    bool IsClosing() override { return false; }
    bool IsUnitConnected() override { return UnitDevice_isConnected(device_); }
    UpdateJobSnapshot Snapshot() override { return window_; }
    // Ends in a slash, so a file name appended to it lands inside the temporary folder.
    std::string TempFolder() override { return std::filesystem::temp_directory_path().string() + "/"; }
    void ClearDownloadErrorText() override {}
    std::string DownloadErrorText() override { return ""; }
    void JobEnded() override {}

    std::string message;

private:
    UnitDevice *device_;
    UpdateJobSnapshot window_;
};
