#include "tools/cli/CliInterrupt.h"

#include "common_k27/HidTransport.h"
#include "common_k27/UnitDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <system_error>
#include <thread>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared between the jobs' threads and the thread that takes the signals.
std::atomic<int> g_writing{0};     // units being written now
std::atomic<int> g_stopSignal{0};  // the signal that stopped the jobs
int g_signals = -1;                // signalfd of the three signals, blocked in every thread of the command
int g_quit[2] = {-1, -1};          // tells the thread to end
sigset_t g_earlierMask;

std::thread g_taker;

// Ends the program by signal as if it had not been caught: its default action, on this thread, the only one
// where it is not blocked.
void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
}

// Takes the signals one at a time until told to end.
void takeSignals(const std::function<void(const std::string &line)> &say, bool stopWhenIdle) {
    int interrupts = 0;  // Ctrl-C taken during a write
    for (;;) {
        pollfd ready[2] = {{g_signals, POLLIN, 0}, {g_quit[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            return;
        }
        signalfd_siginfo info{};
        if (::read(g_signals, &info, sizeof info) != ssize_t(sizeof info)) {
            continue;
        }
        const int signal = int(info.ssi_signo);
        if (g_stopSignal.load() != 0) {
            continue;  // already stopping: the jobs end at their next report
        }
        if (g_writing.load() == 0 && !stopWhenIdle) {
            endBySignal(signal);  // nothing is being written: the signal does what it always did
        } else if (g_writing.load() != 0 && signal == SIGINT && interrupts++ == 0) {
            say(kCliInterruptWarning);
        } else {
            g_stopSignal.store(signal);
            say("torvane-cli: stopping (" + CliInterrupt_signalName(signal) + ")");
        }
    }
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

bool CliInterrupt_install(std::function<void(const std::string &line)> say, bool stopWhenIdle) {
    // The signals are blocked in this thread, and so in every thread it starts from now on, and read from a
    // signalfd by a thread of their own: no handler runs in the middle of anything.
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals) {
        sigaddset(&set, signal);
    }
    if (pthread_sigmask(SIG_BLOCK, &set, &g_earlierMask) != 0) {
        return false;
    }
    g_signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (g_signals >= 0 && ::pipe2(g_quit, O_CLOEXEC) == 0) {
        try {
            g_taker = std::thread([say = std::move(say), stopWhenIdle] { takeSignals(say, stopWhenIdle); });
            return true;
        } catch (const std::system_error &) {
            ::close(g_quit[0]);
            ::close(g_quit[1]);
        }
    }
    if (g_signals >= 0) {
        ::close(g_signals);
        g_signals = -1;
    }
    pthread_sigmask(SIG_SETMASK, &g_earlierMask, nullptr);
    return false;
}

void CliInterrupt_uninstall() {
    const char quit = 'q';
    (void)!::write(g_quit[1], &quit, 1);
    if (g_taker.joinable()) {
        g_taker.join();
    }
    ::close(g_quit[0]);
    ::close(g_quit[1]);
    ::close(g_signals);
    g_quit[0] = g_quit[1] = g_signals = -1;
    // A signal that came after the thread ended takes its default action now.
    pthread_sigmask(SIG_SETMASK, &g_earlierMask, nullptr);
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
