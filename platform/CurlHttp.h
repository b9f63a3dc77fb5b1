// The HTTP session of the downloader over libcurl: one easy handle per download, driven on the
// downloading thread so that the downloader can take the body block by block.
#pragma once

#include "online/HttpDownload.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

class CurlHttpSession final : public HttpSession {
public:
    // stallSeconds: a connection attempt, or a transfer that moves no byte (waiting for the answer
    // included), fails after this many seconds with libcurl's timeout result, 28. trustedCertificates: a PEM
    // file of the certificates that https servers are verified against instead of the system's store
    // (a test server's own); empty: the system's store.
    explicit CurlHttpSession(long stallSeconds = 30, std::string trustedCertificates = "");
    ~CurlHttpSession() override;
    CurlHttpSession(const CurlHttpSession &) = delete;
    CurlHttpSession &operator=(const CurlHttpSession &) = delete;

    // Error numbers are libcurl result codes. Access type 0 follows the proxy environment variables,
    // 1 uses no proxy, 2 only proxyServer. Redirects are followed (http and https only, and from https only
    // to https: a redirect that drops it fails Send); https servers are verified against the system's
    // certificate store and host name, and an unverified one fails Send. Credentials are offered as Basic or
    // Digest, and only to the host, port and scheme of the request's URL.
    int32_t Open(const char *userAgent, int32_t accessType, const char *proxyServer) override;
    int32_t InstallCallback() override;
    int32_t Connect(const char *server, uint16_t port, const char *user, const char *password) override;
    int32_t OpenRequest(const char *objectPath, bool secure) override;
    int32_t SetCredentials(bool proxy, const char *user, const char *password) override;
    // Returns once the first body byte of the final answer arrived or the transfer ended; a transfer that
    // ended with an error before any answer came fails here, a later error is returned by Read.
    int32_t Send(uint32_t rangeOffset) override;
    int32_t QueryStatus(uint32_t *status) override;
    bool QueryContentLength(uint64_t *length) override;
    bool QueryContentRange(std::string *value) override;
    // A body shorter than its Content-Length, a reset connection or a stall fails here.
    int32_t Read(void *buffer, uint32_t size, uint32_t *got) override;
    void CloseRequest() override;
    void CloseConnection() override;
    // Also clears a cut, so that the session can serve the next download.
    void Close() override;
    void Cut() override;
    // libcurl's text of a result code.
    std::string ErrorText(int32_t error) const override;

private:
    static size_t OnBody(char *data, size_t size, size_t count, void *user);
    static size_t OnHeader(char *data, size_t size, size_t count, void *user);
    static int OnTransferInfo(void *user, int64_t, int64_t, int64_t, int64_t);
    // Drives the transfer until body bytes arrived (in the read's buffer or in body_) or the transfer
    // ended: 0 or a result code.
    int32_t Pump();

    long stallSeconds_;
    std::string trustedCertificates_;
    CURL *easy_ = nullptr;
    CURLM *multi_ = nullptr;
    std::mutex multiMutex_;  // guards multi_ against a Cut from the owner's thread
    std::atomic<bool> cut_{false};
    bool inMulti_ = false;
    curl_slist *headers_ = nullptr;
    std::string server_;
    uint16_t port_ = 0;

    // The answer to the last Send: body bytes that arrived while no read waited for them.
    std::vector<uint8_t> body_;
    size_t bodyPosition_ = 0;
    // The caller's buffer of the read in progress: the body goes straight into it, and only what it cannot
    // take waits in body_.
    uint8_t *readBuffer_ = nullptr;
    size_t readSize_ = 0;
    size_t readGot_ = 0;
    bool paused_ = false;
    bool done_ = false;
    int32_t result_ = 0;
    bool headersSeen_ = false;
    int64_t contentLength_ = -1;
    std::string contentRange_;
    bool hasContentRange_ = false;
    // Stall watch: bytes moved at the last look and when they last changed.
    int64_t lastBytes_ = -1;
    std::chrono::steady_clock::time_point lastMovement_;
    bool stalled_ = false;
};
