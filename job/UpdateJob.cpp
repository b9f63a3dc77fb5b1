#include "job/UpdateJob.h"

#include "TorvaneConfig.h"
#include "base/FileStream.h"
#include "base/TextUtil.h"
#include "base/WorkFolder.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/UnitDevice.h"
#include "online/ClientTable.h"
#include "online/HttpDownload.h"
#include "online/VersionCheck.h"
#include "package/ArchiveExtract.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Paths of the job live in 1024-byte buffers.
constexpr size_t kPathLimit = 1023;
// Name of a job folder: this prefix and six characters that make it new.
constexpr char kJobFolderPrefix[] = "torvane-job-";
constexpr size_t kJobFolderNameLength = sizeof kJobFolderPrefix - 1 + 6;

// What one run works with.
struct JobRun {
    const UpdateRequest *request = nullptr;
    UnitDevice *device = nullptr;
    PackageFetcher *fetcher = nullptr;
    UpdateEvents *events = nullptr;  // never null: a job nobody watches reports to a silent one
    std::string packagePath;
    std::string jobFolder;     // the run's own new folder, with its "/"; empty when nothing is downloaded
    std::string downloadPath;  // empty when nothing was downloaded
    std::string extractPath;   // empty when nothing was downloaded
    std::string errorText;     // the first failure's message
    int32_t resultCode = 0;    // of the main-setting check or the section write; 0 when neither ran
};

// How the decide-and-write stage ended.
enum class WriteOutcome { Done, StoppedQuietly };

bool isDotName(const std::string &name) {
    return name == "." || name == "..";
}

// The last part of the package URL, when it may name a file inside the job folder; "" otherwise.
// The URL comes from a downloaded version file: a name that could lead out of the job folder is refused
// rather than used to create, write or delete files.
std::string packageFileName(const std::string &packageUrl, std::string *baseName) {
    const size_t slash = packageUrl.rfind('/');
    const std::string fileName = slash == std::string::npos ? packageUrl : packageUrl.substr(slash + 1);
    const size_t dot = fileName.rfind('.');
    *baseName = dot == std::string::npos ? std::string() : fileName.substr(0, dot);
    if (fileName.empty() || fileName.find('\\') != std::string::npos || isDotName(fileName) || isDotName(*baseName)) {
        return "";
    }
    return fileName;
}

void deleteFile(const std::string &path) {
    if (!path.empty()) {
        std::remove(path.c_str());
    }
}

// The download, the extracted copy and the job folder, each when the run made it.
void deleteJobFiles(JobRun *run) {
    deleteFile(run->downloadPath);
    deleteFile(run->extractPath);
    WorkFolder_remove(run->jobFolder);
}

// Archive extraction reports as the job's own progress.
void extractRange(void *user, uint32_t lower, uint32_t upper) {
    static_cast<UpdateEvents *>(user)->ProgressRange(lower, upper);
}

void extractPosition(void *user, uint32_t position) {
    static_cast<UpdateEvents *>(user)->ProgressPosition(position);
}

// Fetches the package named by the URL into the job folder and sets the package path. On failure
// the error text is set.
void downloadPackage(JobRun *run, const std::string &packageUrl) {
    UpdateEvents *events = run->events;
    events->Step(kUpdateProgressUpdating);

    std::string baseName;
    const std::string fileName = packageFileName(packageUrl, &baseName);
    if (fileName.empty()) {
        run->errorText = kUpdateNoFile;
        return;
    }
    // The job works in a folder it makes new under the user's private temporary folder, so nothing that
    // is already on the disk (another user's folder, a link) can take the place of its files; it creates
    // each file there exclusively and deletes only those files and the folder.
    std::string tempFolder = run->request->workFolder;
    tempFolder.erase(tempFolder.rfind('/') + 1);  // npos + 1 == 0: a folder without "/" leaves nothing
    // A path cut short to fit its buffer would name some other file, perhaps outside the job folder.
    const size_t folderLength = tempFolder.size() + kJobFolderNameLength + 1;
    if (folderLength + std::max(fileName.size(), sizeof kUpdateExtractName - 1) > kPathLimit) {
        run->errorText = kUpdateNoFile;
        return;
    }
    run->jobFolder = WorkFolder_create(tempFolder, kJobFolderPrefix);
    if (run->jobFolder.empty()) {
        run->errorText = kUpdateOpenFailed;
        return;
    }
    run->downloadPath = run->jobFolder + fileName;
    run->extractPath = run->jobFolder + kUpdateExtractName;

    const PackageFetch fetch = run->fetcher->Fetch(packageUrl, run->downloadPath);
    if (!fetch.errorText.empty()) {
        run->errorText = fetch.errorText;
        return;
    }
    events->ProgressPosition(0);

    const char *extension = Text_extension(run->downloadPath.c_str());
    if (Text_equalsIgnoreCase(extension, "rar") || Text_equalsIgnoreCase(extension, "zip") ||
        Text_equalsIgnoreCase(extension, "7z")) {
        events->Step(kUpdateProgressDecompressing);
        FileStream *stream = FileStream_create(run->extractPath.c_str());
        if (stream == nullptr) {
            run->errorText = kUpdateOpenFailed;
            return;
        }
        const ExtractProgress progress{events, extractRange, extractPosition};
        const int extracted = ExtractDatabaseMember(&progress, run->downloadPath.c_str(), stream);
        FileStream_close(stream);
        if (!extracted) {
            run->errorText = kUpdateOpenFailed;
            return;
        }
        run->packagePath = run->extractPath;
    } else if (Text_equalsIgnoreCase(extension, "dkv")) {
        run->packagePath = run->downloadPath;
    } else {
        run->errorText = kUpdateNoFile;
    }
}

