// torvane-cli update: one update job with a local package, with a package fetched from a URL (the job's
// download branch), or with the package the online version check names; the province choice is given on
// the command line.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliInterrupt.h"
#include "tools/cli/CliUnit.h"
#include "tools/cli/CliUpdateAll.h"
#include "tools/cli/CliVerify.h"
#include "tools/cli/CliVersionCheck.h"

#include "base/GbkText.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDate.h"
#include "engine/ProgressText.h"
#include "engine/UpdateJob.h"
#include "online/HttpDownload.h"
#include "platform/CurlHttp.h"
#include "platform/SysfsStorage.h"
#include "platform/TempFolder.h"
#include "tools/cli/CliDiskUnit.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The question of the Update button when the unit's gps data is as new as the server's.
constexpr char kAlreadyNewest[] = "Already the newest version,Updated or Not?";

struct UpdateOptions {
    std::string packagePath;
    std::string url;
    bool online = false;
    std::string versionUrl;
    bool evenIfNewest = false;
    bool national = false;
    std::vector<std::string> provinceItems;  // --provinces as given
    std::vector<int> provinces;              // their numbers
    bool verify = false;                     // --verify: compare the unit with the package after a successful update
    bool all = false;                        // --all: every connected unit at once
};

// The headless window of one update job: progress and failures on standard error, success on standard
// output, the province question answered from the command line. As the owner of the package download it
// shows the download statistics and, like the window, turns a failed download into the download error
// text that the job reads once the download returned.
class CliUpdateHost final : public UpdateJobHost, public DownloadSink, public VersionWindow {
public:
    CliUpdateHost(const UpdateOptions &options, CliUnit *unit) : unit_(unit), device_(unit->device) {
        window_.localPackagePath = options.packagePath;
        window_.packageUrl = options.url;
        if (!options.provinces.empty()) {
            window_.provinceMode = 1;
            for (int index : options.provinces) {
                window_.provinceSelection[index] = 1;
            }
        }
    }

    void SetCommandsEnabled(bool) override {}
    void SetProgressText(const char *text) override {
        text_ = GbkText_shown(text);
        if (!text_.empty() && unit_->progress != nullptr) {
            CliProgress_message(unit_->progress, text_, Progress_tickCount());
        }
    }
    // The archive extraction moves the bar over the member's bytes.
    void SetProgressRange(uint32_t lower, uint32_t upper) override {
        lower_ = lower;
        upper_ = upper;
        rangeTick_ = Progress_tickCount();
        if (unit_->progress != nullptr) {
            CliProgress_begin(unit_->progress);
        }
    }
    void SetProgressPosition(uint32_t position) override {
        if (unit_->progress == nullptr || upper_ <= lower_ || position < lower_) {
            return;
        }
        const uint64_t span = upper_ - lower_;
        const uint64_t done = std::min<uint64_t>(position - lower_, span);
        const uint32_t now = Progress_tickCount();
        CliProgress_report(unit_->progress, text_, uint32_t(done * 10000 / span), done, span, now - rangeTick_, now);
    }
    // --provinces is the dialog ended with OK; --national or neither option is the answer No (mode 0).
    int32_t AskProvinces() override { return 0; }
    void ShowMessage(const char *text, const char *, UpdateMessageIcon icon) override {
        succeeded_ = icon == UPDATE_ICON_INFORMATION;
        CliUnit_endProgress(unit_);
        // A job a signal stopped in the middle of a write failed for that reason alone, which the command says.
        if (watch_ != nullptr && watch_->stopped()) {
            return;
        }
        fprintf(succeeded_ ? stdout : stderr, "%s\n", ShownText_fromGbk(text).c_str());
        // Below the job's words for a failed download: what failed, as the download command says it.
        if (!succeeded_ && !downloadFailure_.empty()) {
            fprintf(stderr, "torvane-cli: download failed: %s\n", ShownText_escaped(downloadFailure_).c_str());
        }
        shown_ = true;
    }
    bool IsClosing() override { return false; }
    bool IsUnitConnected() override { return UnitDevice_isConnected(device_); }
    UpdateJobSnapshot Snapshot() override { return window_; }
    std::string TempFolder() override { return Platform_tempFolder(); }
    void ClearDownloadErrorText() override {
        downloadError_.clear();
        done_ = false;
    }
    // The download ran on this thread and every message it posted is here: its end is handled now, as the
    // window handles UM_DOWNLOAD_DONE before the job looks.
    std::string DownloadErrorText() override {
        if (done_) {
            done_ = false;
            OnDownloadDone(&versionState_, this, doneCode_, doneDetail_);
            downloadFailure_ = doneCode_ != DOWNLOAD_OK ? downloader_.FailureText() : std::string();
        }
        return downloadError_;
    }
    void JobEnded() override {}

