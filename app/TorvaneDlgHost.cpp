/*
 * Carries calls from the update job's thread and the downloaders' threads over to the main
 * window's thread. Call blocks on answered_ until a lambda queued to the window fills a shared
 * CallAnswer or Close clears window_. Post queues work without waiting and drops it if the window
 * has closed by the time it runs. Device progress from other threads is merged into progress_, and
 * at most one ApplyProgress is queued at a time, so a burst of events collapses into the latest
 * state. StartJob hands a JobStart to a worker thread running TorvaneDlgHost_runJob, which ends
 * with EndJob; MarkJobEnded then wakes WaitForJobEnd.
 */
#include "app/TorvaneDlgHost.h"

#include "app/ui/WindowQueue.h"
#include "app/ui/WindowText.h"
#include "base/Log.h"
#include "base/TaskRunner.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDevice.h"
#include "job/ProgressText.h"
#include "job/UpdateAdvice.h"
#include "online/ClientTable.h"
#include "online/VersionCheck.h"
#include "platform/UsbDiscovery.h"
#include "sim/SimSerial.h"

#include <QObject>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <vector>

// A job's own downloader: its network client, the downloader and its tagged sink, used on the job's thread
// (only CutJobDownload reaches in from another thread, through the thread-safe abort and cut).
struct TorvaneDlgHost::JobDownload final : public PackageFetcher {
    // Members are initialised in declaration order, so session exists before downloader takes its
    // pointer, and downloader and tag exist before http is built on them.
    JobDownload(TorvaneDlgHost *host, uint32_t download, std::unique_ptr<HttpSession> networkClient)
        : owner(host),
          session(std::move(networkClient)),
          downloader(session.get()),
          tag(host, download),
          http(&downloader, &tag) {}
    PackageFetch Fetch(const std::string &url, const std::string &targetPath) override {
        PackageFetch fetch = http.Fetch(url, targetPath);
        // The window takes the download's end on its own thread, after every message the downloader posted
        // it. A window that closed before then never saw the end: nothing is written after the user closed
        // the tool, so the job takes the download as failed.
        const bool seen = owner->Call<bool>(false, [](JobWindow *) { return true; });
        // An error already reported by the fetch is kept; only an apparent success is turned into
        // a failure.
        if (fetch.errorText.empty() && !seen) {
            fetch.errorText = kTextDownloadError;
        }
        return fetch;
    }
    TorvaneDlgHost *owner;
    std::unique_ptr<HttpSession> session;
    CHttpDownload downloader;
    DownloadTag tag;
    HttpPackageFetcher http;
};

namespace {

// The answer of one blocking call, filled on the window's thread.
template <typename R>
struct CallAnswer {
    // given tells a real answer from the default value, since R{} may equal a legitimate answer
    // such as false.
    bool given = false;
    R value{};
};

}  // namespace

namespace {

// The history's one warning: on standard error and in the log, as the log file's own warning is given.
void historyWarning(void *, const std::string &warning) {
    // The first argument is the user value passed to JobRecorder_init, nullptr here, so it is
    // ignored.
    std::fprintf(stderr, "torvane: warning: the history is not kept: %s\n", warning.c_str());
    Log_print("TorvaneDlg", __LINE__, "TorvaneDlgHost", "the history is not kept: %s", warning.c_str());
}

}  // namespace

// What the job's thread starts with: its own hold on the host, the request and its downloader (null
// without network).
struct JobStart {
    std::shared_ptr<TorvaneDlgHost> host;
    UpdateRequest request;
    // Null when sessions_ is empty or returns no session; RunUpdateJob then gets a null fetcher.
    std::shared_ptr<TorvaneDlgHost::JobDownload> download;
};

