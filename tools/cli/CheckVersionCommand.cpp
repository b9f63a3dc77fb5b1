// check-version: the online version check of the window, run once: prints the newest version and the
// package address, or the language list.
#include "tools/cli/CliCommands.h"

#include "TorvaneConfig.h"
#include "online/VersionCheck.h"
#include "package/GbkText.h"
#include "platform/CurlHttp.h"
#include "platform/TempFolder.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct CheckVersionOptions {
    std::string brand = TorvaneConfig::kBuildBrand;
    std::string url;
};

// The window of the check: status texts go to standard error, the end of the download is handed from the
// downloader's thread to the command's thread like a posted message.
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

void CliCheckVersion_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<CheckVersionOptions>();
    CLI::App *command =
        app.add_subcommand("check-version", "Fetch the version file and print the newest version and package");
    CLI::Option *brand =
        command->add_option("--brand", options->brand, "Choose the version file for this brand (default: the build's)");
    command->add_option("--url", options->url, "Fetch this version file instead")->excludes(brand);
    command->callback([&context, options] {
        const std::string url = options->url.empty() ? ChooseVersionUrl(options->brand.c_str()) : options->url;
        if (url.empty()) {
            fprintf(stderr, "No version file for the brand '%s'\n", options->brand.c_str());
            context.exitCode = 1;
            return;
        }
        CliVersionWindow window;
        VersionState state;
        VersionCheck_start(&state, &window, url);
        if (!state.checkInProgress) {
            context.exitCode = 1;
            return;
        }
        window.WaitForDone();
        OnDownloadDone(&state, &window, window.doneCode, window.doneDetail);
        if (!window.succeeded) {
            fprintf(stderr, "Download result %d, detail %u\n", window.doneCode, window.doneDetail);
            context.exitCode = 1;
            return;
        }
        if (state.listFlag == 0) {
            printf("internet version: %d\npackage URL: %s\n", state.internetVersion,
                   GbkText_shown(state.packageUrl.c_str()).c_str());
        } else {
            printf("language list: %zu\n", state.languageList.size());
            for (const _LuanguageInfo &record : state.languageList) {
                printf("%s,%s,%s\n", GbkText_shown(record.first).c_str(),
                       GbkText_shown(record.second).c_str(), GbkText_shown(record.third).c_str());
            }
        }
        context.exitCode = 0;
    });
}
