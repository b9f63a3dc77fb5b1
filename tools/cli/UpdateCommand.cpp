// torvane-cli update: one update job with a local package, with a package fetched from a URL (the job's
// download branch), or with the package the online version check names; the province choice is given on
// the command line.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliInterrupt.h"
#include "tools/cli/CliJobEvents.h"
#include "tools/cli/CliUnit.h"
#include "tools/cli/CliUpdateAll.h"
#include "tools/cli/CliVerify.h"
#include "tools/cli/CliVersionCheck.h"

#include "base/GbkText.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDate.h"
#include "job/UpdateAdvice.h"
#include "job/UpdateJob.h"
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

// The step of a package download.
constexpr char kDownloadStep[] = "downloading";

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
    bool watch = false;                      // --watch: with --all, every unit plugged in until Ctrl-C
};

// What one update job shows on the command line: its steps and its progress on standard error, and, as the
// owner of the package download, the download statistics.
class CliUpdateEvents final : public UpdateEvents, public DownloadSink {
public:
    explicit CliUpdateEvents(CliUnit *unit) : unit_(unit) {}

    void Step(const char *text) override {
        text_ = ShownText_fromGbk(text);
        if (!text_.empty()) {
            CliUnit_step(unit_, text_);
        }
    }
    // An area of the write is a step of its own on the command line.
    void Area(const char *name) override { Step(name); }
    // The archive extraction moves the bar over the member's bytes.
    void ProgressRange(uint32_t lower, uint32_t upper) override {
        lower_ = lower;
        upper_ = upper;
        rangeTick_ = Progress_tickCount();
        if (unit_->progress != nullptr) {
            CliProgress_begin(unit_->progress);
        }
    }
    void ProgressPosition(uint32_t position) override {
        if (unit_->progress == nullptr || upper_ <= lower_ || position < lower_) {
            return;
        }
        const uint64_t span = upper_ - lower_;
        const uint64_t done = std::min<uint64_t>(position - lower_, span);
        const uint32_t now = Progress_tickCount();
        CliProgress_report(unit_->progress, text_, uint32_t(done * 10000 / span), done, span, now - rangeTick_, now);
    }

    // The package download's messages, on the job's thread.
    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
        switch (message) {
        case UM_DOWNLOAD_START:
            total_ = wParam + lParam;
            received_ = 0;
            downloadTick_ = Progress_tickCount();
            text_ = kDownloadStep;
            CliUnit_step(unit_, text_);
            if (unit_->progress != nullptr) {
                CliProgress_begin(unit_->progress);
            }
            break;
        case UM_DOWNLOAD_PERCENT:
            received_ = std::max(received_, total_ * wParam / 100);
            ShowStatistics();
            break;
        case UM_DOWNLOAD_SPEED:
            received_ = lParam;
            ShowStatistics();
            break;
        case UM_DOWNLOAD_DONE:
            // A complete download ends with every byte received.
            if (int32_t(wParam) == DOWNLOAD_OK) {
                received_ = total_;
                ShowStatistics();
            }
            break;
        default:
            break;
        }
    }

private:
    // The download's bytes on the progress display.
    void ShowStatistics() {
        if (unit_->progress == nullptr) {
            return;
        }
        const uint32_t value = total_ != 0 ? uint32_t(std::min(received_, total_) * 10000 / total_) : 0;
        const uint32_t now = Progress_tickCount();
        CliProgress_report(unit_->progress, text_, value, received_, total_, now - downloadTick_, now);
    }

    CliUnit *unit_;
    std::string text_;  // the job's step text, UTF-8
    uint32_t lower_ = 0;
    uint32_t upper_ = 0;
    uint32_t rangeTick_ = 0;
    uint64_t total_ = 0;
    uint64_t received_ = 0;
    uint32_t downloadTick_ = 0;  // when the package download began
};

// The package fetcher of the command: the tool's downloader, with what made the last download fail kept
// for the line below the job's words.
class CliPackageFetcher final : public PackageFetcher {
public:
    explicit CliPackageFetcher(DownloadSink *owner) : http_(&downloader_, owner) {}
    PackageFetch Fetch(const std::string &url, const std::string &targetPath) override {
        const PackageFetch fetch = http_.Fetch(url, targetPath);
        failure_ = fetch.failure;
        return fetch;
    }
    // What made the last download fail, in words; "" when none failed.
    const std::string &failure() const { return failure_; }

private:
    CurlHttpSession session_;
    CHttpDownload downloader_{&session_};
    HttpPackageFetcher http_;
    std::string failure_;
};

// The request of one update: the package or its URL, and the province choice given on the command line
// (--provinces is the province dialog ended with OK; --national or neither option is the answer No).
UpdateRequest updateRequest(const UpdateOptions &options) {
    UpdateRequest request;
    request.packagePath = options.packagePath;
    request.packageUrl = options.url;
    request.provinces = CliVerify_provinces(options.provinces);
    request.workFolder = Platform_tempFolder();
    return request;
}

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

// What an update ended with, for its outcome event.
struct UpdateReport {
    std::string message;                        // the job's final words (shown UTF-8), "" when it did not get so far
    std::string advice;                         // the plain-words advice below a failure's code, "" when there is none
    int32_t unitCode = 0;                       // code of the setting check or the section write; 0 when neither failed
    nlohmann::ordered_json verified = nullptr;  // --verify: the comparison (CliVerify_run), null when not run
};

