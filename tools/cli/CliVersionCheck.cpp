#include "tools/cli/CliVersionCheck.h"

#include "base/GbkText.h"
#include "platform/CurlHttp.h"
#include "platform/TempFolder.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

class CliVersionWindow : public VersionWindow, public DownloadSink {
public:
    void SetStatusLine(const char *text) override { fprintf(stderr, "%s\n", GbkText_shown(text).c_str()); }
    void EnableOpenButton(bool) override {}
    // Enabled after a successful parse: the check's success.
    void EnableUpdateButton() override { succeeded = true; }
    // Stands for a window with a unit, so that a successful parse shows as an enabled Update.
    bool IsUnitConnected() override { return true; }
    void ShowFinalDownloadStatistics() override {}
    void SetDownloadErrorText(const char *text) override { SetStatusLine(text); }
    std::string TempFolder() override { return Platform_tempFolder(); }
    CHttpDownload *Downloader() override { return &downloader; }
    DownloadSink *DownloadOwner() override { return this; }

    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
        if (message != UM_DOWNLOAD_DONE) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        doneCode = int32_t(wParam);
        doneDetail = uint32_t(lParam);
        done = true;
        changed.notify_all();
    }
    void WaitForDone() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return done; });
    }

    CurlHttpSession session;
    CHttpDownload downloader{&session};
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int32_t doneCode = 0;
    uint32_t doneDetail = 0;
    bool succeeded = false;
};

}  // namespace

bool CliVersionCheck_run(const std::string &url, VersionState *state) {
    CliVersionWindow window;
    VersionCheck_start(state, &window, url);
    if (!state->checkInProgress) {
        return false;
    }
    window.WaitForDone();
    OnDownloadDone(state, &window, window.doneCode, window.doneDetail);
    if (window.doneCode != DOWNLOAD_OK) {
        fprintf(stderr, "Download result %d, detail %u\ntorvane-cli: download failed: %s\n", window.doneCode,
                window.doneDetail, window.downloader.FailureText().c_str());
    }
    return window.succeeded;
}
