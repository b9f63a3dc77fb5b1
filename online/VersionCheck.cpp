#include "online/VersionCheck.h"

#include "base/FileStream.h"
#include "base/TextUtil.h"
#include "base/WorkFolder.h"
#include "online/ClientTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kLineSize = 1024;        // a line is read up to 1023 characters
constexpr size_t kPackageUrlLimit = 259;   // the package address has at most 259 characters
constexpr size_t kVersionDigitLimit = 10;  // a version beyond 10 digits cannot fit its signed 32 bits
constexpr size_t kFieldLimit = 255;
constexpr char kCheckFolderPrefix[] = "torvane-version-";

struct VersionUrlRow {
    const char *prefix;  // the build brand begins with this text ...
    size_t length;       // ... compared over this many bytes
    const char *host;
    const char *path;
};

}  // namespace

std::string ChooseVersionUrl(const char *buildBrand) {
    if (buildBrand == nullptr) {
        return "";
    }
    const VersionUrlRow rows[] = {
        {kBlankBrand, kBlankBrandLength, TorvaneConfig::kVersionHost, "/UserFiles/File/testNet.txt"},
        {ClientTable[kClientRowDorvani], 11, TorvaneConfig::kVersionHost, "/UserFiles/File/dorvani.txt"},
        {ClientTable[kClientRowFendrolux], 8, TorvaneConfig::kVersionHost, "/UserFiles/File/fendrolux.txt"},
        {ClientTable[kClientRowCaskerimo], 10, TorvaneConfig::kVersionHost, "/UserFiles/File/caskerimo.txt"},
        {"Tessaly", 7, TorvaneConfig::kClientVersionHost, "/zq.txt"},
    };
    for (const VersionUrlRow &row : rows) {
        if (strncmp(buildBrand, row.prefix, row.length) == 0) {
            return std::string("http://") + row.host + row.path;
        }
    }
    return "";
}

namespace {

// Deletes the version file of the last check and its folder, when there is one.
void removeCheckFolder(VersionState *state) {
    if (!state->checkFolder.empty()) {
        remove((state->checkFolder + kVersionFileName).c_str());
        WorkFolder_remove(state->checkFolder);
        state->checkFolder.clear();
    }
}

// The version at the start of line 1: its leading digits as a number of 1 to 2147483647 (a date written
// yyyymmdd). False for a number out of that range: it cannot be a version, and wrapped it would turn into
// another one or into -1, the mark of a failed check.
bool parseVersion(const char *line, int32_t *version) {
    uint64_t value = 0;
    size_t digits = 0;
    while (line[digits] >= '0' && line[digits] <= '9') {
        if (++digits > kVersionDigitLimit) {
            return false;
        }
        value = value * 10 + uint64_t(line[digits - 1] - '0');
    }
    if (digits == 0 || value == 0 || value > uint64_t(INT32_MAX)) {
        return false;
    }
    *version = int32_t(value);
    return true;
}

// A page of markup (an error page of a web server, a portal's login page) begins, after blanks, with "<".
bool isMarkup(const char *line) {
    while (*line == ' ' || *line == '\t') {
        ++line;
    }
    return *line == '<';
}

// The end of a check on a file that is no version file: the failure text, internet version -1, no package
// address and no list kept from before.
int refuseVersionFile(VersionState *state, VersionStatus *status, FileStream *file, const char *path) {
    FileStream_close(file);
    remove(path);
    state->internetVersion = -1;
    state->listFlag = 0;
    state->packageUrl.clear();
    state->languageList.clear();
    status->SetStatusLine(kTextAccessFailed);
    return 0;
}

}  // namespace

bool VersionCheck_start(VersionState *state, const VersionFetch &fetch, VersionStatus *status,
                        const std::string &versionUrl) {
    state->versionUrl = versionUrl;
    if (state->versionUrl.empty()) {
        return false;
    }
    status->SetStatusLine(kTextSearchingVersion);
    state->checkInProgress = 1;

    // Each check fetches into a new folder of its own: no file or link someone else put into a shared
    // folder can take the version file's place.
    // A check still running ends before the folder it writes into goes.
    fetch.downloader->Stop();
    removeCheckFolder(state);
    state->checkFolder = WorkFolder_create(fetch.tempFolder, kCheckFolderPrefix);
    std::string refusal;
    if (state->checkFolder.empty()) {
        refusal = kTextAccessFailed;
    } else {
        DownloadInfo info;
        info.owner = fetch.owner;
        info.url = state->versionUrl;
        info.targetPath = state->checkFolder + kVersionFileName;
        info.maxSize = kVersionFileSizeLimit;
        fetch.downloader->SetInfo(info);
        refusal = fetch.downloader->Start(false);
    }
    if (refusal.empty()) {
        return true;
    }
    // No download runs, so no end of one will come to clear the flag: a later package download must not be
    // taken for this check.
    state->checkInProgress = 0;
    fetch.downloader->Stop();
    removeCheckFolder(state);
    status->SetStatusLine(refusal.c_str());
    return false;
}

