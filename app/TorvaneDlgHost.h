// What the main window shares with the threads that work for it: the unit device, the update job's events
// and province question, and the downloads' sinks. The window reaches the job only through this record,
// and the job and the downloads reach the window only through JobWindow, the narrow interface of what they
// may ask of it. The job and a downloader's worker call this record on their own threads; it carries every
// call over to the window's thread in the order made (posted calls for what only changes the window,
// blocking calls for what answers), and waits for the answers. Once the window closes, calls in flight
// return their "closed" answer at once and later calls do nothing, so a job that outlives the window never
// reaches it. The record lives while the window or a job holds it; the last holder frees the unit device.
//
// Every download has one owner thread and an identity: the version checks' downloader belongs to the
// window's thread, each update job makes a downloader of its own on its thread, and each download's
// messages reach the window tagged with its identity, so that the end of a download the window has given up
// is told from the end of the one it waits for.
#pragma once

#include "job/JobRecord.h"
#include "job/Prompt.h"
#include "job/UnitRemoval.h"
#include "job/UpdateJob.h"
#include "job/UpdateJobHost.h"
#include "online/HttpDownload.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QObject;
class QThread;
struct UnitDevice;
struct WorkerThread;

// What the update job and the downloads may ask of the main window. Called on the window's thread only.
class JobWindow {
public:
    virtual ~JobWindow() = default;
    // The job's step text over the progress bar, the bar's range and its position.
    virtual void SetProgressText(const QString &text) = 0;
    // The write begins an area: its name leads the progress text from now on.
    virtual void SetProgressStep(const QString &step) = 0;
    virtual void SetProgressRange(uint32_t lower, uint32_t upper) = 0;
    virtual void SetProgressPosition(uint32_t position) = 0;
    // Device progress: begin sets the range 0..upper at position 0; then the position and the text, when given.
    virtual void DeviceProgress(bool begin, uint32_t upper, bool hasPosition, uint32_t position, bool hasText,
                                const QString &text) = 0;
    // The province question (and dialog): true with *choice set, false when the dialog ended without OK.
    virtual bool AskProvinces(ProvinceChoice *choice) = 0;
    // The job has ended with outcome: the window tells it and gives its commands back.
    virtual void JobEnded(const UpdateOutcome &outcome) = 0;
    // A message of the download with that identity.
    virtual void OnDownloadMessage(uint32_t download, uint32_t message, uint64_t wParam, uint64_t lParam) = 0;
};

class TorvaneDlgHost;

// A download's sink: tags each message with the download's identity and hands it to the host.
class DownloadTag final : public DownloadSink {
public:
    DownloadTag(TorvaneDlgHost *host, uint32_t download) : host_(host), download_(download) {}
    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override;
    uint32_t Download() const { return download_; }

private:
    TorvaneDlgHost *host_;
    uint32_t download_;
};