// Province choice, then the program alone or the checked layout and the section write.
WriteOutcome decideAndWrite(JobRun *run, PackageDatabase *package) {
    UpdatePlan plan{};
    UpdateJob_requestAll(&plan);

    if (package->province.regionCount != 0) {
        ProvinceChoice choice = run->request->provinces;
        if (choice.kind == PROVINCES_ASK) {
            choice = ProvinceChoice{};
            if (run->request->ask == nullptr || !run->request->ask->AskProvinces(&choice)) {
                return WriteOutcome::StoppedQuietly;
            }
        }
        if (choice.kind == PROVINCES_LIST && !PackageDatabase_selectProvinces(package, choice.selection)) {
            run->errorText = kUpdateOpenFailed;
            return WriteOutcome::Done;
        }
        plan.provinceFlag = choice.kind == PROVINCES_LIST ? 1 : 0;
    }
    run->events->Step(kUpdateProgressUpdating);

    if (UpdateJob_isProgramOnly(package)) {
        if (!KV_Machine_writeProgram(package, run->device, 1)) {
            run->errorText = kUpdateFailed;
        }
        return WriteOutcome::Done;
    }

    run->resultCode = KV_Machine_checkParamAndMainSetting(run->device, &plan, package);
    run->resultCode = UpdateJob_shownCheckCode(run->resultCode);
    if (run->resultCode != 0) {
        run->errorText = UpdateJob_checkErrorText(run->resultCode);
        return WriteOutcome::Done;
    }
    if (plan.voice.size == 0) {
        run->errorText = kUpdateFailed;
        return WriteOutcome::Done;
    }

    plan.clientFlag = UpdateJob_writesClient(run->device, &plan) ? 1 : 0;

    run->resultCode = KV_Machine_write(&plan, run->device, package);
    if (run->resultCode != 0) {
        run->errorText = kUpdateFailed;
    }
    return WriteOutcome::Done;
}

}  // namespace

bool UpdateJob_isForThisBuild(const PackageDatabase *package) {
    const size_t brandLength = strlen(TorvaneConfig::kBuildBrand);
    return brandLength <= sizeof package->client &&
           memcmp(package->client, TorvaneConfig::kBuildBrand, brandLength) == 0;
}

bool UpdateJob_isProgramOnly(const PackageDatabase *package) {
    const PackageSection *sections[] = {
        &package->radarMute,  &package->gpsMain,    &package->gpsAlt,    &package->voiceStd0, &package->voiceStd1,
        &package->voiceProv0, &package->voiceProv1, &package->voiceAlt0, &package->voiceAlt1, &package->updateTool};
    if (package->programTable.entryCount != 1 || package->boot.size != 0 || package->province.size != 0 ||
        package->province.regionCount != 0) {
        return false;
    }
    for (const PackageSection *section : sections) {
        if (section->size != 0) {
            return false;
        }
    }
    return true;
}

const char *UpdateJob_checkErrorText(int32_t result) {
    switch (result) {
    case 1:
        return kUpdateGpsTooLarge;
    case 2:
        return kUpdateNoSound;
    case 3:
    case 5:
        return kUpdateOpenFailed;
    default:
        return kUpdateFailed;
    }
}

