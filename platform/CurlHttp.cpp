/*
 * Drives one libcurl easy handle through its own multi handle on the caller's thread, so that the
 * downloader pulls the body block by block instead of libcurl pushing it. Open creates both
 * handles and fixes the options, Connect and OpenRequest set the URL, Send attaches the handle and
 * pumps until the first body byte or the end, and Read then hands out the bytes. OnBody writes
 * into the buffer of a waiting Read, keeps the rest in body_ and pauses libcurl once a megabyte
 * waits; Read resumes it. OnHeader keeps the last answer's length and range, and OnTransferInfo
 * ends a cut or stalled transfer.
 */
#include "platform/CurlHttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Bytes libcurl hands over per receive, and the body held before libcurl is asked to pause: big enough
// that the disk and the socket see few large operations, small enough to bound the memory of one download.
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr size_t kPauseThreshold = 1024 * 1024;
// curl_multi_poll comes back after at most this long even when no socket moves, so
// curl_multi_perform runs again and the transfer-info callback gets its chance to see a stall.
constexpr int kPollMs = 1000;
constexpr long kMaxRedirects = 10;

// curl_global_init runs once per process, on the first Open of any session.
std::once_flag g_curlInit;

}  // namespace

CurlHttpSession::CurlHttpSession(long stallSeconds, std::string trustedCertificates)
    : stallSeconds_(stallSeconds), trustedCertificates_(std::move(trustedCertificates)) {}

CurlHttpSession::~CurlHttpSession() {
    Close();
}

// Starts with Close, so a reopened session never keeps the previous handles. Returns 0 or the code
// of the first option that failed; the handles stay in place either way and are freed by the next
// Open or Close.
int32_t CurlHttpSession::Open(const char *userAgent, int32_t accessType, const char *proxyServer) {
    Close();
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL *easy = curl_easy_init();
    CURLM *multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    {
        // Published under the lock because Cut reads multi_ from another thread.
        std::lock_guard<std::mutex> lock(multiMutex_);
        easy_ = easy;
        multi_ = multi;
    }
    CURLcode result = CURLE_OK;
    // Once an option fails, the later ones are skipped and result keeps that first failure.
    const auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) {
            result = curl_easy_setopt(easy_, option, value);
        }
    };
    set(CURLOPT_USERAGENT, userAgent);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trustedCertificates_.empty()) {
        set(CURLOPT_CAINFO, trustedCertificates_.c_str());
    }
    set(CURLOPT_CONNECTTIMEOUT, stallSeconds_);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // Credentials answer a server's or a proxy's request with Basic or Digest only: no method that would hand
    // the user's system login (Negotiate, NTLM) to whatever server a version file names. Server credentials
    // go only to the host, port and scheme of the URL asked for, never to a host a redirect leads to.
    set(CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    set(CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(CURLOPT_WRITEFUNCTION, &CurlHttpSession::OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void *>(this));
    set(CURLOPT_HEADERFUNCTION, &CurlHttpSession::OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void *>(this));
    // Type 0 keeps libcurl's default proxy handling. Type 1 sets an empty proxy, which turns
    // proxies off. Type 2 sets the given proxy and an empty no-proxy list, so no host bypasses it.
    // Any other value fails with CURLE_BAD_FUNCTION_ARGUMENT.
    switch (accessType) {
    case DOWNLOAD_ACCESS_PRECONFIG:
        break;
    case DOWNLOAD_ACCESS_DIRECT:
        set(CURLOPT_PROXY, "");
        break;
    case DOWNLOAD_ACCESS_PROXY:
        set(CURLOPT_PROXY, proxyServer != nullptr ? proxyServer : "");
        set(CURLOPT_NOPROXY, "");
        break;
    default:
        result = CURLE_BAD_FUNCTION_ARGUMENT;
        break;
    }
    return result == CURLE_OK ? 0 : int32_t(result);
}

// Without this call OnTransferInfo never runs: no stall ends a transfer, and a cut is noticed only
// by OnBody and Pump.
int32_t CurlHttpSession::InstallCallback() {
    if (easy_ == nullptr) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlHttpSession::OnTransferInfo);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, static_cast<void *>(this));
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    }
    return int32_t(result);
}

