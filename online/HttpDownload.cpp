#include "online/HttpDownload.h"

#include "base/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The application's title, given to the server as the user agent.
constexpr char kUserAgent[] = "Update";
// Body blocks: a transfer without a rate limit takes what the network brings, up to 256 KiB a block (the
// size of the session's receive buffer), so that each read, write and progress check is paid once per
// 256 KiB and not per KiB. Under a rate limit the block stays at 1 KiB: the limit sleeps after a block and
// never slows the block it ends on, so a small block keeps the average close to the limit.
constexpr uint32_t kBlockSize = 256 * 1024;
constexpr uint32_t kLimitedBlockSize = 1024;
constexpr uint32_t kDiscardPieceSize = 50;
constexpr uint32_t kStopWaitMs = 4000;
// How often a 401 or 407 is answered again with the same stored credentials before the download fails:
// a server that keeps refusing them must not keep the worker resending without end.
constexpr int kMaxCredentialResends = 2;

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

int32_t fileCause(int error) {
    switch (error) {
    case ENOENT:
        return FILE_CAUSE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
        return FILE_CAUSE_BAD_PATH;
    case EMFILE:
    case ENFILE:
        return FILE_CAUSE_TOO_MANY_OPEN;
    case EACCES:
    case EPERM:
    case EROFS:
        return FILE_CAUSE_ACCESS_DENIED;
    case EBADF:
        return FILE_CAUSE_INVALID_FILE;
    case ESPIPE:
    case EINVAL:
    case EOVERFLOW:
        return FILE_CAUSE_BAD_SEEK;
    case EIO:
        return FILE_CAUSE_HARD_IO;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // a file size limit (the process's or the file system's): the disk takes no more, as ENOSPC
        return FILE_CAUSE_DISK_FULL;
    default:
        return FILE_CAUSE_GENERIC;
    }
}

bool parsePort(const std::string &text, uint16_t *port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + uint32_t(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    *port = uint16_t(value);
    return true;
}

}  // namespace

bool DownloadSink::PromptCredentials(bool, const char *, std::string *, std::string *) {
    return false;
}

std::string HttpSession::ErrorText(int32_t error) const {
    return "error " + std::to_string(error);
}

bool HttpDownload_parseUrl(const char *url, ParsedUrl *out) {
    if (url == nullptr || out == nullptr) {
        return false;
    }
    const std::string text = url;
    for (unsigned char c : text) {
        if (isControl(c)) {
            return false;
        }
    }
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) {
        return false;
    }
    const std::string scheme = text.substr(0, schemeEnd);
    ParsedUrl parsed;
    if (Text_equalsIgnoreCase(scheme.c_str(), "http")) {
        parsed.scheme = URL_SCHEME_HTTP;
        parsed.port = 80;
    } else if (Text_equalsIgnoreCase(scheme.c_str(), "https")) {
        parsed.scheme = URL_SCHEME_HTTPS;
        parsed.port = 443;
    } else {
        return false;
    }
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) {
        authorityEnd = text.size();
    }
    std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    // Credentials written into the URL are not used; only DownloadInfo carries credentials.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    std::string host = authority;
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                return false;
            }
            portText = rest.substr(1);
            if (!parsePort(portText, &parsed.port)) {
                return false;
            }
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            portText = authority.substr(colon + 1);
            if (!parsePort(portText, &parsed.port)) {
                return false;
            }
        }
    }
    if (host.empty() || host.find_first_of(" \\") != std::string::npos || host == "[]") {
        return false;
    }
    parsed.serverName = host;

    size_t pathEnd = text.find('#', authorityEnd);
    if (pathEnd == std::string::npos) {
        pathEnd = text.size();
    }
    std::string path;
    if (authorityEnd >= pathEnd || text[authorityEnd] != '/') {
        path = "/";
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = authorityEnd; i < pathEnd; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c > 0x7E) {
            path += '%';
            path += kHex[c >> 4];
            path += kHex[c & 0x0F];
        } else {
            path += char(c);
        }
    }
    parsed.objectPath = path;
    *out = parsed;
    return true;
}

bool HttpDownload_isFetchable(const char *url) {
    ParsedUrl parsed;
    return url != nullptr && (HttpDownload_parseUrl(url, &parsed) ||
                              HttpDownload_parseUrl(("http://" + std::string(url)).c_str(), &parsed));
}

