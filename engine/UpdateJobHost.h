// The front end's side of an update job: what the job reads from and does to the main window (or to the
// headless front end, which implements the same host). The job calls every operation on its own thread;
// a window implementation carries each call over to its user-interface thread and waits for it.
// Texts handed to the host are the tool's 8-bit GBK texts; the host converts them where it shows them.
#pragma once

#include "package/PackageDatabase.h"

#include <cstdint>
#include <string>

// Icon of the job's final message box.
enum UpdateMessageIcon : int32_t {
    UPDATE_ICON_ERROR = 0,        // a failed update
    UPDATE_ICON_INFORMATION = 1,  // "Update Successfully!"
};

// The window state an update job reads, taken as one snapshot.
struct UpdateJobSnapshot {
    std::string localPackagePath;  // the ".dkv" file chosen with Open or dropped; not empty: the job writes it
    int32_t listFlag = 0;          // 0: the last version file was a version record, so packageUrl counts
    std::string packageUrl;        // newest package named by the version file (outside input)
    int32_t provinceMode = 0;      // 1: per-province package with provinceSelection; 0: national package
    int32_t provinceSelection[kProvinceCount] = {};  // non-zero = province chosen, in province-table order
};

class UpdateJobHost {
public:
    virtual ~UpdateJobHost() = default;

    // Enables (true) or disables (false) the Update, Setting and Open buttons together.
    virtual void SetCommandsEnabled(bool enabled) = 0;
    // Text drawn over the progress bar; "" lets the bar show its own percentage.
    virtual void SetProgressText(const char *text) = 0;
    // Range of the progress bar (the archive extraction sets it to the member's size).
    virtual void SetProgressRange(uint32_t lower, uint32_t upper) = 0;
    // Position of the progress bar.
    virtual void SetProgressPosition(uint32_t position) = 0;

    // The province question for a package with per-province data; blocks until it is answered.
    // 0: go on (Snapshot() then carries the chosen province mode and selection); any other value: the
    // user left the province dialog without OK and the job stops quietly.
    virtual int32_t AskProvinces() = 0;

    // The job's one final message box: text, caption ("" = the default caption) and icon.
    virtual void ShowMessage(const char *text, const char *caption, UpdateMessageIcon icon) = 0;

    // True once the window is being destroyed: a failing job then leaves the window alone.
    virtual bool IsClosing() = 0;
    // True while the unit device has an open HID handle.
    virtual bool IsUnitConnected() = 0;
    // The window's current package source and province choice.
    virtual UpdateJobSnapshot Snapshot() = 0;
    // The user's private temporary folder ("/" as the separator, with its trailing "/"; Platform_tempFolder),
    // under which each download makes a new job folder of its own; "" when there is none.
    virtual std::string TempFolder() = 0;

    // Clears the download error text before a package download.
    virtual void ClearDownloadErrorText() = 0;
    // Called once a synchronous package download returned: the download error text ("" when the download
    // succeeded), read only after the host has handled every message the downloader posted for it.
    virtual std::string DownloadErrorText() = 0;

    // The job has ended: the window forgets its update job.
    virtual void JobEnded() = 0;
};