    // The package download's messages, on the job's thread.
    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
        switch (message) {
        case UM_DOWNLOAD_START:
            total_ = wParam + lParam;
            received_ = 0;
            speed_ = 0;
            downloadTick_ = Progress_tickCount();
            if (unit_->progress != nullptr) {
                CliProgress_begin(unit_->progress);
            }
            break;
        case UM_DOWNLOAD_PERCENT:
            received_ = std::max(received_, total_ * wParam / 100);
            ShowStatistics();
            break;
        case UM_DOWNLOAD_SPEED:
            speed_ = wParam;
            received_ = lParam;
            ShowStatistics();
            break;
        case UM_DOWNLOAD_DONE:
            done_ = true;
            doneCode_ = int32_t(wParam);
            doneDetail_ = uint32_t(lParam);
            break;
        default:
            break;
        }
    }

    // The window's side of the end of a package download.
    void SetStatusLine(const char *) override {}
    void EnableOpenButton(bool) override {}
    void EnableUpdateButton() override {}
    void ShowFinalDownloadStatistics() override {
        speed_ = 0;
        received_ = total_;
        ShowStatistics();
    }
    void SetDownloadErrorText(const char *text) override { downloadError_ = text; }
    CHttpDownload *Downloader() override { return &downloader_; }
    DownloadSink *DownloadOwner() override { return this; }

    UpdateDownloader *PackageDownloader() { return &packageDownloader_; }
    void setWatch(const CliWriteWatch *watch) { watch_ = watch; }
    bool succeeded() const { return shown_ && succeeded_; }

private:
    // The download statistics text on the progress display.
    void ShowStatistics() {
        if (unit_->progress == nullptr) {
            return;
        }
        char text[256];
        const uint32_t limit = UINT32_MAX;
        ProgressText_download(text, sizeof text, speed_, uint32_t(std::min<uint64_t>(received_, limit)),
                              uint32_t(std::min<uint64_t>(total_, limit)));
        const uint32_t value = total_ != 0 ? uint32_t(std::min(received_, total_) * 10000 / total_) : 0;
        const uint32_t now = Progress_tickCount();
        CliProgress_report(unit_->progress, text, value, received_, total_, now - downloadTick_, now);
    }

    CliUnit *unit_;
    UnitDevice *device_;
    const CliWriteWatch *watch_ = nullptr;
    std::string text_;  // the job's step text, UTF-8
    uint32_t lower_ = 0;
    uint32_t upper_ = 0;
    uint32_t rangeTick_ = 0;
    UpdateJobSnapshot window_;
    bool shown_ = false;
    bool succeeded_ = false;
    CurlHttpSession session_;
    CHttpDownload downloader_{&session_};
    HttpUpdateDownloader packageDownloader_{&downloader_, this};
    VersionState versionState_;  // no check runs: the downloads are the job's
    std::string downloadError_;
    std::string downloadFailure_;  // what made the package download fail, in words; "" when it did not
    bool done_ = false;
    int32_t doneCode_ = 0;
    uint32_t doneDetail_ = 0;
    uint64_t total_ = 0;
    uint64_t received_ = 0;
    uint64_t speed_ = 0;
    uint32_t downloadTick_ = 0;  // when the package download began
};

// How the version check of --online ended.
enum class OnlineCheck { GoOn, Failed, AlreadyNewest };

// --online: the version check, then the package URL it names (empty when it names none).
OnlineCheck packageUrlFromVersionCheck(const UpdateOptions &options, const UnitDevice *device,
                                       std::string *packageUrl) {
    const std::string versionUrl = options.versionUrl.empty() ? ChooseVersionUrl() : options.versionUrl;
    if (versionUrl.empty()) {
        fprintf(stderr, "torvane-cli: this build has no version file; give --version-url\n");
        return OnlineCheck::Failed;
    }
    VersionState state;
    if (!CliVersionCheck_run(versionUrl, &state)) {
        return OnlineCheck::Failed;
    }
    packageUrl->clear();
    if (state.listFlag != 0) {
        return OnlineCheck::GoOn;  // a language list names no package: the job ends with its own message
    }
    const uint32_t unitDate = UnitDate_number(device->gpsDate);  // 0 for a blank unit
    if (state.internetVersion > 0 && unitDate != 0 && unitDate >= uint32_t(state.internetVersion) &&
        !options.evenIfNewest) {
        fprintf(stderr, "%s\ntorvane-cli: not updated; give --even-if-newest to update anyway\n", kAlreadyNewest);
        return OnlineCheck::AlreadyNewest;
    }
    *packageUrl = state.packageUrl;
    return OnlineCheck::GoOn;
}

