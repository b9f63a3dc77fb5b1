// What the main window shares with the threads that work for it: the unit device, the downloader, and the
// window's side of the update job (UpdateJobHost) and of the downloader (DownloadSink). The job and the
// downloader's worker call it on their own threads; it carries every call over to the window's thread in
// the order made (posted calls for what only changes the window, blocking calls for what answers), and
// waits for the answers. Once the window closes, calls in flight return their "closed" answer at once and
// later calls do nothing, so a job that outlives the window never reaches it. The record lives while the
// window or a job holds it; the last holder frees the unit device.
#pragma once

#include "app/UnitRemoval.h"
#include "app/UpdateJob.h"
#include "app/UpdateJobHost.h"
#include "online/HttpDownload.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CTorvaneDlg;
class QThread;
struct UnitDevice;
struct WorkerThread;

class TorvaneDlgHost final : public UpdateJobHost, public DownloadSink, public std::enable_shared_from_this<TorvaneDlgHost> {
public:
    // window: the main window, on whose thread this is made. session: the downloader's network client (owned).
    // opener: the platform's port opener, wrapped so that an unplugged unit can be marked gone.
    TorvaneDlgHost(CTorvaneDlg *window, std::unique_ptr<HttpSession> session, std::shared_ptr<HidPortOpener> opener);
    // Frees the unit device (its handle closed) after the downloader has been stopped.
    ~TorvaneDlgHost() override;
    TorvaneDlgHost(const TorvaneDlgHost &) = delete;
    TorvaneDlgHost &operator=(const TorvaneDlgHost &) = delete;

    // Creates the unit device with the acceptance check of this build and this record's progress sink.
    // False when it cannot be created.
    bool CreateDevice();
    UnitDevice *Device() const { return device_; }
    CHttpDownload *Downloader() { return &downloader_; }
    UpdateDownloader *PackageDownloader() { return &packageDownloader_; }
    RemovalGuardOpener *Opener() { return opener_.get(); }

    // The window is being destroyed (its thread): answers in flight are given up, nothing more reaches it.
    void Close();
    // True once Close ran.
    bool IsClosed();

    // Runs RunUpdateJob on a thread of its own for this record; null when the thread cannot be started.
    WorkerThread *StartJob();
    // Waits at most timeoutMs for the job started last to end (its thread is through with the device).
    // True when no job runs.
    bool WaitForJobEnd(uint32_t timeoutMs);

    // UpdateJobHost, called on the job's thread.
    void SetCommandsEnabled(bool enabled) override;
    void SetProgressText(const char *text) override;
    void SetProgressRange(uint32_t lower, uint32_t upper) override;
    void SetProgressPosition(uint32_t position) override;
    int32_t AskProvinces() override;
    void ShowMessage(const char *text, const char *caption, UpdateMessageIcon icon) override;
    bool IsClosing() override;
    bool IsUnitConnected() override;
    UpdateJobSnapshot Snapshot() override;
    std::string TempFolder() override;
    void ClearDownloadErrorText() override;
    std::string DownloadErrorText() override;
    void JobEnded() override;

    // DownloadSink, called on the downloading thread: queued to the window in posting order.
    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override;

    // The unit device's progress sink (user value: this record), on the thread of the device operation. On
    // the window's thread the bar changes at once; from another thread the latest state is handed over,
    // at most one hand-over waiting at a time.
    static void ProgressSink(void *userValue, UnitDevice *device, uint32_t event, uint32_t value, uint32_t startTick);

private:
    // Runs work on the window's thread and waits for its answer; cancelled when the window closed first.
    template <typename R>
    R Call(R cancelled, std::function<R(CTorvaneDlg *)> work);
    // Queues work for the window's thread without waiting; dropped once the window closed.
    void Post(std::function<void(CTorvaneDlg *)> work);
    bool OnWindowThread() const;
    // Hands the progress state gathered so far to the window (its thread).
    void ApplyProgress(CTorvaneDlg *window);
    // The job thread's last word: it no longer uses the device.
    void MarkJobEnded();
    friend void TorvaneDlgHost_runJob(WorkerThread *, void *);

    std::mutex mutex_;
    std::condition_variable answered_;
    CTorvaneDlg *window_;  // null once closed; guarded by mutex_
    QThread *windowThread_;

    // Progress handed over from the device operation's thread, guarded by mutex_.
    struct PendingProgress {
        bool queued = false;
        bool begin = false;
        uint32_t upper = 0;
        bool hasPosition = false;
        uint32_t position = 0;
        QString text;
        bool hasText = false;
    } progress_;

    bool jobRunning_ = false;  // guarded by mutex_

    std::unique_ptr<HttpSession> session_;
    CHttpDownload downloader_;
    HttpUpdateDownloader packageDownloader_;
    std::shared_ptr<RemovalGuardOpener> opener_;
    UnitDevice *device_ = nullptr;
};
