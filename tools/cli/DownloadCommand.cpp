// download URL TARGET: one download with the tool's downloader, its progress on standard error and its
// outcome on standard output. The body goes into a new file beside TARGET, which replaces TARGET only once
// the download completed: a failed or interrupted download leaves TARGET as it was and removes its file.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliJobEvents.h"
#include "tools/cli/CliPassword.h"

#include "base/FileBeside.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDevice.h"
#include "online/HttpDownload.h"
#include "platform/CurlHttp.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

struct DownloadOptions {
    std::string url;
    std::string target;
    uint32_t resume = 0;
    double maxRate = 0;
    std::string user;
    std::string passwordFile;
    std::string proxy;
};

// The step a download shows its progress as.
constexpr char kDownloadStep[] = "downloading";

// Shows the download's messages on the progress display: "START length offset" begins the run, "PERCENT"
// and "SPEED" move it, "DONE code detail" ends it.
class ProgressSinkForDownload : public DownloadSink {
public:
    explicit ProgressSinkForDownload(CliProgress *progress) : progress_(progress) {}

    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
        switch (message) {
        case UM_DOWNLOAD_START:
            total_ = wParam;
            startTick_ = Progress_tickCount();
            if (progress_ != nullptr) {
                CliProgress_message(progress_, kDownloadStep, startTick_);
                CliProgress_begin(progress_);
            }
            break;
        case UM_DOWNLOAD_PERCENT:
            received_ = std::max(received_, total_ * std::min<uint64_t>(wParam, 100) / 100);
            show();
            break;
        case UM_DOWNLOAD_SPEED:
            received_ = lParam;
            show();
            break;
        case UM_DOWNLOAD_DONE:
            doneCode = int32_t(wParam);
            doneDetail = lParam;
            break;
        default:
            break;
        }
    }

    int32_t doneCode = -1;
    uint64_t doneDetail = 0;

private:
    void show() {
        if (progress_ == nullptr) {
            return;
        }
        const uint32_t value = total_ != 0 ? uint32_t(std::min<uint64_t>(received_, total_) * 10000 / total_) : 0;
        const uint32_t now = Progress_tickCount();
        CliProgress_report(progress_, kDownloadStep, value, received_, total_, now - startTick_, now);
    }

    CliProgress *progress_;
    uint64_t total_ = 0;     // Content-Length of this request; 0 when the server gave none
    uint64_t received_ = 0;  // bytes received in this request
    uint32_t startTick_ = 0;
};

// Copies up to count bytes from the start of the regular file at from (never through a link, never waiting
// on a FIFO or a device) to the open file to. Returns the bytes copied (what the file really holds, at most
// count), or -1 with errno set when from is there but is not a regular file or cannot be read.
int64_t copyKeptBytes(const std::string &from, int to, uint32_t count) {
    const int source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
        return errno == ENOENT ? 0 : -1;
    }
    struct stat info {};
    if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(source);
        errno = EINVAL;
        return -1;
    }
    uint32_t copied = 0;
    char buffer[65536];
    while (copied < count) {
        const ssize_t got = read(source, buffer, std::min<size_t>(sizeof buffer, count - copied));
        if (got <= 0 || write(to, buffer, size_t(got)) != got) {
            break;
        }
        copied += uint32_t(got);
    }
    close(source);
    return copied;
}