void TorvaneDlgHost_runJob(WorkerThread *, void *argument) {
    // Takes ownership of the JobStart allocated in StartJob; start->host keeps the host alive for
    // the whole job even after the window lets its reference go.
    std::unique_ptr<JobStart> start(static_cast<JobStart *>(argument));
    TorvaneDlgHost *host = start->host.get();
    // The job's row is written before the unit is touched and completed once it ends.
    const UpdateRequest &request = start->request;
    // With a local package the record describes the file; with only a URL it gets a default
    // package whose path is the escaped URL.
    JobPackage package = request.packagePath.empty() ? JobPackage() : JobRecord_package(request.packagePath);
    if (request.packagePath.empty()) {
        package.path = ShownText_escaped(request.packageUrl);
    }
    JobRecordRun run;
    JobRecord_begin(host->Recorder(), kJobUpdate, host->UnitIdentity(), host->Device(), &package, &request.provinces,
                    &run);
    const UpdateOutcome outcome = RunUpdateJob(request, host->Device(), start->download.get(), host);
    JobRecord_endUpdate(host->Recorder(), &run, host->Device(), outcome);
    // Comes after the history row is completed, because MarkJobEnded tells WaitForJobEnd that this
    // thread no longer uses the device.
    host->EndJob(outcome);
}

void DownloadTag::PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) {
    host_->PostDownloadMessage(download_, message, wParam, lParam);
}

TorvaneDlgHost::TorvaneDlgHost(JobWindow *window, QObject *receiver, SessionFactory sessions,
                               std::shared_ptr<HidPortOpener> opener)
    : window_(window),
      receiver_(receiver),
      windowThread_(receiver->thread()),
      sessions_(std::move(sessions)),
      checkSession_(sessions_ ? sessions_() : nullptr),
      checkDownloader_(checkSession_.get()),
      opener_(std::make_shared<RemovalGuardOpener>(std::move(opener))) {
    JobRecorder_init(&recorder_, JobHistory_path(), "torvane", &historyWarning, nullptr);
}

JobUnit TorvaneDlgHost::UnitIdentity() const {
    const std::string path = opener_->openedPath();
    // A virtual unit is known by its image, whichever list named it.
    std::string image;
    // A path naming a virtual unit is identified by its image, not looked up in the USB list.
    if (VirtualUnit_parsePath(path.c_str(), &image)) {
        return JobUnit{SimSerial_read(image), kVirtualPortPath, image};
    }
    std::vector<UnitPort> ports;
    UsbDiscovery_listPorts(&ports);
    for (const UnitPort &port : ports) {
        if (port.path == path) {
            return JobUnit{port.serial, port.portPath, port.node};
        }
    }
    // A unit no longer listed keeps its path as the node, with empty serial and port path.
    return JobUnit{"", "", path};
}

TorvaneDlgHost::~TorvaneDlgHost() {
    // Stopped while every member still exists; members are destroyed in reverse declaration order,
    // so checkSink_ and opener_ go before checkDownloader_.
    checkDownloader_.Stop();
    UnitDevice_free(device_);
}

bool TorvaneDlgHost::CreateDevice() {
    // this is the user value ProgressSink casts back to the host.
    device_ = UnitDevice_create(&IsClientAccepted, nullptr, &TorvaneDlgHost::ProgressSink, this);
    if (device_ == nullptr) {
        return false;
    }
    UnitDevice_setPortOpener(device_, opener_);
    return true;
}

DownloadTag *TorvaneDlgHost::NewCheckSink() {
    // Replacing checkSink_ destroys the previous check's sink. lastDownload_ is also advanced by
    // StartJob, so check and job identities share one counter and differ from each other.
    checkSink_ = std::make_unique<DownloadTag>(this, ++lastDownload_);
    return checkSink_.get();
}

void TorvaneDlgHost::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    // Wakes every Call waiting in answered_.wait so it returns its cancelled value, and any
    // WaitForJobEnd, which rechecks its predicate.
    answered_.notify_all();
}

bool TorvaneDlgHost::IsClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_ == nullptr;
}

