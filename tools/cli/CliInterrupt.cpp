#include "tools/cli/CliInterrupt.h"

#include "common_k27/HidTransport.h"
#include "common_k27/UnitDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the handlers: lock-free atomics and a pipe only.
std::atomic<int> g_writing{0};     // units being written now
std::atomic<int> g_interrupts{0};  // Ctrl-C taken during a write
std::atomic<int> g_stopSignal{0};  // the signal that stopped the jobs
int g_wake[2] = {-1, -1};          // the handlers' words to the thread: 'w' warn, 's' stopped, 'q' quit

std::thread g_sayer;
struct sigaction g_earlier[std::size(kSignals)];

static_assert(std::atomic<int>::is_always_lock_free, "the handlers touch only lock-free atomics");

void onSignal(int signal) {
    const int saved = errno;
    char word = 0;
    if (g_stopSignal.load() != 0) {
        // Already stopping: the jobs end at their next report.
    } else if (g_writing.load() == 0) {
        // Nothing is being written: the signal does what it always did.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    } else if (signal == SIGINT && g_interrupts.fetch_add(1) == 0) {
        word = 'w';
    } else {
        int none = 0;
        g_stopSignal.compare_exchange_strong(none, signal);
        word = 's';
    }
    if (word != 0) {
        (void)!::write(g_wake[1], &word, 1);
    }
    errno = saved;
}

}  // namespace

// The unit's channel with the watch in front: every report passes it on its way.
class CliWatchedChannel final : public ReportChannel {
public:
    CliWatchedChannel(std::unique_ptr<ReportChannel> inner, CliWriteWatch *watch)
        : inner_(std::move(inner)), watch_(watch) {}

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        if (refused(moved)) {
            return REPORT_GONE;
        }
        // Before anything changes the unit it is counted as being written (so a Ctrl-C from now on warns).
        if (!watch_->writing_ && !watch_->written_ && CommandBlock_isWellFormed(report.data() + 1) &&
            (report[1] == CMD_ERASE || report[1] == CMD_WRITE)) {
            watch_->writing_ = true;
            watch_->written_ = true;
            g_writing.fetch_add(1);
        }
        return inner_->writeReport(report, moved);
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        if (refused(moved)) {
            return REPORT_GONE;
        }
        return inner_->readReport(report, moved);
    }

private:
    // Once stopped, no report moves: the job ends as with a unit that went away.
    bool refused(size_t *moved) {
        if (g_stopSignal.load() == 0) {
            return false;
        }
        watch_->stopped_ = watch_->stopped_ || watch_->writing_;
        *moved = 0;
        return true;
    }

    std::unique_ptr<ReportChannel> inner_;
    CliWriteWatch *watch_;
};

CliWriteWatch::~CliWriteWatch() {
    end();
}

bool CliWriteWatch::watch(UnitDevice *device) {
    HidHandle *handle = device != nullptr && device->transport != nullptr ? device->transport->handle : nullptr;
    if (handle == nullptr || handle->channel == nullptr) {
        return false;
    }
    inner_ = handle->channel.get();
    handle->channel = std::make_unique<CliWatchedChannel>(std::move(handle->channel), this);
    return true;
}

void CliWriteWatch::end() {
    if (writing_) {
        writing_ = false;
        g_writing.fetch_sub(1);
    }
}

bool CliInterrupt_install(std::function<void(const std::string &line)> say) {
    if (::pipe2(g_wake, O_CLOEXEC) != 0) {
        return false;
    }
    try {
        g_sayer = std::thread([say = std::move(say)] {
            char word = 0;
            for (;;) {
                const ssize_t n = ::read(g_wake[0], &word, 1);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n != 1 || word == 'q') {
                    return;
                }
                if (word == 'w') {
                    say(kCliInterruptWarning);
                } else if (word == 's') {
                    say("torvane-cli: stopping (" + CliInterrupt_signalName(g_stopSignal.load()) + ")");
                }
            }
        });
    } catch (const std::system_error &) {
        ::close(g_wake[0]);
        ::close(g_wake[1]);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &g_earlier[i]);
    }
    return true;
}

void CliInterrupt_uninstall() {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &g_earlier[i], nullptr);
    }
    const char quit = 'q';
    (void)!::write(g_wake[1], &quit, 1);
    if (g_sayer.joinable()) {
        g_sayer.join();
    }
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
}

int CliInterrupt_stopSignal() {
    return g_stopSignal.load();
}

std::string CliInterrupt_signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}