// Makes a new file beside target (FileBeside_create: O_CREAT | O_EXCL, mode 0600) holding the first keep
// bytes of target, if it has them. Returns its path ("" with errno set when it cannot be made, nothing left
// behind) and in *kept the bytes it holds.
std::string makeFileBeside(const std::string &target, uint32_t keep, uint32_t *kept) {
    std::string pattern;
    const int fd = FileBeside_create(target, &pattern);
    if (fd < 0) {
        return "";
    }
    const int64_t copied = keep > 0 ? copyKeptBytes(target, fd, keep) : 0;
    if (copied < 0) {
        const int error = errno;
        close(fd);
        unlink(pattern.c_str());
        errno = error;
        return "";
    }
    *kept = uint32_t(copied);
    // The finished file gets the mode the target has, or the one a new file of the user gets.
    struct stat info {};
    mode_t mode = 0;
    if (lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    return pattern;
}

// Ends a download on SIGINT, SIGTERM, SIGHUP or SIGQUIT the way its own failures end: the downloader is asked to
// abort, and the command then removes the file beside the target. The signals are blocked while the
// watcher lives (in this thread and in every thread started meanwhile) and taken by the watcher alone;
// a signal the process ignores (SIGINT of a background job) stays ignored.
class InterruptWatch {
public:
    explicit InterruptWatch(CHttpDownload *downloader, HttpSession *session) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        sigaddset(&signals_, SIGQUIT);
        pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
        thread_ = std::thread([this, downloader, session] { Watch(downloader, session); });
    }
    ~InterruptWatch() {
        over_ = true;
        thread_.join();
        // A signal that came after the watcher's last look is still pending: it acts as the process's own
        // once unblocked, when the command has cleaned up.
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    bool Interrupted() const { return interrupted_; }

private:
    void Watch(CHttpDownload *downloader, HttpSession *session) {
        const timespec look{0, 100 * 1000 * 1000};
        int waitedMs = 0;
        while (!over_) {
            siginfo_t info;
            if (!interrupted_) {
                if (sigtimedwait(&signals_, &info, &look) > 0) {
                    interrupted_ = true;
                    downloader->Abort();
                }
            } else if (waitedMs < kInterruptGraceMs) {
                // The abort is seen after the current read; a server that stalls it is cut off.
                nanosleep(&look, nullptr);
                waitedMs += 100;
                if (waitedMs >= kInterruptGraceMs) {
                    session->Cut();
                }
            } else {
                nanosleep(&look, nullptr);
            }
        }
    }

    static constexpr int kInterruptGraceMs = 2000;
    sigset_t signals_;
    sigset_t saved_;
    std::atomic<bool> over_{false};
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
};

int runDownload(const CliContext &context, const DownloadOptions &options, int32_t *doneCode, uint64_t *doneDetail) {
    CliProgress *progress = context.progress;
    const std::string shownTarget = ShownText_escaped(options.target);  // a path from the command line
    DownloadInfo info;
    if (!options.user.empty()) {
        std::string error;
        if (!CliPassword_read(options.passwordFile, &info.password, &error)) {
            fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(error).c_str());
            return 1;
        }
        info.userName = options.user;
    }
    CurlHttpSession session;
    CHttpDownload downloader(&session);
    // From here to the end an interrupt fails the download, and the file beside the target goes with it.
    InterruptWatch watch(&downloader, &session);
    // Only a regular file (or a link, which is replaced and never followed) is replaced: a FIFO, a socket or
    // a device in the target's place is refused before anything is made.
    struct stat existing {};
    if (lstat(options.target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        fprintf(stderr, "torvane-cli: not a regular file: %s\n", shownTarget.c_str());
        return 1;
    }
    uint32_t kept = 0;
    const std::string partial = makeFileBeside(options.target, options.resume, &kept);
    if (partial.empty()) {
        fprintf(stderr, "torvane-cli: cannot create a file beside %s: %s\n", shownTarget.c_str(), strerror(errno));
        return 1;
    }
    ProgressSinkForDownload sink(progress);
    info.owner = &sink;
    info.url = options.url;
    info.targetPath = partial;
    if (!options.proxy.empty()) {
        info.accessType = DOWNLOAD_ACCESS_PROXY;
        info.proxyServer = options.proxy;
    }
    info.maxRate = options.maxRate;
    info.resumeOffset = kept;
    downloader.SetInfo(info);
    // An interrupt that came before the downloader could take it (SetInfo clears its abort flag) ends the
    // command here; one that comes later aborts the download.
    std::string refusal = watch.Interrupted() ? "torvane-cli: interrupted before the download began" : "";
    if (refusal.empty()) {
        refusal = downloader.Start(true);
        downloader.Stop();
    }
    const bool interrupted = watch.Interrupted();
    if (progress != nullptr) {
        CliProgress_end(progress);
    }
    if (!refusal.empty()) {
        fprintf(stderr, "%s%s", refusal.c_str(), refusal.back() == '\n' ? "" : "\n");
    } else {
        *doneCode = sink.doneCode;
        *doneDetail = sink.doneDetail;
        FILE *out = CliJobEvents_resultStream(context);
        fprintf(out, "DONE %" PRId32 " %" PRIu64 "\n", sink.doneCode, sink.doneDetail);
        fflush(out);
    }
    // An abort before the transfer began ends with code 0 and a file that holds nothing new: only a
    // download nobody interrupted replaces the target.
    if (refusal.empty() && sink.doneCode == DOWNLOAD_OK && !interrupted) {
        if (rename(partial.c_str(), options.target.c_str()) == 0) {
            return 0;
        }
        fprintf(stderr, "torvane-cli: cannot replace %s: %s\n", shownTarget.c_str(), strerror(errno));
    } else if (interrupted && refusal.empty()) {
        fprintf(stderr, "torvane-cli: interrupted, %s left as it was\n", shownTarget.c_str());
    } else if (refusal.empty()) {
        fprintf(stderr, "torvane-cli: download failed: %s\n", ShownText_escaped(downloader.FailureText()).c_str());
    }
    unlink(partial.c_str());
    return 1;
}

// Why proxy is not HOST:PORT (a host of letters, digits, dots, dashes, or an IPv6 address in brackets, and a
// port 1..65535), or "" when it is.
std::string proxyProblem(const std::string &proxy) {
    const size_t colon = proxy.rfind(':');
    const std::string host = colon == std::string::npos ? "" : proxy.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : proxy.substr(colon + 1);
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    const char *allowed = bracketed ? "0123456789abcdefABCDEF:.[]"
                                    : "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-";
    const bool hostOk = !host.empty() && host.find_first_not_of(allowed) == std::string::npos;
    const bool portOk = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) >= 1 &&
                        std::stoul(port) <= 65535;
    return hostOk && portOk ? "" : "'" + proxy + "' is not HOST:PORT";
}

}  // namespace

