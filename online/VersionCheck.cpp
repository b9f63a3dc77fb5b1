#include "online/VersionCheck.h"

#include "online/ClientTable.h"
#include "package/FileStream.h"
#include "package/TextUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kLineSize = 1024;        // a line is read up to 1023 characters
constexpr int32_t kPackageUrlSize = 260;   // the package address up to 259 characters
constexpr size_t kVersionDigits = 259;     // the version number is taken from the first 259 characters
constexpr size_t kFieldLimit = 255;
constexpr size_t kMaxPathLength = 1023;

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

std::string VersionCheck_filePath(const std::string &tempFolder) {
    const size_t slash = tempFolder.rfind('/');
    std::string path = (slash == std::string::npos ? std::string() : tempFolder.substr(0, slash + 1)) + "Tmp";
    if (path.size() > kMaxPathLength) {
        path.resize(kMaxPathLength);
    }
    return path;
}

void VersionCheck_start(VersionState *state, VersionWindow *window, const std::string &versionUrl) {
    state->versionUrl = versionUrl;
    if (state->versionUrl.empty()) {
        return;
    }
    window->SetStatusLine(kTextSearchingVersion);
    state->checkInProgress = 1;

    DownloadInfo info;
    info.owner = window->DownloadOwner();
    info.url = state->versionUrl;
    info.targetPath = VersionCheck_filePath(window->TempFolder());
    CHttpDownload *downloader = window->Downloader();
    downloader->SetInfo(info);
    const std::string refusal = downloader->Start(false);
    if (!refusal.empty()) {
        // No download runs, so no end of one will come to clear the flag: a later package download must
        // not be taken for this check.
        state->checkInProgress = 0;
        downloader->Stop();
        window->SetStatusLine(refusal.c_str());
        window->EnableOpenButton(true);
    } else {
        window->EnableOpenButton(false);
    }
}

void OnDownloadDone(VersionState *state, VersionWindow *window, int32_t code, uint32_t) {
    window->Downloader()->Stop();
    window->EnableOpenButton(true);
    if (code == DOWNLOAD_OK) {
        if (state->checkInProgress) {
            state->checkInProgress = 0;
            const std::string path = VersionCheck_filePath(window->TempFolder());
            if (ParseVersionFile(state, window, path.c_str())) {
                if (window->IsUnitConnected()) {
                    window->EnableUpdateButton();
                }
            } else {
                window->SetStatusLine(kTextAccessFailed);
            }
        } else {
            window->ShowFinalDownloadStatistics();
        }
        return;
    }
    if (code == DOWNLOAD_ABORTED) {
        return;
    }
    if (state->checkInProgress) {
        state->checkInProgress = 0;
        state->internetVersion = -1;
        window->SetStatusLine(kTextAccessFailed);
    } else {
        window->SetDownloadErrorText(kTextDownloadError);
    }
}

int ParseVersionFile(VersionState *state, VersionWindow *window, const char *path) {
    FileStream *file = FileStream_open(path, FILESTREAM_READ);
    if (file == nullptr) {
        return 0;
    }
    char line[kLineSize];
    FileStream_readLine(file, line, kLineSize);

    if (line[0] >= '0' && line[0] <= '9') {
        // A version record: the version, then the package address.
        state->listFlag = 0;
        char packageUrl[kPackageUrlSize];
        FileStream_readLine(file, packageUrl, kPackageUrlSize);
        FileStream_close(file);
        remove(path);
        if (line[0] == '\0' || packageUrl[0] == '\0') {
            state->internetVersion = -1;
            window->SetStatusLine(kTextAccessFailed);
            return 0;
        }
        char digits[kVersionDigits + 1];
        Text_copyBounded(sizeof digits, line, digits, kVersionDigits);
        state->internetVersion = Text_parseInt(digits);
        state->packageUrl = packageUrl;
        char status[64];
        snprintf(status, sizeof status, "%s%d", kTextInternetVersion, state->internetVersion);
        window->SetStatusLine(status);
        return 1;
    }

    // A language list: three-field lines up to the first empty line or the end of the file.
    state->listFlag = 1;
    state->languageList.clear();
    while (line[0] != '\0' && state->languageList.size() < kMaxLanguageRecords) {
        const char *starts[kTextMaxFields];
        int lengths[kTextMaxFields];
        if (Text_splitFields(starts, lengths, line, 0) == 3) {
            _LuanguageInfo record;
            Text_copyBounded(sizeof record.first, starts[0], record.first, std::min(size_t(lengths[0]), kFieldLimit));
            Text_copyBounded(sizeof record.second, starts[1], record.second,
                             std::min(size_t(lengths[1]), kFieldLimit));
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