WorkerThread *TorvaneDlgHost::StartJob(const UpdateRequest &request, uint32_t *download) {
    // shared_from_this requires the host to be owned by a shared_ptr; the job's copy keeps it
    // alive after the window's reference is released.
    auto *start = new JobStart{shared_from_this(), request, nullptr};
    start->request.ask = this;
    *download = ++lastDownload_;
    std::unique_ptr<HttpSession> session = sessions_ ? sessions_() : nullptr;
    if (session != nullptr) {
        start->download = std::make_shared<JobDownload>(this, *download, std::move(session));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the thread starts, so a WaitForJobEnd right after StartJob sees the job as
        // running.
        jobThreadActive_ = true;
        jobDownload_ = start->download;
    }
    WorkerThread *thread = WorkerThread_start(&TorvaneDlgHost_runJob, start);
    // On failure nothing else owns start, and MarkJobEnded undoes jobThreadActive_ and
    // jobDownload_.
    if (thread == nullptr) {
        delete start;
        MarkJobEnded();
    }
    return thread;
}

void TorvaneDlgHost::EndJob(const UpdateOutcome &outcome) {
    Post([outcome](JobWindow *window) { window->JobEnded(outcome); });
    MarkJobEnded();
}

void TorvaneDlgHost::MarkJobEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    jobThreadActive_ = false;
    jobDownload_.reset();
    answered_.notify_all();
}

bool TorvaneDlgHost::WaitForJobEnd(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true at once when no job runs, false when timeoutMs passes first.
    return answered_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !jobThreadActive_; });
}

void TorvaneDlgHost::CutJobDownload() {
    std::shared_ptr<JobDownload> download;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock and used outside it; the copy keeps the JobDownload alive if
        // MarkJobEnded resets jobDownload_ meanwhile.
        download = jobDownload_;
    }
    if (download != nullptr) {
        download->downloader.Abort();
        download->session->Cut();
    }
}

bool TorvaneDlgHost::OnWindowThread() const {
    return QThread::currentThread() == windowThread_;
}

template <typename R>
R TorvaneDlgHost::Call(R cancelled, std::function<R(JobWindow *)> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    JobWindow *window = window_;
    if (window == nullptr) {
        return cancelled;
    }
    // On the window's thread, waiting would block the queue that has to run the work, so it runs
    // directly; the lock is released first because work may call Post or other methods that lock
    // mutex_.
    if (OnWindowThread()) {
        lock.unlock();
        return work(window);
    }
    // Shared with the lambda, which may run after this Call has already returned its cancelled
    // value.
    auto answer = std::make_shared<CallAnswer<R>>();
    std::shared_ptr<TorvaneDlgHost> self = shared_from_this();
    WindowQueue_post(receiver_, [self, answer, work, window] {
        if (self->IsClosed()) {
            return;
        }
        R value = work(window);
        // The answer is written under mutex_ so the waiting thread reads it only after the
        // predicate holds.
        std::lock_guard<std::mutex> guard(self->mutex_);
        answer->value = value;
        answer->given = true;
        self->answered_.notify_all();
    });
    answered_.wait(lock, [&] { return answer->given || window_ == nullptr; });
    return answer->given ? answer->value : cancelled;
}

void TorvaneDlgHost::Post(std::function<void(JobWindow *)> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    JobWindow *window = window_;
    if (window == nullptr) {
        return;
    }
    std::shared_ptr<TorvaneDlgHost> self = shared_from_this();
    // window is captured at posting time, but IsClosed is checked again when the lambda runs,
    // since Close may come in between.
    WindowQueue_post(receiver_, [self, work, window] {
        if (!self->IsClosed()) {
            work(window);
        }
    });
}

void TorvaneDlgHost::Step(const char *text) {
    const QString utf8 = WindowText_engineGbk(text);
    Post([utf8](JobWindow *window) { window->SetProgressText(utf8); });
}

void TorvaneDlgHost::Area(const char *name) {
    // The area goes with the device progress it leads, so the window shows the two together however late it
    // turns.
    const QString shown = WindowText_engine(name);
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.step = shown;
    progress_.hasStep = true;
    // A hand-over already queued will carry the new step, so another post is not needed.
    if (progress_.queued || window_ == nullptr) {
        return;
    }
    progress_.queued = true;
    std::shared_ptr<TorvaneDlgHost> self = shared_from_this();
    JobWindow *window = window_;
    WindowQueue_post(receiver_, [self, window] { self->ApplyProgress(window); });
}

