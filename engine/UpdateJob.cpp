#include "engine/UpdateJob.h"

#include "TorvaneConfig.h"
#include "base/FileStream.h"
#include "base/TextUtil.h"
#include "base/WorkFolder.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/UnitDevice.h"
#include "online/ClientTable.h"
#include "online/HttpDownload.h"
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
    UpdateJobHost *host = nullptr;
    UnitDevice *device = nullptr;
    UpdateDownloader *downloader = nullptr;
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

// Archive extraction moves the window's progress bar directly.
void extractRange(void *user, uint32_t lower, uint32_t upper) {
    static_cast<UpdateJobHost *>(user)->SetProgressRange(lower, upper);
}

void extractPosition(void *user, uint32_t position) {
    static_cast<UpdateJobHost *>(user)->SetProgressPosition(position);
}

// Fetches the package named by the URL into the job folder and sets the package path. On failure
// the error text is set.
void downloadPackage(JobRun *run, const std::string &packageUrl) {
    UpdateJobHost *host = run->host;
    host->SetProgressText(kUpdateProgressUpdating);

    std::string baseName;
    const std::string fileName = packageFileName(packageUrl, &baseName);
    if (fileName.empty()) {
        run->errorText = kUpdateNoFile;
        return;
    }
    // The job works in a folder it makes new under the user's private temporary folder, so nothing that
    // is already on the disk (another user's folder, a link) can take the place of its files; it creates
    // each file there exclusively and deletes only those files and the folder.
    std::string tempFolder = host->TempFolder();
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

    host->ClearDownloadErrorText();
    const std::string startError = run->downloader->Download(packageUrl, run->downloadPath);
    if (!startError.empty()) {
        run->errorText = startError;
        return;
    }
    const std::string downloadError = host->DownloadErrorText();
    if (!downloadError.empty()) {
        run->errorText = downloadError;
        return;
    }
    host->SetProgressPosition(0);

    const char *extension = Text_extension(run->downloadPath.c_str());
    if (Text_equalsIgnoreCase(extension, "rar") || Text_equalsIgnoreCase(extension, "zip") ||
        Text_equalsIgnoreCase(extension, "7z")) {
        host->SetProgressText(kUpdateProgressDecompressing);
        FileStream *stream = FileStream_create(run->extractPath.c_str());
        if (stream == nullptr) {
            run->errorText = kUpdateOpenFailed;
            return;
        }
        const ExtractProgress progress{host, extractRange, extractPosition};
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
    UpdateJobHost *host = run->host;
    UpdatePlan plan{};
    UpdateJob_requestAll(&plan);

    if (package->province.regionCount != 0) {
        if (host->AskProvinces() != 0) {
            return WriteOutcome::StoppedQuietly;
        }
        const UpdateJobSnapshot window = host->Snapshot();
        if (window.provinceMode != 0 && !PackageDatabase_selectProvinces(package, window.provinceSelection)) {
            run->errorText = kUpdateOpenFailed;
            return WriteOutcome::Done;
        }
        plan.provinceFlag = window.provinceMode;
    }
    host->SetProgressText(kUpdateProgressUpdating);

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

std::string HttpUpdateDownloader::Download(const std::string &url, const std::string &targetPath) {
    DownloadInfo info;
    info.owner = owner_;
    info.url = url;
    info.targetPath = targetPath;
    downloader_->SetInfo(info);
    return downloader_->Start(true);
}

int RunUpdateJob(UpdateJobHost *host, UnitDevice *device, UpdateDownloader *downloader) {
    host->SetCommandsEnabled(false);
    JobRun run;
    run.host = host;
    run.device = device;
    run.downloader = downloader;

    const UpdateJobSnapshot window = host->Snapshot();
    const std::string packageUrl = window.listFlag == 0 ? window.packageUrl : std::string();
    if (!window.localPackagePath.empty()) {
        run.packagePath = window.localPackagePath;
    } else if (packageUrl.empty() || downloader == nullptr) {
        run.errorText = kUpdateOpenFailed;
    } else {
        downloadPackage(&run, packageUrl);
    }

    if (run.errorText.empty()) {
        PackageDatabase *package = PackageDatabase_load(run.packagePath.c_str());
        WriteOutcome outcome = WriteOutcome::Done;
        if (package == nullptr || !UpdateJob_isForThisBuild(package)) {
            run.errorText = kUpdateOpenFailed;
        } else {
            outcome = decideAndWrite(&run, package);
        }
        PackageDatabase_free(package);
        if (outcome == WriteOutcome::StoppedQuietly) {
            deleteJobFiles(&run);
            host->SetCommandsEnabled(true);
            host->JobEnded();
            return 0;
        }
    }

    // Finish: the job's files and its folder go.
    deleteJobFiles(&run);
    if (!run.errorText.empty()) {
        if (run.resultCode != 0) {
            char suffix[24];
            snprintf(suffix, sizeof suffix, "  %d", run.resultCode);
            run.errorText += suffix;
        }
        if (!host->IsClosing()) {
            host->SetProgressText("");
            host->SetCommandsEnabled(true);
            host->ShowMessage(run.errorText.c_str(), "", UPDATE_ICON_ERROR);
        }
    } else {
        host->ShowMessage(kUpdateSucceeded, kUpdateCaption, UPDATE_ICON_INFORMATION);
        if (host->IsUnitConnected()) {
            host->SetCommandsEnabled(true);
        }
    }
    host->JobEnded();
    return 0;
}
