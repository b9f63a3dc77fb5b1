/*
 * Runs one online version check from the command line and blocks until it ends.
 * CliVersionCheck_run starts the check with VersionCheck_start and waits on the calling thread.
 * The downloader's thread reports the end as UM_DOWNLOAD_DONE through CliVersionStatus, which also
 * prints the check's status texts. The waiting thread then hands the result code and detail to
 * VersionCheck_end. A mutex, a condition variable and the done flag carry that end between the two
 * threads.
 */
#include "tools/cli/CliVersionCheck.h"

#include "base/GbkText.h"
#include "common_k27/ShownText.h"
#include "platform/CurlHttp.h"
#include "platform/TempFolder.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

// The check's status texts on standard error, and the end of its download handed over from the
// downloader's thread.
class CliVersionStatus : public VersionStatus, public DownloadSink {
public:
    void SetStatusLine(const char *text) override { fprintf(stderr, "%s\n", GbkText_shown(text).c_str()); }

    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
        // Progress messages are dropped; only the end of the download is kept.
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
        // The predicate covers a notify that came before the wait began, and spurious wakeups.
        changed.wait(lock, [this] { return done; });
    }

    CurlHttpSession session;
    // Declared after session, so the session is built first and outlives the downloader.
    CHttpDownload downloader{&session};
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int32_t doneCode = 0;
    uint32_t doneDetail = 0;
};

}  // namespace

bool CliVersionCheck_run(const std::string &url, VersionState *state) {
    CliVersionStatus status;
    VersionFetch fetch;
    fetch.downloader = &status.downloader;
    fetch.owner = &status;
    fetch.tempFolder = Platform_tempFolder();
    if (!VersionCheck_start(state, fetch, &status, url)) {
        return false;
    }
    status.WaitForDone();
    const VersionCheckEnd end = VersionCheck_end(state, &status.downloader, &status, status.doneCode,
                                                 status.doneDetail);
    // The download's code and failure text come after whatever VersionCheck_end printed.
    if (status.doneCode != DOWNLOAD_OK) {
        fprintf(stderr, "Download result %d, detail %u\ntorvane-cli: download failed: %s\n", status.doneCode,
                status.doneDetail, ShownText_escaped(status.downloader.FailureText()).c_str());
    }
    return end == VERSION_CHECK_FOUND;
}