class TorvaneDlgHost final : public UpdateEvents,
                             public ProvinceQuestion,
                             public std::enable_shared_from_this<TorvaneDlgHost> {
public:
    using SessionFactory = std::function<std::unique_ptr<HttpSession>()>;

    // window: the main window (receiver: the same window as a QObject), on whose thread this is made.
    // sessions: makes the network client of each downloader (may be empty: no downloads). opener: the
    // platform's port opener, wrapped so that an unplugged unit can be marked gone.
    TorvaneDlgHost(JobWindow *window, QObject *receiver, SessionFactory sessions,
                   std::shared_ptr<HidPortOpener> opener);
    // Frees the unit device (its handle closed) after the checks' downloader has been stopped.
    ~TorvaneDlgHost() override;
    TorvaneDlgHost(const TorvaneDlgHost &) = delete;
    TorvaneDlgHost &operator=(const TorvaneDlgHost &) = delete;

    // Creates the unit device with the acceptance check of this build and this record's progress sink.
    // False when it cannot be created.
    bool CreateDevice();
    UnitDevice *Device() const { return device_; }
    RemovalGuardOpener *Opener() { return opener_.get(); }
    // The history every job of the window on a unit goes into (jobs record from any thread).
    JobRecorder *Recorder() { return &recorder_; }
    // The connected unit as the history knows it: the serial, USB port path and node (or image) of the unit the
    // device was opened at last, as the platform lists it now; its path alone when it is no longer listed.
    JobUnit UnitIdentity() const;

    // The version checks' downloader: the window's thread alone uses it.
    CHttpDownload *CheckDownloader() { return &checkDownloader_; }
    // The sink of the next version check, with a new identity (window's thread, the checks' downloader
    // stopped: the sink of the check before goes).
    DownloadTag *NewCheckSink();

    // The window is being destroyed (its thread): answers in flight are given up, nothing more reaches it.
    void Close();
    // True once Close ran.
    bool IsClosed();

    // Runs RunUpdateJob for request on a thread of its own for this record (its province question asked of
    // the window), with a downloader of its own whose package download has the identity *download; the
    // window's JobEnded gets the outcome. Null when the thread cannot be started.
    WorkerThread *StartJob(const UpdateRequest &request, uint32_t *download);
    // Waits at most timeoutMs for the job started last to end (its thread is through with the device).
    // True when no job thread runs.
    bool WaitForJobEnd(uint32_t timeoutMs);
    // Aborts the package download of the running job and cuts its connection; any thread.
    void CutJobDownload();

    // UpdateEvents and ProvinceQuestion, called on the job's thread.
    void Step(const char *text) override;
    void Area(const char *name) override;
    void ProgressRange(uint32_t lower, uint32_t upper) override;
    void ProgressPosition(uint32_t position) override;
    // A window that closed meanwhile answers as a dialog left without OK.
    bool AskProvinces(ProvinceChoice *choice) override;

    // A download's message, on its downloading thread: queued to the window in posting order.
    void PostDownloadMessage(uint32_t download, uint32_t message, uint64_t wParam, uint64_t lParam);

    // The unit device's progress sink (user value: this record), on the thread of the device operation. On
    // the window's thread the bar changes at once; from another thread the latest state is handed over,
    // at most one hand-over waiting at a time.
    static void ProgressSink(void *userValue, UnitDevice *device, uint32_t event, uint32_t value, uint32_t startTick);

    // A job's own downloader (its network client, the downloader, its tagged sink).
    struct JobDownload;

private:
    // Runs work on the window's thread and waits for its answer; cancelled when the window closed first.
    template <typename R>
    R Call(R cancelled, std::function<R(JobWindow *)> work);
    // Queues work for the window's thread without waiting; dropped once the window closed.
    void Post(std::function<void(JobWindow *)> work);
    bool OnWindowThread() const;
    // Hands the progress state gathered so far to the window (its thread).
    void ApplyProgress(JobWindow *window);
    JobRecorder recorder_;
    // The job thread's last word: the outcome goes to the window, and the thread no longer uses the device.
    void EndJob(const UpdateOutcome &outcome);
    // No job thread uses the device any more (or none started): forgets the job's downloader and wakes
    // WaitForJobEnd.
    void MarkJobEnded();
    friend void TorvaneDlgHost_runJob(WorkerThread *, void *);

    std::mutex mutex_;
    std::condition_variable answered_;
    JobWindow *window_;  // null once closed; guarded by mutex_
    QObject *receiver_;  // the window's queue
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
        QString step;  // the area being written, shown before the text
        bool hasStep = false;
    } progress_;

    bool jobThreadActive_ = false;              // guarded by mutex_
    std::shared_ptr<JobDownload> jobDownload_;  // the running job's downloader; guarded by mutex_

    SessionFactory sessions_;
    std::unique_ptr<HttpSession> checkSession_;
    CHttpDownload checkDownloader_;
    std::unique_ptr<DownloadTag> checkSink_;
    uint32_t lastDownload_ = 0;  // identities handed out (window's thread)
    std::shared_ptr<RemovalGuardOpener> opener_;
    UnitDevice *device_ = nullptr;
};