void CliDownload_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<DownloadOptions>();
    CLI::App *command = app.add_subcommand("download", "Fetch URL into TARGET with the tool's downloader");
    command->add_option("URL", options->url, "Address of the file (http:// is assumed without a scheme)")
        ->required()
        ->check(CliCheck_url());
    command->add_option("TARGET", options->target, "Local file that receives the body; replaced only on success")
        ->required()
        ->check(CliCheck_fileToWrite());
    command->add_option("--resume", options->resume,
                        "Keep this many bytes of TARGET (at most all it has) and fetch the rest");
    command->add_option("--max-rate", options->maxRate, "Average rate limit in bytes per millisecond")
        ->check(CLI::NonNegativeNumber);
    CLI::Option *user = command->add_option("--user", options->user,
                                            "Server user name; the password comes from --password-file, else "
                                            "from $" +
                                                std::string(kCliPasswordVariable) + ", else from the terminal");
    command->add_option("--password-file", options->passwordFile, "File whose first line is the server password")
        ->check(CLI::ExistingFile)
        ->needs(user);
    command->add_option("--proxy", options->proxy, "Use this proxy (HOST:PORT) instead of the system's settings")
        ->check(CLI::Validator(proxyProblem, "HOST:PORT"));
    CliJobEvents_addOption(command, context);
    command->callback([&context, options] {
        CliJobEvents_started(
            context, "download",
            {{"url", CliJobEvents_text(options->url)}, {"target", CliJobEvents_text(options->target)}});
        int32_t code = -1;
        uint64_t detail = 0;
        context.exitCode = runDownload(context, *options, &code, &detail);
        // The downloader's result code and detail when the download ran, else null.
        const bool ran = code >= 0;
        CliJobEvents_outcome(context, context.exitCode == kCliExitSucceeded, context.exitCode, "",
                             {{"code", ran ? nlohmann::ordered_json(code) : nlohmann::ordered_json(nullptr)},
                              {"detail", ran ? nlohmann::ordered_json(detail) : nlohmann::ordered_json(nullptr)}});
    });
}
