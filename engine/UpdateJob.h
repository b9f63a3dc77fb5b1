// The update job: writes one update package into the connected unit. It finds the package (the local
// ".dkv" file the user chose, or the newest package downloaded from the version check's URL), checks that
// it is made for this build, lets the user choose provinces, lays the update out and writes it, deletes
// its temporary files and tells the user the outcome in exactly one message.
#pragma once

#include "engine/Prompt.h"
#include "engine/UpdateJobHost.h"

#include <cstdint>
#include <string>

struct UnitDevice;
struct UpdatePlan;
struct PackageDatabase;
class CHttpDownload;
class DownloadSink;

// Error texts of the job's final message.
inline constexpr char kUpdateOpenFailed[] = "Open update file failed!";
inline constexpr char kUpdateNoFile[] = "Can not Find Update File!";
inline constexpr char kUpdateFailed[] = "Update Failed!";
inline constexpr char kUpdateGpsTooLarge[] = "Error!The gps data is too large!";
inline constexpr char kUpdateNoSound[] = "Error!No sound found!";
inline constexpr char kUpdateSucceeded[] = "Update Successfully!";
inline constexpr const char *kUpdateCaption = PROMPT_DEFAULT_CAPTION;

// Progress bar texts of the job.
inline constexpr char kUpdateProgressUpdating[] = "updating";
inline constexpr char kUpdateProgressDecompressing[] =
    "Decompressing database\xA1\xAD";  // GBK ellipsis, as every shared text

// Name of the database member copied out of a downloaded archive, inside the job folder.
inline constexpr char kUpdateExtractName[] = "tmp.dkv";

// Fetches a package for the job.
class UpdateDownloader {
public:
    virtual ~UpdateDownloader() = default;
    // Downloads url into targetPath on the calling thread. "" when the download ran (its outcome then
    // reaches the host's download error text); otherwise the reason it could not start.
    virtual std::string Download(const std::string &url, const std::string &targetPath) = 0;
};

// The tool's HTTP downloader behind UpdateDownloader: a package download with the given owner, the URL
// and the target and nothing else (no proxy, no credentials, access type 0, no rate limit, offset 0),
// started synchronously. Neither pointer is owned; both must outlive this object.
class HttpUpdateDownloader : public UpdateDownloader {
public:
    HttpUpdateDownloader(CHttpDownload *downloader, DownloadSink *owner) : downloader_(downloader), owner_(owner) {}
    std::string Download(const std::string &url, const std::string &targetPath) override;

private:
    CHttpDownload *downloader_;
    DownloadSink *owner_;
};

// The job body, run on a thread of its own while the window's Open, Update and Setting buttons are
// disabled. host (not null) is the window; device is the window's unit device; downloader may be null,
// and then a package URL without a local package ends in "Open update file failed!". The outcome reaches
// the host as one ShowMessage (none when the user stops at the province dialog). A package URL is fetched
// into a new folder (mode 0700) that the job makes under host->TempFolder(), with an archive's database
// extracted beside it into a file the job creates exclusively; the job deletes those files and the folder,
// and nothing else. Ends with host->JobEnded(). Returns 0.
int RunUpdateJob(UpdateJobHost *host, UnitDevice *device, UpdateDownloader *downloader);

// The job's decisions, for a front end that compares a unit with what an update would write.
// True when the package's client block begins with the build brand (otherwise "Open update file failed!").
bool UpdateJob_isForThisBuild(const PackageDatabase *package);
// True when the package carries only a program: one program entry and no other section but oled data.
bool UpdateJob_isProgramOnly(const PackageDatabase *package);
// The code the job's error text carries for a main-setting check result (a program too large for its area
// shows as the program write's failure).
int32_t UpdateJob_shownCheckCode(int32_t result);
// The job's error text for a main-setting check result that stops the update.
const char *UpdateJob_checkErrorText(int32_t result);
// Sets the request flags the job sets: boot, program, voice, radar mute, gps and update tool.
void UpdateJob_requestAll(UpdatePlan *plan);
// True when the job writes the package's client block after the check completed plan: the layout changes,
// or the unit's client is not one the client table knows.
bool UpdateJob_writesClient(const UnitDevice *device, const UpdatePlan *plan);