int32_t UpdateJob_shownCheckCode(int32_t result) {
    // Refused before anything was written; the user sees it as the program write's failure.
    return result == KV_CHECK_PROGRAM_TOO_LARGE ? KV_WRITE_PROGRAM_FAILED : result;
}

void UpdateJob_requestAll(UpdatePlan *plan) {
    plan->bootFlag = 1;
    plan->programFlag = 1;
    plan->voiceFlag = 1;
    plan->radarMuteFlag = 1;
    plan->gpsFlag = 1;
    plan->updateToolFlag = 1;
}

bool UpdateJob_writesClient(const UnitDevice *device, const UpdatePlan *plan) {
    if (device->layout502 != plan->layout502) {
        return true;
    }
    char clientName[kClientRecordSize + 1];
    KV_Machine_clientName(device, clientName, sizeof clientName);
    return LookupClient(clientName) == -1;
}

UpdateMessageBox UpdateJob_messageBox(const UpdateOutcome &outcome) {
    if (outcome.result == UPDATE_SUCCEEDED) {
        return UpdateMessageBox{kUpdateCaption, UPDATE_ICON_INFORMATION};
    }
    return UpdateMessageBox{"", UPDATE_ICON_ERROR};
}

void UpdateEvents::Step(const char *) {}
void UpdateEvents::Area(const char *) {}
void UpdateEvents::ProgressRange(uint32_t, uint32_t) {}
void UpdateEvents::ProgressPosition(uint32_t) {}

PackageFetch HttpPackageFetcher::Fetch(const std::string &url, const std::string &targetPath) {
    DownloadInfo info;
    info.owner = owner_;
    info.url = url;
    info.targetPath = targetPath;
    downloader_->SetInfo(info);
    PackageFetch fetch;
    fetch.errorText = downloader_->Start(true);
    if (!fetch.errorText.empty()) {
        fetch.code = kPackageFetchNotStarted;
        return fetch;
    }
    // The download ran on this thread: its end is known now.
    fetch.code = downloader_->ResultCode();
    fetch.detail = downloader_->ResultDetail();
    fetch.failure = downloader_->FailureText();
    if (fetch.code != DOWNLOAD_OK && fetch.code != DOWNLOAD_ABORTED) {
        fetch.errorText = kTextDownloadError;
    }
    return fetch;
}

UpdateOutcome RunUpdateJob(const UpdateRequest &request, UnitDevice *device, PackageFetcher *fetcher,
                           UpdateEvents *events) {
    UpdateEvents silent;
    JobRun run;
    run.request = &request;
    run.device = device;
    run.fetcher = fetcher;
    run.events = events != nullptr ? events : &silent;

    if (!request.packagePath.empty()) {
        run.packagePath = request.packagePath;
    } else if (request.packageUrl.empty() || fetcher == nullptr) {
        run.errorText = kUpdateOpenFailed;
    } else {
        downloadPackage(&run, request.packageUrl);
    }

    UpdateOutcome outcome;
    if (run.errorText.empty()) {
        PackageDatabase *package = PackageDatabase_load(run.packagePath.c_str());
        WriteOutcome written = WriteOutcome::Done;
        if (package == nullptr || !UpdateJob_isForThisBuild(package)) {
            run.errorText = kUpdateOpenFailed;
        } else {
            // Each area the write begins is reported by name.
            UpdateEvents *shown = run.events;
            device->stepHook = [shown](const char *step) { shown->Area(step); };
            written = decideAndWrite(&run, package);
            device->stepHook = nullptr;
        }
        PackageDatabase_free(package);
        if (written == WriteOutcome::StoppedQuietly) {
            deleteJobFiles(&run);
            outcome.result = UPDATE_STOPPED;
            return outcome;
        }
    }

    // Finish: the job's files and its folder go.
    deleteJobFiles(&run);
    outcome.unitCode = run.resultCode;
    if (!run.errorText.empty()) {
        outcome.result = UPDATE_FAILED;
        outcome.message = run.errorText;
        if (run.resultCode != 0) {
            char suffix[24];
            snprintf(suffix, sizeof suffix, "  %d", run.resultCode);
            outcome.message += suffix;
        }
    } else {
        outcome.result = UPDATE_SUCCEEDED;
        outcome.message = kUpdateSucceeded;
    }
    return outcome;
}