VersionCheckEnd VersionCheck_end(VersionState *state, CHttpDownload *downloader, VersionStatus *status, int32_t code,
                                 uint32_t) {
    downloader->Stop();
    if (code == DOWNLOAD_ABORTED || !state->checkInProgress) {
        return VERSION_CHECK_ABORTED;
    }
    state->checkInProgress = 0;
    if (code != DOWNLOAD_OK) {
        removeCheckFolder(state);
        state->internetVersion = -1;
        status->SetStatusLine(kTextAccessFailed);
        return VERSION_CHECK_FAILED;
    }
    const std::string path = state->checkFolder + kVersionFileName;
    const int parsed = ParseVersionFile(state, status, path.c_str());
    removeCheckFolder(state);
    if (!parsed) {
        status->SetStatusLine(kTextAccessFailed);
        return VERSION_CHECK_FAILED;
    }
    return VERSION_CHECK_FOUND;
}

void VersionCheck_stop(VersionState *state, CHttpDownload *downloader) {
    downloader->Stop();
    state->checkInProgress = 0;
    removeCheckFolder(state);
}

int ParseVersionFile(VersionState *state, VersionStatus *status, const char *path) {
    FileStream *file = FileStream_open(path, FILESTREAM_READ);
    if (file == nullptr) {
        return 0;
    }
    char line[kLineSize];
    // An empty answer or a web page is not a version file, whatever the server's status said.
    if (FileStream_readLine(file, line, kLineSize) < 0 || isMarkup(line)) {
        return refuseVersionFile(state, status, file, path);
    }

    if (line[0] >= '0' && line[0] <= '9') {
        // A version record: the version, then the package address. A version out of range, an address
        // longer than its 259 characters (it would be cut into another one) or one the downloader cannot
        // fetch over http or https makes no record.
        state->listFlag = 0;
        char packageUrl[kLineSize];
        // A missing line leaves the address empty, which is refused below.
        (void)FileStream_readLine(file, packageUrl, kLineSize);
        int32_t version = 0;
        if (packageUrl[0] == '\0' || !parseVersion(line, &version) || strlen(packageUrl) > kPackageUrlLimit ||
            !HttpDownload_isFetchable(packageUrl)) {
            return refuseVersionFile(state, status, file, path);
        }
        FileStream_close(file);
        remove(path);
        state->internetVersion = version;
        state->packageUrl = packageUrl;
        char statusText[64];
        snprintf(statusText, sizeof statusText, "%s%d", kTextInternetVersion, state->internetVersion);
        status->SetStatusLine(statusText);
        return 1;
    }

    // A language list: three-field lines up to the first empty line or the end of the file.
    state->listFlag = 1;
    state->languageList.clear();
    while (line[0] != '\0' && state->languageList.size() < kMaxLanguageRecords) {
        if (isMarkup(line)) {
            return refuseVersionFile(state, status, file, path);
        }
        const char *starts[kTextMaxFields];
        int lengths[kTextMaxFields];
        if (Text_splitFields(starts, lengths, line, 0) == 3) {
            _LuanguageInfo record;
            Text_copyBounded(sizeof record.first, starts[0], record.first, std::min(size_t(lengths[0]), kFieldLimit));
            Text_copyBounded(sizeof record.second, starts[1], record.second, std::min(size_t(lengths[1]), kFieldLimit));
            Text_copyBounded(sizeof record.third, starts[2], record.third, std::min(size_t(lengths[2]), kFieldLimit));
            state->languageList.push_back(record);
        }
        if (FileStream_readLine(file, line, kLineSize) < 0) {
            break;
        }
    }
    FileStream_close(file);
    remove(path);
    return 1;
}