// Only stores the host and port; nothing touches the network before Send. A null user leaves the
// credentials as they were.
int32_t CurlHttpSession::Connect(const char *server, uint16_t port, const char *user, const char *password) {
    if (easy_ == nullptr) {
        return CURLE_FAILED_INIT;
    }
    server_ = server != nullptr ? server : "";
    port_ = port;
    if (user != nullptr) {
        return SetCredentials(false, user, password);
    }
    return 0;
}

// The URL is scheme, server, ':' and port, then the path as given; a null path becomes "/".
int32_t CurlHttpSession::OpenRequest(const char *objectPath, bool secure) {
    if (easy_ == nullptr || server_.empty()) {
        return CURLE_FAILED_INIT;
    }
    const std::string url = std::string(secure ? "https://" : "http://") + server_ + ":" + std::to_string(port_) +
                            (objectPath != nullptr ? objectPath : "/");
    CURLcode result = curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    if (result == CURLE_OK) {
        result = curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
    // A secure request stays secure: a redirect to plain http is not followed (the transfer fails).
    if (result == CURLE_OK) {
        result = curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    }
    return int32_t(result);
}

// A null password is sent as an empty one.
int32_t CurlHttpSession::SetCredentials(bool proxy, const char *user, const char *password) {
    if (easy_ == nullptr) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = curl_easy_setopt(easy_, proxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME, user);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(easy_, proxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD,
                                  password != nullptr ? password : "");
    }
    return int32_t(result);
}

int32_t CurlHttpSession::Send(uint32_t rangeOffset) {
    if (easy_ == nullptr || multi_ == nullptr) {
        return CURLE_FAILED_INIT;
    }
    // A handle still attached from the previous request is taken off first, because adding it
    // again is what starts a new transfer.
    if (inMulti_) {
        curl_multi_remove_handle(multi_, easy_);
        inMulti_ = false;
    }
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    // Never an answer from a cache on the way.
    std::vector<std::string> lines = {"Pragma: no-cache", "Cache-Control: no-cache"};
    // For example rangeOffset 1000 asks for "bytes=1000-", everything from byte 1000 on; 0 asks
    // for the whole body.
    if (rangeOffset != 0) {
        lines.push_back("Range: bytes=" + std::to_string(rangeOffset) + "-");
    }
    for (const std::string &line : lines) {
        curl_slist *grown = curl_slist_append(headers_, line.c_str());
        // On failure headers_ keeps the lines appended so far; the next Send or CloseRequest frees
        // them.
        if (grown == nullptr) {
            return CURLE_OUT_OF_MEMORY;
        }
        headers_ = grown;
    }
    CURLcode result = curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (result != CURLE_OK) {
        return int32_t(result);
    }
    // Every field describing an answer starts fresh before the handle is added, since libcurl may
    // call OnHeader and OnBody from the first perform on.
    body_.clear();
    bodyPosition_ = 0;
    readBuffer_ = nullptr;
    readGot_ = 0;
    paused_ = false;
    done_ = false;
    result_ = 0;
    headersSeen_ = false;
    contentLength_ = -1;
    contentRange_.clear();
    hasContentRange_ = false;
    stalled_ = false;
    // lastBytes_ of -1 makes the first progress call count as movement, so the stall clock starts
    // from this Send.
    lastBytes_ = -1;
    lastMovement_ = std::chrono::steady_clock::now();
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    inMulti_ = true;
    const int32_t error = Pump();
    if (error != 0) {
        return error;
    }
    // headersSeen_ is set only by a status line, so an error is returned here only when no answer
    // began; once one did, the error waits for Read.
    if (done_ && result_ != 0 && !headersSeen_) {
        return result_;
    }
    return 0;
}

int32_t CurlHttpSession::QueryStatus(uint32_t *status) {
    long code = 0;
    if (easy_ == nullptr || !inMulti_) {
        return CURLE_FAILED_INIT;
    }
    const CURLcode result = curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    if (result != CURLE_OK) {
        return int32_t(result);
    }
    // libcurl reports 0 until a status line has arrived.
    if (code <= 0) {
        return CURLE_GOT_NOTHING;
    }
    *status = uint32_t(code);
    return 0;
}

