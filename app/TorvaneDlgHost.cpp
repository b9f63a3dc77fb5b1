#include "app/TorvaneDlgHost.h"

#include "app/ProgressText.h"
#include "app/TaskRunner.h"
#include "app/TextProgressCtrl.h"
#include "app/TorvaneDlg.h"
#include "app/UpdateAdvice.h"
#include "app/WindowQueue.h"
#include "common_k27/UnitDevice.h"
#include "online/ClientTable.h"
#include "package/GbkText.h"

#include <QPushButton>
#include <QThread>

#include <chrono>

namespace {

// The answer of one blocking call, filled on the window's thread.
template <typename R>
struct CallAnswer {
    bool given = false;
    R value{};
};

// What the job's thread starts with: its own hold on the host.
struct JobStart {
    std::shared_ptr<TorvaneDlgHost> host;
};

QString shown(const char *gbk) { return QString::fromStdString(GbkText_shown(gbk)); }

}  // namespace

void TorvaneDlgHost_runJob(WorkerThread *, void *argument) {
    std::unique_ptr<JobStart> start(static_cast<JobStart *>(argument));
    TorvaneDlgHost *host = start->host.get();
    RunUpdateJob(host, host->Device(), host->PackageDownloader());
    host->MarkJobEnded();
}

TorvaneDlgHost::TorvaneDlgHost(CTorvaneDlg *window, std::unique_ptr<HttpSession> session,
                               std::shared_ptr<HidPortOpener> opener)
    : window_(window), windowThread_(window->thread()), session_(std::move(session)), downloader_(session_.get()),
      packageDownloader_(&downloader_, this), opener_(std::make_shared<RemovalGuardOpener>(std::move(opener))) {}

TorvaneDlgHost::~TorvaneDlgHost() {
    downloader_.Stop();
    UnitDevice_free(device_);
}

bool TorvaneDlgHost::CreateDevice() {
    device_ = UnitDevice_create(&IsClientAccepted, nullptr, &TorvaneDlgHost::ProgressSink, this);
    if (device_ == nullptr) {
        return false;
    }
    UnitDevice_setPortOpener(device_, opener_);
    return true;
}

void TorvaneDlgHost::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    answered_.notify_all();
}

bool TorvaneDlgHost::IsClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_ == nullptr;
}

WorkerThread *TorvaneDlgHost::StartJob() {
    auto *start = new JobStart{shared_from_this()};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobRunning_ = true;
    }
    WorkerThread *thread = WorkerThread_start(&TorvaneDlgHost_runJob, start);
    if (thread == nullptr) {
        delete start;
        MarkJobEnded();
    }
    return thread;
}

void TorvaneDlgHost::MarkJobEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    jobRunning_ = false;
    answered_.notify_all();
}

bool TorvaneDlgHost::WaitForJobEnd(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return answered_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !jobRunning_; });
}

bool TorvaneDlgHost::OnWindowThread() const { return QThread::currentThread() == windowThread_; }

template <typename R>
R TorvaneDlgHost::Call(R cancelled, std::function<R(CTorvaneDlg *)> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    CTorvaneDlg *window = window_;
    if (window == nullptr) {
        return cancelled;
    }
    if (OnWindowThread()) {
        lock.unlock();
        return work(window);
    }
    auto answer = std::make_shared<CallAnswer<R>>();
    std::shared_ptr<TorvaneDlgHost> self = shared_from_this();
    WindowQueue_post(window, [self, answer, work, window] {
        if (self->IsClosed()) {
            return;
        }
        R value = work(window);
        std::lock_guard<std::mutex> guard(self->mutex_);
        answer->value = value;
        answer->given = true;
        self->answered_.notify_all();
    });
    answered_.wait(lock, [&] { return answer->given || window_ == nullptr; });
    return answer->given ? answer->value : cancelled;
}

void TorvaneDlgHost::Post(std::function<void(CTorvaneDlg *)> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    CTorvaneDlg *window = window_;
    if (window == nullptr) {
        return;
    }
    std::shared_ptr<TorvaneDlgHost> self = shared_from_this();
    WindowQueue_post(window, [self, work, window] {
        if (!self->IsClosed()) {
            work(window);
        }
    });
}

void TorvaneDlgHost::SetCommandsEnabled(bool enabled) {
    Post([enabled](CTorvaneDlg *window) {
        window->update_->setEnabled(enabled);
        window->setting_->setEnabled(enabled);
        window->open_->setEnabled(enabled);
    });
}

void TorvaneDlgHost::SetProgressText(const char *text) {
    const QString utf8 = shown(text);
    Post([utf8](CTorvaneDlg *window) { window->progress_->SetWindowText(utf8); });
}

void TorvaneDlgHost::SetProgressRange(uint32_t lower, uint32_t upper) {
    Post([lower, upper](CTorvaneDlg *window) { window->progress_->SetRange(lower, upper); });
}

