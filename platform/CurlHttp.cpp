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
constexpr int kPollMs = 1000;
constexpr long kMaxRedirects = 10;

std::once_flag g_curlInit;

}  // namespace

CurlHttpSession::CurlHttpSession(long stallSeconds, std::string trustedCertificates)
    : m_stallSeconds(stallSeconds), m_trustedCertificates(std::move(trustedCertificates)) {}

CurlHttpSession::~CurlHttpSession() { Close(); }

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
        std::lock_guard<std::mutex> lock(m_multiMutex);
        m_easy = easy;
        m_multi = multi;
    }
    CURLcode result = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) {
            result = curl_easy_setopt(m_easy, option, value);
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
    if (!m_trustedCertificates.empty()) {
        set(CURLOPT_CAINFO, m_trustedCertificates.c_str());
    }
    set(CURLOPT_CONNECTTIMEOUT, m_stallSeconds);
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

int32_t CurlHttpSession::InstallCallback() {
    if (m_easy == nullptr) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &CurlHttpSession::OnTransferInfo);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, static_cast<void *>(this));
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    }
    return int32_t(result);
}

int32_t CurlHttpSession::Connect(const char *server, uint16_t port, const char *user, const char *password) {
    if (m_easy == nullptr) {
        return CURLE_FAILED_INIT;
    }
    m_server = server != nullptr ? server : "";
    m_port = port;
    if (user != nullptr) {
        return SetCredentials(false, user, password);
    }
    return 0;
}

int32_t CurlHttpSession::OpenRequest(const char *objectPath, bool secure) {
    if (m_easy == nullptr || m_server.empty()) {
        return CURLE_FAILED_INIT;
    }
    const std::string url = std::string(secure ? "https://" : "http://") + m_server + ":" + std::to_string(m_port) +
                            (objectPath != nullptr ? objectPath : "/");
    CURLcode result = curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    }
    // A secure request stays secure: a redirect to plain http is not followed (the transfer fails).
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    }
    return int32_t(result);
}

int32_t CurlHttpSession::SetCredentials(bool proxy, const char *user, const char *password) {
    if (m_easy == nullptr) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = curl_easy_setopt(m_easy, proxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME, user);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_easy, proxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD,
                                  password != nullptr ? password : "");
    }
    return int32_t(result);
}

int32_t CurlHttpSession::Send(uint32_t rangeOffset) {
    if (m_easy == nullptr || m_multi == nullptr) {
        return CURLE_FAILED_INIT;
    }
    if (m_inMulti) {
        curl_multi_remove_handle(m_multi, m_easy);
        m_inMulti = false;
    }
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
    // Never an answer from a cache on the way.
    std::vector<std::string> lines = {"Pragma: no-cache", "Cache-Control: no-cache"};
    if (rangeOffset != 0) {
        lines.push_back("Range: bytes=" + std::to_string(rangeOffset) + "-");
    }
    for (const std::string &line : lines) {
        curl_slist *grown = curl_slist_append(m_headers, line.c_str());
        if (grown == nullptr) {
            return CURLE_OUT_OF_MEMORY;
        }
        m_headers = grown;
    }
    CURLcode result = curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
    if (result != CURLE_OK) {
        return int32_t(result);
    }
    m_body.clear();
    m_bodyPosition = 0;
    m_readBuffer = nullptr;
    m_readGot = 0;
    m_paused = false;
    m_done = false;
    m_result = 0;
    m_headersSeen = false;
    m_contentLength = -1;
    m_contentRange.clear();
    m_hasContentRange = false;
    m_stalled = false;
    m_lastBytes = -1;
    m_lastMovement = std::chrono::steady_clock::now();
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    m_inMulti = true;
    const int32_t error = Pump();
    if (error != 0) {
        return error;
    }
    if (m_done && m_result != 0 && !m_headersSeen) {
        return m_result;
    }
    return 0;
}

int32_t CurlHttpSession::QueryStatus(uint32_t *status) {
    long code = 0;
    if (m_easy == nullptr || !m_inMulti) {
        return CURLE_FAILED_INIT;
    }
    const CURLcode result = curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
    if (result != CURLE_OK) {
        return int32_t(result);
    }
    if (code <= 0) {
        return CURLE_GOT_NOTHING;
    }
    *status = uint32_t(code);
    return 0;
}

bool CurlHttpSession::QueryContentLength(uint64_t *length) {
    if (m_contentLength < 0) {
        return false;
    }
    *length = uint64_t(m_contentLength);
    return true;
}

bool CurlHttpSession::QueryContentRange(std::string *value) {
    if (!m_hasContentRange) {
        return false;
    }
    *value = m_contentRange;
    return true;
}