int32_t HttpDownload_percent(uint32_t resumeOffset, uint64_t received, uint64_t length) {
    const uint64_t done = resumeOffset + received;
    const uint64_t total = resumeOffset + length;
    if (total == 0) {
        return -1;
    }
    const double percent = double(done) * 100.0 / double(total);
    return percent >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                  : int32_t(percent);
}

uint64_t HttpDownload_speed(uint64_t bytes, uint32_t milliseconds) {
    if (milliseconds == 0) {
        return 0;
    }
    const double speed = (double(bytes) / 1024.0) / (double(milliseconds) / 1000.0) * 100000.0;
    return uint64_t(speed);
}

uint32_t HttpDownload_rateLimitDelay(uint64_t receivedBefore, uint32_t elapsed, double maxRate) {
    if (!(maxRate > 0)) {
        return 0;
    }
    // The average so far is receivedBefore / elapsed; above the limit, sleep until receivedBefore / maxRate
    // milliseconds have passed. Written without the division by elapsed so that a first block at elapsed 0
    // gives a finite figure.
    if (!(double(receivedBefore) > maxRate * double(elapsed))) {
        return 0;
    }
    const double delay = double(receivedBefore) / maxRate - double(elapsed);
    if (delay >= double(std::numeric_limits<uint32_t>::max())) {
        return std::numeric_limits<uint32_t>::max();
    }
    return delay > 0 ? uint32_t(delay) : 0;
}

namespace {

// Reads a decimal number of at most 19 digits at text[*at]; false when there is none.
bool readNumber(const std::string &text, size_t *at, uint64_t *value) {
    const size_t start = *at;
    *value = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 19) {
        *value = *value * 10 + uint64_t(text[*at] - '0');
        ++*at;
    }
    return *at > start && (*at == text.size() || text[*at] < '0' || text[*at] > '9');
}

}  // namespace

bool HttpDownload_rangeMatches(const std::string &contentRange, uint64_t offset, bool lengthKnown, uint64_t length) {
    if (!Text_equalsIgnoreCase(contentRange.substr(0, 6).c_str(), "bytes ")) {
        return false;
    }
    size_t at = 6;
    uint64_t first = 0;
    uint64_t last = 0;
    if (!readNumber(contentRange, &at, &first) || at >= contentRange.size() || contentRange[at++] != '-' ||
        !readNumber(contentRange, &at, &last) || at >= contentRange.size() || contentRange[at++] != '/') {
        return false;
    }
    if (first != offset || last < first) {
        return false;
    }
    if (contentRange.compare(at, std::string::npos, "*") != 0) {
        uint64_t total = 0;
        if (!readNumber(contentRange, &at, &total) || at != contentRange.size() || last + 1 != total) {
            return false;
        }
    }
    return !lengthKnown || last - first + 1 == length;
}

uint32_t HttpDownload_tickCount() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CHttpDownload::CHttpDownload(HttpSession *session) : session_(session), stopWaitMs_(kStopWaitMs) {}

CHttpDownload::~CHttpDownload() {
    Stop();
}

void CHttpDownload::SetInfo(const DownloadInfo &info) {
    bool busy;
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        busy = running_ || worker_.joinable();
    }
    if (busy) {
        Stop();
    }
    info_ = info;
    url_ = ParsedUrl{};
    fileError_ = 0;
    failure_.clear();
    resultCode_ = DOWNLOAD_OK;
    resultDetail_ = 0;
    abort_ = 0;
    finished_ = 0;
    cut_ = 0;
}