int runUpdate(const CliContext &context, UpdateOptions options) {
    if (const int refused = CliVerify_readProvinces(options.provinceItems, options.packagePath, &options.provinces)) {
        return refused;
    }
    const int sources = int(!options.packagePath.empty()) + int(!options.url.empty()) + int(options.online);
    if (sources != 1) {
        return CliUsage_error("update takes one of PACKAGE, --url URL and --online");
    }
    if (options.all) {
        const std::unique_ptr<RemovableStorage> storage = SysfsStorage_create();
        return CliUpdateAll_run(context, storage.get(), kCliDiskSwitchDeadline, options.packagePath,
                                CliVerify_provinces(options.provinces), options.verify);
    }
    CliUnit unit;
    if (!CliUnit_open(context, &unit)) {
        CliUnit_close(&unit);
        return 1;
    }
    if (!unit.accepted) {
        // As the Update button: a refused unit is not kept connected.
        fprintf(stderr, "%s\n", kCliNoHardware);
        CliUnit_close(&unit);
        return 1;
    }
    if (options.online) {
        // The answer No to the question: nothing to do, and nothing failed.
        const OnlineCheck check = packageUrlFromVersionCheck(options, unit.device, &options.url);
        if (check != OnlineCheck::GoOn) {
            CliUnit_close(&unit);
            return check == OnlineCheck::AlreadyNewest ? 0 : 1;
        }
    }
    CliUpdateHost host(options, &unit);
    // Ctrl-C in the middle of the write warns first; a stop leaves the unit incomplete, which is said.
    CliWriteWatch watch;
    watch.watch(unit.device);
    host.setWatch(&watch);
    const CliProgress *progress = unit.progress;
    const bool guarded = CliInterrupt_install([progress](const std::string &line) {
        // The live line is left where it stands; the words start a line of their own.
        const bool live = progress != nullptr && progress->style == CLI_PROGRESS_LIVE;
        fprintf(stderr, "%s%s\n", live ? "\n" : "", line.c_str());
        fflush(stderr);
    });
    RunUpdateJob(&host, unit.device, host.PackageDownloader());
    watch.end();
    if (guarded) {
        CliInterrupt_uninstall();
    }
    if (const int stop = CliInterrupt_stopSignal(); stop != 0) {
        CliUnit_endProgress(&unit);
        if (watch.stopped()) {
            fprintf(stderr,
                    "torvane-cli: stopped by %s while the unit was being written: it is incomplete and must "
                    "be updated again\n",
                    CliInterrupt_signalName(stop).c_str());
        }
        CliUnit_close(&unit);
        return 128 + stop;
    }
    int exitCode = host.succeeded() ? 0 : 1;
    if (exitCode == 0 && options.verify) {
        exitCode = CliVerify_run(&unit, options.packagePath, CliVerify_provinces(options.provinces));
    }
    CliUnit_close(&unit);
    return exitCode;
}

}  // namespace

void CliUpdate_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<UpdateOptions>();
    CLI::App *command = app.add_subcommand("update", "Write a database package into the unit");
    CLI::Option *package =
        command->add_option("PACKAGE", options->packagePath, "Database package (.dkv)")->check(CLI::ExistingFile);
    CLI::Option *url = command
                           ->add_option("--url", options->url,
                                        "Download the package (.dkv, or a zip archive holding one) from URL")
                           ->check(CliCheck_url())
                           ->excludes(package);
    CLI::Option *online = command->add_flag("--online", options->online, "Take the package the version check names")
                              ->excludes(package)
                              ->excludes(url);
    command->add_option("--version-url", options->versionUrl, "With --online: fetch this version file instead")
        ->check(CliCheck_url())
        ->needs(online);
    command
        ->add_flag("--even-if-newest", options->evenIfNewest,
                   "With --online: update even when the unit's gps data is already as new")
        ->needs(online);
    CLI::Option *national = command->add_flag("--national", options->national,
                                              "Write the national package of a province package");
    command
        ->add_option("--provinces", options->provinceItems,
                     "Comma-separated provinces for the per-province package: their numbers or names (see inspect)")
        ->delimiter(',')
        ->excludes(national);
    command->add_flag("--verify", options->verify, "After a successful update, compare the unit with PACKAGE")
        ->needs(package);
    command->add_flag("--all", options->all, "Update every connected unit at once (see list)")
        ->needs(package)
        ->excludes(app.get_option("--unit"))
        ->excludes(app.get_option("--unit-image"));
    command->callback([options, &context] { context.exitCode = runUpdate(context, *options); });
}