void TorvaneDlgHost::ProgressRange(uint32_t lower, uint32_t upper) {
    Post([lower, upper](JobWindow *window) { window->SetProgressRange(lower, upper); });
}

void TorvaneDlgHost::ProgressPosition(uint32_t position) {
    Post([position](JobWindow *window) { window->SetProgressPosition(position); });
}

bool TorvaneDlgHost::AskProvinces(ProvinceChoice *choice) {
    // A window that closed meanwhile stops the job quietly, as a province dialog left without OK does.
    struct Answer {
        bool goOn = false;
        ProvinceChoice choice;
    };
    const Answer answer = Call<Answer>(Answer{}, [](JobWindow *window) {
        Answer given;
        given.goOn = window->AskProvinces(&given.choice);
        return given;
    });
    *choice = answer.choice;
    return answer.goOn;
}

void TorvaneDlgHost::PostDownloadMessage(uint32_t download, uint32_t message, uint64_t wParam, uint64_t lParam) {
    Post([download, message, wParam, lParam](JobWindow *window) {
        window->OnDownloadMessage(download, message, wParam, lParam);
    });
}

void TorvaneDlgHost::ProgressSink(void *userValue, UnitDevice *device, uint32_t event, uint32_t value,
                                  uint32_t startTick) {
    auto *host = static_cast<TorvaneDlgHost *>(userValue);
    // For a begin event value is the bar's upper bound; for any other event it is the position.
    const bool begin = event == PROGRESS_EVENT_BEGIN;
    QString text;
    if (!begin) {
        // The device's message is GBK: it goes into the text in UTF-8, in the window's language.
        const QByteArray message = WindowText_engineGbk(device->progressMessage).toUtf8();
        const WindowProgressWords words;
        char shown[4 * kProgressMessageSize + 256];
        ProgressText_device(shown, sizeof shown, message.constData(), value, startTick, Progress_tickCount(),
                            words.words());
        text = QString::fromUtf8(shown);
    }
    // On the window's thread the event is shown at once, bypassing progress_: begin passes value
    // as upper with no position or text, otherwise value as the position with the text.
    if (host->OnWindowThread()) {
        JobWindow *window = nullptr;
        {
            std::lock_guard<std::mutex> lock(host->mutex_);
            window = host->window_;
        }
        if (window != nullptr) {
            window->DeviceProgress(begin, value, !begin, value, !begin, text);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(host->mutex_);
    PendingProgress &pending = host->progress_;
    if (begin) {
        // A new run: what an earlier run left waiting is out of date.
        pending = PendingProgress{pending.queued, true,  value,        true,           0,
                                  QString(),      false, pending.step, pending.hasStep};
    } else {
        pending.hasPosition = true;
        pending.position = value;
        pending.text = text;
        pending.hasText = true;
    }
    // The posted ApplyProgress reads progress_ when it runs, so any later change is picked up by
    // it.
    if (pending.queued || host->window_ == nullptr) {
        return;
    }
    pending.queued = true;
    std::shared_ptr<TorvaneDlgHost> self = host->shared_from_this();
    JobWindow *window = host->window_;
    WindowQueue_post(host->receiver_, [self, window] { self->ApplyProgress(window); });
}

void TorvaneDlgHost::ApplyProgress(JobWindow *window) {
    PendingProgress taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_ == nullptr) {
            return;
        }
        // Taking and resetting progress_ also clears queued, so the next event from the job's
        // thread posts a new hand-over.
        taken = progress_;
        progress_ = PendingProgress{};
    }
    if (taken.hasStep) {
        window->SetProgressStep(taken.step);
    }
    // Called on every hand-over; when only the step is pending, begin, hasPosition and hasText are
    // all false.
    window->DeviceProgress(taken.begin, taken.upper, taken.hasPosition, taken.position, taken.hasText, taken.text);
}