std::string CHttpDownload::Start(bool synchronous) {
    char message[2048];
    // 1. The URL; without a scheme that parses, it is taken as an http address.
    std::string url = info_.url;
    if (!HttpDownload_parseUrl(url.c_str(), &url_)) {
        url = "http://" + url;
        if (!HttpDownload_parseUrl(url.c_str(), &url_)) {
            snprintf(message, sizeof message, "Failed to parse the URL: %s\n", url.c_str());
            return message;
        }
    }

    // 2. Keep the first resumeOffset bytes of an existing target, otherwise start it empty. Only bytes that
    // are there can be kept: a larger offset resumes from the end of the file, none from its start.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(info_.targetPath, error);
    const bool exists = std::filesystem::exists(status);
    if (exists && info_.resumeOffset == 0 && info_.refuseExisting) {
        snprintf(message, sizeof message, "The file '%s' already exists.", info_.targetPath.c_str());
        return message;
    }
    // A link is never followed: the target is written where it was named, not wherever the link points.
    const bool regular = std::filesystem::is_regular_file(status);
    const bool keep = regular && info_.resumeOffset > 0;
    if (keep) {
        const uintmax_t size = std::filesystem::file_size(info_.targetPath, error);
        info_.resumeOffset = error ? 0 : uint32_t(std::min<uintmax_t>(info_.resumeOffset, size));
    } else {
        info_.resumeOffset = 0;
        if (regular || std::filesystem::is_symlink(status)) {
            std::filesystem::remove(info_.targetPath, error);
        }
    }

    // 3. Open it; a new target is created only where nothing is (no file, no link planted meanwhile). A kept
    // one is opened without following a link and without blocking, and must still be a regular file: a FIFO
    // or a device put in its place meanwhile would hang the open or the writes.
    const int flags = keep ? O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                           : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    target_ = open(info_.targetPath.c_str(), flags, 0666);
    int openError = errno;
    if (target_ >= 0 && keep) {
        struct stat info {};
        if (fstat(target_, &info) != 0 || !S_ISREG(info.st_mode) ||
            fcntl(target_, F_SETFL, 0) != 0) {  // a regular file: its writes block as usual
            openError = EINVAL;
            close(target_);
            target_ = -1;
        }
    }
    if (target_ < 0) {
        snprintf(message, sizeof message, "An error occured while opening the file to be downloaded, Error:%d",
                 openError);
        return message;
    }

    // 4. Position at the resume offset and cut the file there.
    int cause = 0;
    const off_t offset = off_t(info_.resumeOffset);
    if (lseek(target_, offset, SEEK_SET) < 0 || ftruncate(target_, offset) != 0) {
        cause = fileCause(errno);
    }
    if (cause != 0) {
        close(target_);
        target_ = -1;
        snprintf(message, sizeof message,
                 "An error occurred while seeking to the end of the file to be downloaded, Error:%d", cause);
        return message;
    }

    // 5. Run it here, or on the worker.
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        running_ = true;
    }
    if (synchronous) {
        Download();
        EndRun();
        return "";
    }
    try {
        worker_ = std::thread([this] {
            Download();
            EndRun();
        });
    } catch (const std::system_error &) {
        close(target_);
        target_ = -1;
        EndRun();
        return "Failed to create download thread, dialog is aborting\n";
    }
    return "";
}

void CHttpDownload::Abort() {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (!finished_) {
        abort_ = 1;
    }
    runChanged_.notify_all();
}

void CHttpDownload::Stop() {
    Abort();
    {
        // A download that posted its end only returns; one still running gets 4000 ms to see the abort
        // after its current read, then its connection is cut so that it ends without another message.
        std::unique_lock<std::mutex> lock(runMutex_);
        const auto done = [this] { return !running_ || finished_; };
        if (!runChanged_.wait_for(lock, std::chrono::milliseconds(stopWaitMs_), done)) {
            cut_ = 1;
            session_->Cut();
            runChanged_.notify_all();
            runChanged_.wait(lock, [this] { return !running_; });
        }
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    {
        // A synchronous download that posted its end may still be returning on its own thread.
        std::unique_lock<std::mutex> lock(runMutex_);
        if (running_) {
            return;
        }
    }
    if (requestOpen_) {
        session_->CloseRequest();
        requestOpen_ = false;
    }
    if (connectionOpen_) {
        session_->CloseConnection();
        connectionOpen_ = false;
    }
    if (sessionOpen_) {
        session_->Close();
        sessionOpen_ = false;
    }
}

void CHttpDownload::EndRun() {
    std::lock_guard<std::mutex> lock(runMutex_);
    running_ = false;
    runChanged_.notify_all();
}

bool CHttpDownload::OnConnected() {
    return true;
}

int32_t CHttpDownload::CloseTarget(bool report) {
    if (target_ < 0) {
        return 0;
    }
    const int32_t cause = close(target_) != 0 && report ? fileCause(errno) : 0;
    fileError_ = cause != 0 ? errno : fileError_;
    target_ = -1;
    return cause;
}

int32_t CHttpDownload::WriteTarget(const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(target_, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes nothing without an error (no room left) is a full disk.
            fileError_ = written < 0 ? errno : ENOSPC;
            return fileCause(fileError_);
        }
        data += written;
        size -= size_t(written);
    }
    return 0;
}

void CHttpDownload::Post(uint32_t message, uint64_t wParam, uint64_t lParam) {
    if (cut_ || info_.owner == nullptr) {
        return;
    }
    info_.owner->PostDownloadMessage(message, wParam, lParam);
}