bool CurlHttpSession::QueryContentLength(uint64_t *length) {
    if (contentLength_ < 0) {
        return false;
    }
    *length = uint64_t(contentLength_);
    return true;
}

bool CurlHttpSession::QueryContentRange(std::string *value) {
    if (!hasContentRange_) {
        return false;
    }
    *value = contentRange_;
    return true;
}

int32_t CurlHttpSession::Read(void *buffer, uint32_t size, uint32_t *got) {
    *got = 0;
    if (easy_ == nullptr || !inMulti_) {
        return CURLE_FAILED_INIT;
    }
    // body_ is emptied once fully read, so the bytes held never pile up across reads.
    if (bodyPosition_ == body_.size()) {
        body_.clear();
        bodyPosition_ = 0;
        // From here on the body goes straight into the caller's buffer.
        readBuffer_ = static_cast<uint8_t *>(buffer);
        readSize_ = size;
        readGot_ = 0;
        int32_t error = 0;
        if (paused_) {
            // Takes back the block libcurl held while the buffer was full; it arrives in OnBody at once.
            paused_ = false;
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        if (readGot_ == 0 && !done_) {
            error = Pump();
        }
        // Cleared before returning, so a later OnBody never writes into a buffer the caller has
        // taken back.
        readBuffer_ = nullptr;
        *got = error == 0 ? uint32_t(readGot_) : 0;
        readGot_ = 0;
        if (error != 0 || *got > 0) {
            return error;
        }
        if (body_.empty()) {
            // At the end of the body, 0 with *got 0 means a complete transfer; a failed one
            // returns its result code.
            return done_ ? result_ : int32_t(CURLE_RECV_ERROR);
        }
    }
    // Bytes held in body_ are served first, at most size of them, before more of the transfer is
    // asked for.
    const size_t count = std::min(size_t(size), body_.size() - bodyPosition_);
    memcpy(buffer, body_.data() + bodyPosition_, count);
    bodyPosition_ += count;
    *got = uint32_t(count);
    return 0;
}

int32_t CurlHttpSession::Pump() {
    while (body_.size() == bodyPosition_ && readGot_ == 0 && !done_) {
        if (cut_) {
            return CURLE_ABORTED_BY_CALLBACK;
        }
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            return CURLE_RECV_ERROR;
        }
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                done_ = true;
                // A stall also aborts through the callback, so its libcurl result is an
                // aborted-by-callback code; stalled_ turns it into the timeout code.
                result_ = stalled_ ? int32_t(CURLE_OPERATION_TIMEDOUT) : int32_t(message->data.result);
            }
        }
        // Checked before polling, so a perform that already delivered bytes returns at once
        // instead of waiting up to kPollMs.
        if (body_.size() != bodyPosition_ || readGot_ != 0 || done_) {
            break;
        }
        // A curl_multi_wakeup from Cut ends this wait early, and the next loop turn sees cut_.
        if (curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            return CURLE_RECV_ERROR;
        }
    }
    return 0;
}

// Detaching the handle stops the transfer. The memory of body_ is handed back too, while the
// handles and the server stay for the next request.
void CurlHttpSession::CloseRequest() {
    if (inMulti_) {
        curl_multi_remove_handle(multi_, easy_);
        inMulti_ = false;
    }
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    body_.clear();
    body_.shrink_to_fit();
    bodyPosition_ = 0;
    paused_ = false;
}

void CurlHttpSession::CloseConnection() {
    CloseRequest();
    server_.clear();
    port_ = 0;
}