int runUpdate(const CliContext &context, UpdateOptions options, UpdateReport *report) {
    if (const int refused = CliVerify_readProvinces(options.provinceItems, options.packagePath, &options.provinces)) {
        return refused;
    }
    const int sources = int(!options.packagePath.empty()) + int(!options.url.empty()) + int(options.online);
    if (sources != 1) {
        return CliUsage_error("update takes one of PACKAGE, --url URL and --online");
    }
    if (options.watch) {
        return CliUpdateAll_watch(context, options.packagePath, CliVerify_provinces(options.provinces), options.verify);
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
        report->message = kCliNoHardware;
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
    CliUpdateEvents events(&unit);
    CliPackageFetcher fetcher(&events);
    // Ctrl-C in the middle of the write warns first; a stop leaves the unit incomplete, which is said.
    CliWriteWatch watch;
    watch.watch(unit.device);
    const CliProgress *progress = unit.progress;
    const bool guarded = CliInterrupt_install([progress](const std::string &line) {
        // The live line is left where it stands; the words start a line of their own.
        const bool live = progress != nullptr && progress->style == CLI_PROGRESS_LIVE;
        fprintf(stderr, "%s%s\n", live ? "\n" : "", line.c_str());
        fflush(stderr);
    });
    const UpdateRequest request = updateRequest(options);
    // A package fetched by the job is named by its URL; its bytes are gone when the row is completed.
    JobPackage package = options.packagePath.empty() ? JobPackage() : JobRecord_package(options.packagePath);
    if (options.packagePath.empty()) {
        package.path = ShownText_escaped(options.url);
    }
    CliUnit_recordBegin(&unit, kJobUpdate, &package, &request.provinces);
    const UpdateOutcome outcome = RunUpdateJob(request, unit.device, &fetcher, &events);
    CliUnit_endProgress(&unit);
    // A job a signal stopped in the middle of a write failed for that reason alone, which the command says.
    const bool succeeded = outcome.result == UPDATE_SUCCEEDED && !watch.stopped();
    report->unitCode = outcome.unitCode;
    if (!watch.stopped()) {
        report->message = ShownText_fromGbk(outcome.message.c_str());
        fprintf(succeeded ? CliJobEvents_resultStream(context) : stderr, "%s\n", report->message.c_str());
        // Below the job's words for a failed download: what failed, as the download command says it.
        if (!succeeded && !fetcher.failure().empty()) {
            fprintf(stderr, "torvane-cli: download failed: %s\n", ShownText_escaped(fetcher.failure()).c_str());
        }
        // Below a failure's code: what it means and what to do, in the window's words.
        const char *advice = succeeded ? nullptr : UpdateAdvice_forMessage(outcome.message.c_str());
        if (advice != nullptr) {
            report->advice = advice;
            fprintf(stderr, "%s\n", advice);
        }
    }
    watch.end();
    if (guarded) {
        CliInterrupt_uninstall();
    }
    if (const int stop = CliInterrupt_stopSignal(); stop != 0) {
        CliUnit_recordEnd(&unit, kHistoryFailed, outcome.unitCode,
                          "stopped by " + CliInterrupt_signalName(stop) +
                              (watch.stopped() ? " while the unit was being written" : ""),
                          nullptr);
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
    int exitCode = succeeded ? 0 : 1;
    std::string verdict;
    if (exitCode == 0 && options.verify) {
        std::string verifyMessage;
        exitCode = CliVerify_run(context, &unit, options.packagePath, CliVerify_provinces(options.provinces),
                                 &report->verified, &verdict, &verifyMessage);
    }
    // The update's own outcome; the read-back's is kept beside it.
    CliUnit_recordEnd(&unit,
                      succeeded                          ? kHistorySucceeded
                      : outcome.result == UPDATE_STOPPED ? kHistoryStopped
                                                         : kHistoryFailed,
                      outcome.unitCode, ShownText_fromGbk(outcome.message.c_str()), verdict.c_str());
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
    CLI::Option *all = command->add_flag("--all", options->all, "Update every connected unit at once (see list)")
                           ->needs(package)
                           ->excludes(app.get_option("--unit"))
                           ->excludes(app.get_option("--unit-image"));
    command
        ->add_flag("--watch", options->watch,
                   "With --all: wait for units and update each one as it is plugged in, until Ctrl-C")
        ->needs(all);
    CliJobEvents_addOption(command, context);
    command->callback([options, &context] {
        CliJobEvents_started(context, "update",
                             {{"package", CliJobEvents_text(options->packagePath)},
                              {"url", CliJobEvents_text(options->url)},
                              {"online", options->online},
                              {"all", options->all},
                              {"watch", options->watch},
                              {"verify", options->verify}});
        UpdateReport report;
        context.exitCode = runUpdate(context, *options, &report);
        CliJobEvents_outcome(
            context, context.exitCode == kCliExitSucceeded, context.exitCode, report.message,
            {{"advice", CliJobEvents_text(report.advice)}, {"unitCode", report.unitCode}, {"verify", report.verified}});
    });
}