void CHttpDownload::Finish(int32_t code, uint32_t detail) {
    // A complete download closed and checked its file at its end; a file still open here is a stopped one's.
    (void)CloseTarget(true);
    failure_ = code == DOWNLOAD_OK ? std::string() : DescribeFailure(code, detail);
    resultCode_ = code;
    resultDetail_ = detail;
    finished_ = 1;
    Post(UM_DOWNLOAD_DONE, uint64_t(code), detail);
}

void CHttpDownload::OnError(int32_t code, uint32_t detail) {
    (void)CloseTarget(false);  // reports nothing: the download has failed and its file goes next
    std::error_code error;
    std::filesystem::remove(info_.targetPath, error);
    failure_ = DescribeFailure(code, detail);
    resultCode_ = code;
    resultDetail_ = detail;
    finished_ = 1;
    Post(UM_DOWNLOAD_DONE, uint64_t(code), detail);
}

std::string CHttpDownload::DescribeFailure(int32_t code, uint32_t detail) const {
    const std::string server = url_.serverName + ":" + std::to_string(url_.port);
    switch (code) {
    case DOWNLOAD_ERR_OPEN:
        return "the network could not be set up: " + session_->ErrorText(int32_t(detail));
    case DOWNLOAD_ERR_CONNECT:
        return "cannot reach the server " + server + ": " + session_->ErrorText(int32_t(detail));
    case DOWNLOAD_ERR_STATUS:
        return "the server " + server + " sent no answer that could be read: " + session_->ErrorText(int32_t(detail));
    case DOWNLOAD_ERR_HTTP:
        if (detail == 401 || detail == 407) {
            return "the " + std::string(detail == 407 ? "proxy" : "server " + server) + " answered HTTP status " +
                   std::to_string(detail) + ": it wants a user name and password" +
                   (detail == 401 && !info_.userName.empty() ? " other than the ones given" : "");
        }
        if (detail == 206) {
            return "the server " + server + " answered HTTP status 206 with a part that is not the rest of the file";
        }
        return "the server " + server + " answered HTTP status " + std::to_string(detail);
    case DOWNLOAD_ERR_TRANSFER:
        if (detail == DOWNLOAD_DETAIL_TOO_LARGE) {
            return "the file is larger than the " + std::to_string(info_.maxSize) + " bytes a download may have";
        }
        if (detail == DOWNLOAD_DETAIL_TOO_SLOW) {
            return "the server " + server + " sent less than " + std::to_string(kDownloadFloorBytesPerSecond) +
                   " bytes a second for " + std::to_string(kDownloadFloorWindowMs / 1000) + " seconds";
        }
        if (fileError_ != 0) {
            const std::filesystem::path folder = std::filesystem::path(info_.targetPath).parent_path();
            return "cannot write the file in " + (folder.empty() ? std::string(".") : folder.string()) + ": " +
                   std::strerror(fileError_);
        }
        return "the transfer from " + server + " broke off: " + session_->ErrorText(int32_t(detail));
    case DOWNLOAD_ABORTED:
        return "the download was stopped before it ended";
    default:
        return "the download failed with code " + std::to_string(code) + ", detail " + std::to_string(detail);
    }
}

void CHttpDownload::SleepUnlessAborted(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(runMutex_);
    runChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return abort_ || cut_; });
}

bool CHttpDownload::SendWithCredentials(uint32_t *status) {
    int serverResends = 0;
    int proxyResends = 0;
    for (;;) {
        int32_t error = session_->Send(info_.resumeOffset);
        if (error != 0) {
            OnError(DOWNLOAD_ERR_CONNECT, uint32_t(error));
            return false;
        }
        error = session_->QueryStatus(status);
        if (error != 0) {
            OnError(DOWNLOAD_ERR_STATUS, uint32_t(error));
            return false;
        }
        if (*status == 200 || *status == 206) {
            return true;
        }
        if (*status != 401 && *status != 407) {
            OnError(DOWNLOAD_ERR_HTTP, *status);
            return false;
        }
        // The refusal's own body is read and thrown away before the request goes out again.
        uint8_t piece[kDiscardPieceSize];
        uint32_t got = 0;
        do {
            got = 0;
            if (session_->Read(piece, sizeof piece, &got) != 0) {
                break;
            }
        } while (got > 0);

        const bool proxy = *status == 407;
        const std::string &user = proxy ? info_.proxyUserName : info_.userName;
        const std::string &password = proxy ? info_.proxyPassword : info_.password;
        int &resends = proxy ? proxyResends : serverResends;
        if (!user.empty()) {
            if (resends < kMaxCredentialResends) {
                ++resends;
                // A setting the session refuses shows in the answer to the resend.
                (void)session_->SetCredentials(proxy, user.c_str(), password.c_str());
                continue;
            }
        } else if (proxy ? info_.promptProxyCredentials : info_.promptServerCredentials) {
            std::string promptedUser;
            std::string promptedPassword;
            if (info_.owner != nullptr &&
                info_.owner->PromptCredentials(proxy, url_.serverName.c_str(), &promptedUser, &promptedPassword)) {
                // As above: a refused setting shows in the answer to the resend.
                (void)session_->SetCredentials(proxy, promptedUser.c_str(), promptedPassword.c_str());
                continue;
            }
        }
        // Nobody could answer the server (or the proxy): the body of this answer is not the file.
        OnError(DOWNLOAD_ERR_HTTP, *status);
        return false;
    }
}

