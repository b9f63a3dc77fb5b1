// What a front end hands an update job and gets back from it: the request (the package and the province
// choice), the fetcher of a package named by a URL, the events the job reports while it runs (its step, its
// own progress, the province question when the request asks it) and the outcome. A front end implements
// only the events it shows; the job calls every event on its own thread.
// Texts handed to the front end are the tool's 8-bit GBK texts; the front end converts them where it shows them.
#pragma once

#include "package/PackageDatabase.h"

#include <cstdint>
#include <string>

// How the provinces of a package with per-province data are chosen.
enum ProvinceChoiceKind : int32_t {
    PROVINCES_NATIONAL = 0,  // the national data
    PROVINCES_LIST = 1,      // the provinces of selection
    PROVINCES_ASK = 2,       // the request's question answers (update requests only)
};

// A province choice: national, or the listed provinces (non-zero = chosen, in province-table order).
struct ProvinceChoice {
    ProvinceChoiceKind kind = PROVINCES_NATIONAL;
    int32_t selection[kProvinceCount] = {};
};

// The province question of a request that asks it.
class ProvinceQuestion {
public:
    virtual ~ProvinceQuestion() = default;
    // Asks which provinces to write; blocks until answered. True with *choice set to national or a list;
    // false when the question was left without OK (or cannot be answered any more): the job stops quietly.
    virtual bool AskProvinces(ProvinceChoice *choice) = 0;
};

// What one update job is to do.
struct UpdateRequest {
    std::string packagePath;          // the ".dkv" file to write; when empty, packageUrl is fetched
    std::string packageUrl;           // a package (".dkv" or an archive) to fetch; outside input
    ProvinceChoice provinces;         // used when the package has per-province data
    ProvinceQuestion *ask = nullptr;  // not owned; asked when provinces.kind is PROVINCES_ASK
    std::string workFolder;           // the user's private temporary folder ("/"-separated, with its trailing
                                      // "/") under which a fetch makes a new job folder; "" when there is none
};

// Code of a fetch whose download could not start.
inline constexpr int32_t kPackageFetchNotStarted = -1;

// How a package fetch ended.
struct PackageFetch {
    int32_t code = 0;       // DownloadResult of the download's end, or kPackageFetchNotStarted
    uint32_t detail = 0;    // the result's detail
    std::string errorText;  // what the job shows: the reason the download could not start, or the download
                            // error text of a failed download; "" when it completed (or was aborted)
    std::string failure;    // what made a download that ran fail, in words; "" when it completed
};

// Fetches a package for the job.
class PackageFetcher {
public:
    virtual ~PackageFetcher() = default;
    // Downloads url into targetPath (a new file in the job's folder) on the calling thread and returns how
    // the download ended.
    virtual PackageFetch Fetch(const std::string &url, const std::string &targetPath) = 0;
};

// What the job reports while it runs. Each event does nothing unless a front end shows it.
class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;
    // The text of the step that begins ("updating", the decompressing text).
    virtual void Step(const char *text);
    // The write begins an area, by name: "write voice data", "write radar mute data", "write update tool data",
    // "write oled data", "write gps data", "write program data", "write boot data", "write client data".
    virtual void Area(const char *name);
    // Range of the job's own progress (the archive extraction sets it to the member's size).
    virtual void ProgressRange(uint32_t lower, uint32_t upper);
    // Position of the job's own progress (0 once a package download has ended).
    virtual void ProgressPosition(uint32_t position);
};

// How the job ended.
enum UpdateResult : int32_t {
    UPDATE_SUCCEEDED = 0,  // every area written: message is "Update Successfully!"
    UPDATE_FAILED = 1,     // message is the error text, with the unit's code when there is one
    UPDATE_STOPPED = 2,    // the province question was left without OK: nothing written, no message
};

// What the job returns.
struct UpdateOutcome {
    UpdateResult result = UPDATE_FAILED;
    std::string message;   // the one message the front end shows (GBK); "" when stopped
    int32_t unitCode = 0;  // code of the main-setting check or the section write; 0 when neither ran or failed
};