int32_t CurlHttpSession::Read(void *buffer, uint32_t size, uint32_t *got) {
    *got = 0;
    if (m_easy == nullptr || !m_inMulti) {
        return CURLE_FAILED_INIT;
    }
    if (m_bodyPosition == m_body.size()) {
        m_body.clear();
        m_bodyPosition = 0;
        // From here on the body goes straight into the caller's buffer.
        m_readBuffer = static_cast<uint8_t *>(buffer);
        m_readSize = size;
        m_readGot = 0;
        int32_t error = 0;
        if (m_paused) {
            // Takes back the block libcurl held while the buffer was full; it arrives in OnBody at once.
            m_paused = false;
            curl_easy_pause(m_easy, CURLPAUSE_CONT);
        }
        if (m_readGot == 0 && !m_done) {
            error = Pump();
        }
        m_readBuffer = nullptr;
        *got = error == 0 ? uint32_t(m_readGot) : 0;
        m_readGot = 0;
        if (error != 0 || *got > 0) {
            return error;
        }
        if (m_body.empty()) {
            return m_done ? m_result : int32_t(CURLE_RECV_ERROR);
        }
    }
    const size_t count = std::min(size_t(size), m_body.size() - m_bodyPosition);
    memcpy(buffer, m_body.data() + m_bodyPosition, count);
    m_bodyPosition += count;
    *got = uint32_t(count);
    return 0;
}

int32_t CurlHttpSession::Pump() {
    while (m_body.size() == m_bodyPosition && m_readGot == 0 && !m_done) {
        if (m_cut) {
            return CURLE_ABORTED_BY_CALLBACK;
        }
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            return CURLE_RECV_ERROR;
        }
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
                m_done = true;
                m_result = m_stalled ? int32_t(CURLE_OPERATION_TIMEDOUT) : int32_t(message->data.result);
            }
        }
        if (m_body.size() != m_bodyPosition || m_readGot != 0 || m_done) {
            break;
        }
        if (curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            return CURLE_RECV_ERROR;
        }
    }
    return 0;
}

void CurlHttpSession::CloseRequest() {
    if (m_inMulti) {
        curl_multi_remove_handle(m_multi, m_easy);
        m_inMulti = false;
    }
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
    m_body.clear();
    m_body.shrink_to_fit();
    m_bodyPosition = 0;
    m_paused = false;
}

void CurlHttpSession::CloseConnection() {
    CloseRequest();
    m_server.clear();
    m_port = 0;
}

void CurlHttpSession::Close() {
    CloseConnection();
    std::lock_guard<std::mutex> lock(m_multiMutex);
    if (m_easy != nullptr) {
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }
    m_cut = false;
}

void CurlHttpSession::Cut() {
    std::lock_guard<std::mutex> lock(m_multiMutex);
    m_cut = true;
    if (m_multi != nullptr) {
        curl_multi_wakeup(m_multi);
    }
}

size_t CurlHttpSession::OnBody(char *data, size_t size, size_t count, void *user) {
    auto *self = static_cast<CurlHttpSession *>(user);
    if (self->m_cut) {
        return 0;
    }
    size_t bytes = size * count;
    const size_t total = bytes;
    if (self->m_body.size() - self->m_bodyPosition >= kPauseThreshold) {
        self->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Into the waiting read's buffer first (one copy from libcurl's buffer to the caller's), as long as no
    // earlier bytes wait in m_body; the rest is kept for the next reads.
    const uint8_t *from = reinterpret_cast<const uint8_t *>(data);
    if (self->m_readBuffer != nullptr && self->m_body.size() == self->m_bodyPosition) {
        const size_t direct = std::min(bytes, self->m_readSize - self->m_readGot);
        memcpy(self->m_readBuffer + self->m_readGot, from, direct);
        self->m_readGot += direct;
        from += direct;
        bytes -= direct;
    }
    self->m_body.insert(self->m_body.end(), from, from + bytes);
    return total;
}

size_t CurlHttpSession::OnHeader(char *data, size_t size, size_t count, void *user) {
    auto *self = static_cast<CurlHttpSession *>(user);
    const size_t bytes = size * count;
    const std::string line(data, bytes);
    // Every answer (a redirect, an authentication round, the final one) starts with its status line;
    // the length that counts is the one of the last answer.
    if (line.compare(0, 5, "HTTP/") == 0) {
        self->m_contentLength = -1;
        self->m_contentRange.clear();
        self->m_hasContentRange = false;
        self->m_headersSeen = true;
    } else if (line.size() > 14 && strncasecmp(line.c_str(), "Content-Range:", 14) == 0) {
        // The value without the blanks around it and the line end.
        const size_t first = line.find_first_not_of(" \t", 14);
        const size_t last = line.find_last_not_of(" \t\r\n");
        self->m_contentRange = first == std::string::npos || last < first ? "" : line.substr(first, last - first + 1);
        self->m_hasContentRange = true;
    } else if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
        size_t i = 15;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        // Up to 18 digits, so the value cannot overflow; a longer number is no length the tool could take.
        int64_t value = 0;
        int digits = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits <= 18) {
            value = value * 10 + (line[i] - '0');
            ++digits;
            ++i;
        }
        self->m_contentLength = digits > 0 && digits <= 18 ? value : -1;
    }
    return bytes;
}

int CurlHttpSession::OnTransferInfo(void *user, int64_t, int64_t received, int64_t, int64_t sent) {
    auto *self = static_cast<CurlHttpSession *>(user);
    if (self->m_cut) {
        return 1;
    }
    // A server that moves no byte for the stall time (before or during the answer) ends the transfer.
    const auto now = std::chrono::steady_clock::now();
    if (received + sent != self->m_lastBytes) {
        self->m_lastBytes = received + sent;
        self->m_lastMovement = now;
    } else if (now - self->m_lastMovement >= std::chrono::seconds(self->m_stallSeconds)) {
        self->m_stalled = true;
        return 1;
    }
    return 0;
}