void CHttpDownload::Download() {
    // 1. Root of the session.
    if (info_.accessType < DOWNLOAD_ACCESS_PRECONFIG || info_.accessType > DOWNLOAD_ACCESS_PROXY) {
        OnError(DOWNLOAD_ERR_OPEN, EINVAL);
        return;
    }
    int32_t error = session_->Open(kUserAgent, info_.accessType,
                                   info_.accessType == DOWNLOAD_ACCESS_PROXY ? info_.proxyServer.c_str() : "");
    if (error != 0) {
        OnError(DOWNLOAD_ERR_OPEN, uint32_t(error));
        return;
    }
    sessionOpen_ = true;
    if (abort_) {
        Finish(DOWNLOAD_OK, 0);
        return;
    }
    // 3. Status callback.
    error = session_->InstallCallback();
    if (error != 0) {
        OnError(DOWNLOAD_ERR_OPEN, uint32_t(error));
        return;
    }
    if (abort_) {
        Finish(DOWNLOAD_OK, 0);
        return;
    }
    // 4. Connection, with the stored user name and password when there is a user name.
    const bool withUser = !info_.userName.empty();
    error = session_->Connect(url_.serverName.c_str(), url_.port, withUser ? info_.userName.c_str() : nullptr,
                              withUser ? info_.password.c_str() : nullptr);
    if (error != 0) {
        OnError(DOWNLOAD_ERR_CONNECT, uint32_t(error));
        return;
    }
    connectionOpen_ = true;
    if (abort_) {
        Finish(DOWNLOAD_OK, 0);
        return;
    }
    // 5. A derived downloader may end here without a word.
    if (!OnConnected()) {
        (void)CloseTarget(true);  // the derived downloader has ended the download before anything arrived
        return;
    }
    // 6. Request.
    error = session_->OpenRequest(url_.objectPath.c_str(), url_.scheme == URL_SCHEME_HTTPS);
    if (error != 0) {
        OnError(DOWNLOAD_ERR_CONNECT, uint32_t(error));
        return;
    }
    requestOpen_ = true;
    if (abort_) {
        Finish(DOWNLOAD_OK, 0);
        return;
    }
    // 7-9. Send, answering authentication requests where credentials allow.
    uint32_t status = 0;
    if (!SendWithCredentials(&status)) {
        return;
    }
    // 10-12. Length, the answer's checks and start of the transfer.
    uint64_t length = 0;
    const bool lengthKnown = session_->QueryContentLength(&length);
    if (!lengthKnown) {
        length = 0;
    }
    if (!AcceptAnswer(status, lengthKnown, length)) {
        return;
    }
    Post(UM_DOWNLOAD_START, length, info_.resumeOffset);
    const uint32_t startTick = tickSource_();
    uint32_t lastReportTick = startTick;
    uint64_t bytesReceived = 0;
    uint64_t bytesAtLastReport = 0;
    int32_t lastPercent = 0;
    // Slow-transfer watch: the bytes at the start of the current floor window.
    const double floorPerSecond = info_.maxRate > 0
                                      ? std::min(double(kDownloadFloorBytesPerSecond), info_.maxRate * 500.0)
                                      : double(kDownloadFloorBytesPerSecond);
    const uint64_t floorBytes = uint64_t(floorPerSecond * (kDownloadFloorWindowMs / 1000));
    uint32_t windowTick = startTick;
    uint64_t bytesAtWindow = 0;
    if (abort_) {
        Finish(DOWNLOAD_ABORTED, 0);
        return;
    }
    // 13-17. Body, block by block, straight from the block to the file.
    const uint32_t blockSize = info_.maxRate > 0 ? kLimitedBlockSize : kBlockSize;
    std::vector<uint8_t> block(blockSize);
    for (;;) {
        uint32_t n = 0;
        error = session_->Read(block.data(), blockSize, &n);
        if (error != 0) {
            OnError(DOWNLOAD_ERR_TRANSFER, uint32_t(error));
            return;
        }
        if (n > 0 && !abort_) {
            if (info_.resumeOffset + bytesReceived + n > info_.maxSize) {
                OnError(DOWNLOAD_ERR_TRANSFER, DOWNLOAD_DETAIL_TOO_LARGE);
                return;
            }
            const int32_t cause = WriteTarget(block.data(), n);
            if (cause != 0) {
                OnError(DOWNLOAD_ERR_TRANSFER, uint32_t(cause));
                return;
            }
            if (info_.maxRate > 0) {
                const uint32_t delay = HttpDownload_rateLimitDelay(bytesReceived, tickSource_() - startTick,
                                                                   info_.maxRate);
                if (delay > 0) {
                    SleepUnlessAborted(delay);
                }
            }
        }
        bytesReceived += n;
        OnProgress(startTick, &lastReportTick, bytesReceived, &bytesAtLastReport, &lastPercent, lengthKnown, length);
        if (n == 0 || abort_) {
            break;
        }
        const uint32_t now = tickSource_();
        if (now - windowTick >= kDownloadFloorWindowMs) {
            if (bytesReceived - bytesAtWindow < floorBytes) {
                OnError(DOWNLOAD_ERR_TRANSFER, DOWNLOAD_DETAIL_TOO_SLOW);
                return;
            }
            windowTick = now;
            bytesAtWindow = bytesReceived;
        }
    }
    // 18. The end: the file must close cleanly before the download counts as complete.
    if (abort_) {
        Finish(DOWNLOAD_ABORTED, 0);
        return;
    }
    const int32_t cause = CloseTarget(true);
    if (cause != 0) {
        OnError(DOWNLOAD_ERR_TRANSFER, uint32_t(cause));
        return;
    }
    Finish(DOWNLOAD_OK, 0);
}

