// The update job: writes one update package into the connected unit. It finds the package (a local ".dkv"
// file, or a package fetched from a URL), checks that it is made for this build, takes the province choice
// (asking it when the request says so), lays the update out and writes it, deletes its temporary files and
// returns the outcome with exactly one message.
#pragma once

#include "job/Prompt.h"
#include "job/UpdateJobHost.h"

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

// Icon of the job's message box.
enum UpdateMessageIcon : int32_t {
    UPDATE_ICON_ERROR = 0,        // a failed update
    UPDATE_ICON_INFORMATION = 1,  // "Update Successfully!"
};

// How a front end with message boxes shows an outcome's message.
struct UpdateMessageBox {
    const char *caption;  // "" = the default caption
    UpdateMessageIcon icon;
};

// The message box of an outcome that is not stopped: "Update Successfully!" with the caption "Update Tool" and
// the information icon, a failure with the default caption and the error icon.
UpdateMessageBox UpdateJob_messageBox(const UpdateOutcome &outcome);

// Progress bar texts of the job.
inline constexpr char kUpdateProgressUpdating[] = "updating";
inline constexpr char kUpdateProgressDecompressing[] =
    "Decompressing database\xA1\xAD";  // GBK ellipsis, as every shared text

// Name of the database member copied out of a downloaded archive, inside the job folder.
inline constexpr char kUpdateExtractName[] = "tmp.dkv";

// The tool's HTTP downloader behind PackageFetcher: a package download with the given owner, the URL and
// the target and nothing else (no proxy, no credentials, access type 0, no rate limit, offset 0), run
// synchronously; the owner (null: nobody shows the download) receives the download's messages (its
// progress) on the calling thread. A failed download's error text is "Error! Please update by local
// file!". Neither pointer is owned; both must outlive this object.
class HttpPackageFetcher : public PackageFetcher {
public:
    HttpPackageFetcher(CHttpDownload *downloader, DownloadSink *owner) : downloader_(downloader), owner_(owner) {}
    PackageFetch Fetch(const std::string &url, const std::string &targetPath) override;

private:
    CHttpDownload *downloader_;
    DownloadSink *owner_;
};

// Runs one update on the calling thread. device is the connected unit; fetcher may be null, and then a
// request without a package path ends in "Open update file failed!"; events may be null (a job nobody
// watches), and a request that asks its province question needs request.ask. A package URL is fetched into
// a new folder (mode 0700) that the job makes under request.workFolder, with an archive's database
// extracted beside it into a file the job creates exclusively; the job deletes those files and the folder,
// and nothing else. Returns the outcome: its one message (none when the question was left without OK).
UpdateOutcome RunUpdateJob(const UpdateRequest &request, UnitDevice *device, PackageFetcher *fetcher,
                           UpdateEvents *events);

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