void CurlHttpSession::Close() {
    CloseConnection();
    std::lock_guard<std::mutex> lock(multiMutex_);
    if (easy_ != nullptr) {
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
    cut_ = false;
}

// Meant for another thread. The lock keeps Close from freeing multi_ between the check and the
// wakeup.
void CurlHttpSession::Cut() {
    std::lock_guard<std::mutex> lock(multiMutex_);
    cut_ = true;
    if (multi_ != nullptr) {
        curl_multi_wakeup(multi_);
    }
}

// Returning a count other than the one handed in, here 0 on a cut, makes libcurl fail the
// transfer. With a chunk of 256 KiB and a read waiting for 64 KiB, 64 KiB go into the read's
// buffer and 192 KiB into body_.
size_t CurlHttpSession::OnBody(char *data, size_t size, size_t count, void *user) {
    auto *self = static_cast<CurlHttpSession *>(user);
    if (self->cut_) {
        return 0;
    }
    size_t bytes = size * count;
    const size_t total = bytes;
    // On a pause libcurl keeps this chunk and hands it over again after CURLPAUSE_CONT, so nothing
    // of it is stored now and the held bytes stay near the threshold.
    if (self->body_.size() - self->bodyPosition_ >= kPauseThreshold) {
        self->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Into the waiting read's buffer first (one copy from libcurl's buffer to the caller's), as long as no
    // earlier bytes wait in body_; the rest is kept for the next reads.
    const uint8_t *from = reinterpret_cast<const uint8_t *>(data);
    // Only when nothing waits in body_, otherwise newer bytes would overtake older ones.
    if (self->readBuffer_ != nullptr && self->body_.size() == self->bodyPosition_) {
        const size_t direct = std::min(bytes, self->readSize_ - self->readGot_);
        memcpy(self->readBuffer_ + self->readGot_, from, direct);
        self->readGot_ += direct;
        from += direct;
        bytes -= direct;
    }
    self->body_.insert(self->body_.end(), from, from + bytes);
    return total;
}

size_t CurlHttpSession::OnHeader(char *data, size_t size, size_t count, void *user) {
    auto *self = static_cast<CurlHttpSession *>(user);
    const size_t bytes = size * count;
    const std::string line(data, bytes);
    // Every answer (a redirect, an authentication round, the final one) starts with its status line;
    // the length that counts is the one of the last answer.
    if (line.compare(0, 5, "HTTP/") == 0) {
        self->contentLength_ = -1;
        self->contentRange_.clear();
        self->hasContentRange_ = false;
        self->headersSeen_ = true;
    } else if (line.size() > 14 && strncasecmp(line.c_str(), "Content-Range:", 14) == 0) {
        // The value without the blanks around it and the line end.
        const size_t first = line.find_first_not_of(" \t", 14);
        // For example "Content-Range: bytes 0-9/10\r\n" keeps "bytes 0-9/10".
        const size_t last = line.find_last_not_of(" \t\r\n");
        self->contentRange_ = first == std::string::npos || last < first ? "" : line.substr(first, last - first + 1);
        self->hasContentRange_ = true;
    } else if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
        size_t i = 15;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        // Up to 18 digits, so the value cannot overflow; a longer number is no length the tool could take.
        int64_t value = 0;
        int digits = 0;
        // A 19th digit is read only to tell an overlong value apart; 752 then rejects it. Anything
        // after the digits is ignored, so "Content-Length: 1234\r\n" gives 1234.
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits <= 18) {
            value = value * 10 + (line[i] - '0');
            ++digits;
            ++i;
        }
        self->contentLength_ = digits > 0 && digits <= 18 ? value : -1;
    }
    return bytes;
}

// Returning 1 makes libcurl abort the transfer. Received and sent bytes count together: with a
// stall time of 30, a sum unchanged for 30 seconds ends the transfer.
int CurlHttpSession::OnTransferInfo(void *user, int64_t, int64_t received, int64_t, int64_t sent) {
    auto *self = static_cast<CurlHttpSession *>(user);
    if (self->cut_) {
        return 1;
    }
    // A server that moves no byte for the stall time (before or during the answer) ends the transfer.
    const auto now = std::chrono::steady_clock::now();
    if (received + sent != self->lastBytes_) {
        self->lastBytes_ = received + sent;
        self->lastMovement_ = now;
    } else if (now - self->lastMovement_ >= std::chrono::seconds(self->stallSeconds_)) {
        self->stalled_ = true;
        return 1;
    }
    return 0;
}

std::string CurlHttpSession::ErrorText(int32_t error) const {
    return curl_easy_strerror(CURLcode(error));
}