bool CHttpDownload::AcceptAnswer(uint32_t status, bool lengthKnown, uint64_t length) {
    if (status == 206) {
        // Only the rest of the file from the kept bytes on may be appended to them; a 206 to a request
        // without a range is a piece of the file, not the file.
        std::string contentRange;
        if (info_.resumeOffset == 0 || !session_->QueryContentRange(&contentRange) ||
            !HttpDownload_rangeMatches(contentRange, info_.resumeOffset, lengthKnown, length)) {
            OnError(DOWNLOAD_ERR_HTTP, status);
            return false;
        }
    } else if (info_.resumeOffset > 0) {
        // A server that ignores the range answers 200 with the whole file: appending that to the kept bytes
        // would corrupt the target, so the download starts over from the first byte.
        if (lseek(target_, 0, SEEK_SET) < 0 || ftruncate(target_, 0) != 0) {
            fileError_ = errno;
            OnError(DOWNLOAD_ERR_TRANSFER, uint32_t(fileCause(errno)));
            return false;
        }
        info_.resumeOffset = 0;
    }
    // A file that says it will not fit is not taken at all.
    if (lengthKnown && info_.resumeOffset + length > info_.maxSize) {
        OnError(DOWNLOAD_ERR_TRANSFER, DOWNLOAD_DETAIL_TOO_LARGE);
        return false;
    }
    return true;
}

void CHttpDownload::OnProgress(uint32_t, uint32_t *lastReportTick, uint64_t bytesReceived, uint64_t *bytesAtLastReport,
                               int32_t *lastPercent, bool lengthKnown, uint64_t length) {
    if (lengthKnown) {
        const int32_t percent = HttpDownload_percent(info_.resumeOffset, bytesReceived, length);
        if (percent >= 0 && percent != *lastPercent) {
            Post(UM_DOWNLOAD_PERCENT, uint64_t(percent), 0);
            *lastPercent = percent;
        }
    }
    const uint32_t now = tickSource_();
    const uint32_t interval = now - *lastReportTick;
    if (interval <= 1000) {
        return;
    }
    const uint64_t speed = HttpDownload_speed(bytesReceived - *bytesAtLastReport, interval);
    *lastReportTick = now;
    *bytesAtLastReport = bytesReceived;
    Post(UM_DOWNLOAD_SPEED, speed, bytesReceived);
}
