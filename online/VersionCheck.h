// The online version check: chooses the version file for the build brand, fetches it with the front end's
// downloader, and reads the newest package version and address (or a language list) from it. It answers
// what it found and leaves the front end's commands to the front end.
#pragma once

#include "TorvaneConfig.h"
#include "online/HttpDownload.h"

#include <cstdint>
#include <string>
#include <vector>

// One accepted line of a language-list version file: its three comma-separated fields, trimmed.
struct _LuanguageInfo {
    char first[512];   // at most 255 characters
    char second[100];  // at most 99 characters
    char third[512];   // at most 255 characters
};

// Most records a language list keeps; the lines after that are not read.
inline constexpr size_t kMaxLanguageRecords = 1000;

// The main window's fields that the version check reads and writes.
struct VersionState {
    std::string localPackagePath;  // chosen by the user; when set, no online check runs
    std::string versionUrl;        // from ChooseVersionUrl; empty = no check
    int32_t listFlag = 0;          // 0: the last version file was a version record; 1: a language list
    std::string packageUrl;        // address of the newest package, at most 259 characters
    int32_t internetVersion = 0;   // newest version, a date written yyyymmdd; -1 after a failed check
    std::vector<_LuanguageInfo> languageList;
    int32_t checkInProgress = 0;  // 1 from the start of a version download until its end is handled
    std::string checkFolder;      // the new folder of the last check, holding its version file; empty
                                  // once the check was handled
};

// Most bytes a version file may have (8 KiB): a version record is read up to 1023 + 259 characters and
// two line ends, and a language list of about a hundred lines fits; a longer answer is no version file.
inline constexpr uint64_t kVersionFileSizeLimit = 8192;

// Where the version check shows its status texts (8-bit GBK), in the order it shows them.
class VersionStatus {
public:
    virtual ~VersionStatus() = default;
    virtual void SetStatusLine(const char *text) = 0;
};

// The downloads of the checks.
struct VersionFetch {
    CHttpDownload *downloader = nullptr;  // the checks' downloader, used on the front end's thread only
    DownloadSink *owner = nullptr;        // the sink of the check that starts (the downloader stopped first)
    std::string tempFolder;               // the user's private temporary folder, "/"-separated, with its trailing "/"
                                          // (Platform_tempFolder); each check makes a new folder of its own under it
};

// How the end of a check came out.
enum VersionCheckEnd : int32_t {
    VERSION_CHECK_FOUND = 0,    // a version record or a language list is in the state
    VERSION_CHECK_FAILED = 1,   // no version file: internet version -1 (after a failed download), failure shown
    VERSION_CHECK_ABORTED = 2,  // the download was given up, or no check was in progress: nothing changed
};

// Status line texts.
inline constexpr char kTextSearchingVersion[] =
    "Searching the database version now,please wait\xA1\xAD";  // GBK ellipsis
inline constexpr char kTextAccessFailed[] = "Access database failed,please updated by local file!";
inline constexpr char kTextInternetVersion[] = "Internet vesion:";
inline constexpr char kTextDownloadError[] = "Error! Please update by local file!";

// Address of the version file for the brand ("http://" + host + path), or "" when no row of the version URL
// table matches.
std::string ChooseVersionUrl(const char *buildBrand = TorvaneConfig::kBuildBrand);

// Name of the downloaded version file inside the check's folder.
inline constexpr char kVersionFileName[] = "Tmp";

// Starts fetching the version file at versionUrl (stored in the state) on the downloader's worker, into
// kVersionFileName in a new folder of the check's own under fetch.tempFolder (the folder of an earlier check
// goes first); nothing happens for an empty URL. The file may be at most kVersionFileSizeLimit bytes. Shows
// the search text and sets check in progress; when the folder cannot be made or the downloader refuses to
// start, stops it, clears check in progress and shows the reason. True when the check's download runs (its
// end then comes to the owner as UM_DOWNLOAD_DONE).
bool VersionCheck_start(VersionState *state, const VersionFetch &fetch, VersionStatus *status,
                        const std::string &versionUrl);

// Handles UM_DOWNLOAD_DONE (result code, detail) of the check's download: stops the downloader, reads the
// version file and removes the check's folder with its file (an aborted download leaves them for the next
// check or VersionCheck_stop). Returns how the check came out.
VersionCheckEnd VersionCheck_end(VersionState *state, CHttpDownload *downloader, VersionStatus *status, int32_t code,
                                 uint32_t detail);

// Ends a check that is still running (its end is not handled) and removes the folder of the last check:
// check in progress is cleared, nothing is shown. For a window that closes.
void VersionCheck_stop(VersionState *state, CHttpDownload *downloader);

// Reads the version file at path into the state and deletes it. 1 = a version record or a language list was
// read; 0 = the file could not be opened (nothing shown, nothing changed), or it is no version file (internet
// version -1, no package address, no language list, failure text shown): an empty file, a page of markup
// (a line beginning with "<"), or a record whose version is not a number of 1 to 2147483647, whose address is
// missing, longer than 259 characters or not one the downloader fetches (HttpDownload_isFetchable).
[[nodiscard]] int ParseVersionFile(VersionState *state, VersionStatus *status, const char *path);