void TorvaneDlgHost::SetProgressPosition(uint32_t position) {
    Post([position](CTorvaneDlg *window) { window->progress_->SetPos(position); });
}

int32_t TorvaneDlgHost::AskProvinces() {
    // A window that closed meanwhile stops the job quietly, as a province dialog left without OK does.
    return Call<int32_t>(1, [](CTorvaneDlg *window) { return window->AskProvinces(); });
}

void TorvaneDlgHost::ShowMessage(const char *text, const char *caption, UpdateMessageIcon icon) {
    std::string utf8Text = GbkText_shown(text);
    // Below a failure's code, one line in plain words: what it means and what to do.
    if (const char *advice = icon == UPDATE_ICON_ERROR ? UpdateAdvice_forMessage(text) : nullptr) {
        utf8Text += "\n";
        utf8Text += advice;
    }
    const std::string utf8Caption = GbkText_shown(caption);
    const PromptIcon promptIcon = icon == UPDATE_ICON_INFORMATION ? PROMPT_ICON_INFORMATION : PROMPT_ICON_ERROR;
    Call<bool>(false, [utf8Text, utf8Caption, promptIcon](CTorvaneDlg *window) {
        if (promptIcon == PROMPT_ICON_INFORMATION) {
            window->jobSucceeded_ = true;
        } else {
            // The bar no longer shows a position that could be read as done while the failure is told.
            window->ResetProgress();
        }
        window->prompt_->MessageBox(utf8Text, utf8Caption, promptIcon, PROMPT_BUTTONS_OK);
        return true;
    });
}

bool TorvaneDlgHost::IsClosing() { return IsClosed(); }

bool TorvaneDlgHost::IsUnitConnected() {
    return Call<bool>(false, [](CTorvaneDlg *window) { return window->IsConnected(); });
}

UpdateJobSnapshot TorvaneDlgHost::Snapshot() {
    return Call<UpdateJobSnapshot>(UpdateJobSnapshot{}, [](CTorvaneDlg *window) {
        UpdateJobSnapshot snapshot;
        snapshot.localPackagePath = window->version_.localPackagePath;
        snapshot.listFlag = window->version_.listFlag;
        snapshot.packageUrl = window->version_.packageUrl;
        snapshot.provinceMode = window->provinceMode_;
        std::copy(std::begin(window->provinceSelection_), std::end(window->provinceSelection_),
                  std::begin(snapshot.provinceSelection));
        return snapshot;
    });
}

std::string TorvaneDlgHost::TempFolder() {
    return Call<std::string>(std::string(), [](CTorvaneDlg *window) { return window->TempFolder(); });
}

void TorvaneDlgHost::ClearDownloadErrorText() {
    Post([](CTorvaneDlg *window) { window->downloadErrorText_.clear(); });
}

std::string TorvaneDlgHost::DownloadErrorText() {
    // Queued behind every message the downloader posted, so the end of the download has been handled.
    return Call<std::string>(std::string(kTextDownloadError),
                             [](CTorvaneDlg *window) { return window->downloadErrorText_; });
}

void TorvaneDlgHost::JobEnded() {
    Post([](CTorvaneDlg *window) { window->JobEnded(); });
}

void TorvaneDlgHost::PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) {
    Post([message, wParam, lParam](CTorvaneDlg *window) { window->OnDownloadMessage(message, wParam, lParam); });
}

void TorvaneDlgHost::ProgressSink(void *userValue, UnitDevice *device, uint32_t event, uint32_t value,
                                  uint32_t startTick) {
    auto *host = static_cast<TorvaneDlgHost *>(userValue);
    const bool begin = event == PROGRESS_EVENT_BEGIN;
    QString text;
    if (!begin) {
        char gbk[kProgressMessageSize + 128];
        ProgressText_device(gbk, sizeof gbk, device->progressMessage, value, startTick, Progress_tickCount());
        text = shown(gbk);
    }
    if (host->OnWindowThread()) {
        CTorvaneDlg *window = nullptr;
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
        pending = PendingProgress{pending.queued, true, value, true, 0, QString(), false};
    } else {
        pending.hasPosition = true;
        pending.position = value;
        pending.text = text;
        pending.hasText = true;
    }
    if (pending.queued || host->window_ == nullptr) {
        return;
    }
    pending.queued = true;
    std::shared_ptr<TorvaneDlgHost> self = host->shared_from_this();
    CTorvaneDlg *window = host->window_;
    WindowQueue_post(window, [self, window] { self->ApplyProgress(window); });
}

void TorvaneDlgHost::ApplyProgress(CTorvaneDlg *window) {
    PendingProgress taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_ == nullptr) {
            return;
        }
        taken = progress_;
        progress_ = PendingProgress{};
    }
    window->DeviceProgress(taken.begin, taken.upper, taken.hasPosition, taken.position, taken.hasText, taken.text);
}
