// The HTTP downloader: fetches one file into a local file, with resume, rate limit, proxy and credentials,
// and reports its progress to the owner by posted messages. The network itself sits behind HttpSession;
// the platform library supplies the real one.
#pragma once

#include "package/PackageDatabase.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Messages posted to the owner, in the order they happen.
enum DownloadMessage : uint32_t {
    UM_DOWNLOAD_DONE = 0x8051,     // wParam result code (DownloadResult), lParam detail
    UM_DOWNLOAD_START = 0x8052,    // wParam Content-Length (0 when absent), lParam resume offset (bytes kept)
    UM_DOWNLOAD_PERCENT = 0x8053,  // wParam percent 1..100, lParam 0
    UM_DOWNLOAD_SPEED = 0x8054,    // wParam KiB per second x 100000, lParam bytes received (resume offset not counted)
};

// Result codes carried by UM_DOWNLOAD_DONE.
enum DownloadResult : int32_t {
    DOWNLOAD_OK = 0,            // body complete (also: abort seen before the transfer began); detail 0
    DOWNLOAD_ERR_OPEN = 1,      // session could not be opened or its callback installed; detail = session error
    DOWNLOAD_ERR_CONNECT = 2,   // connecting, opening or sending the request failed; detail = session error
    DOWNLOAD_ERR_TRANSFER = 3,  // reading the body (session error), writing the target (file cause code) or a
                                // limit of the download (DownloadLimitDetail) failed
    DOWNLOAD_ERR_STATUS = 4,    // the response status could not be read; detail = session error
    DOWNLOAD_ERR_HTTP = 5,      // unexpected or unanswered HTTP status, or a 206 that is not the range asked
                                // for; detail = the status code
    DOWNLOAD_ABORTED = 6,       // aborted during the transfer; detail 0; the partial file is kept
};

// Cause codes of a failed target-file operation (detail of DOWNLOAD_ERR_TRANSFER for a write, and the
// number in Start's seek message).
enum DownloadFileCause : int32_t {
    FILE_CAUSE_GENERIC = 1,
    FILE_CAUSE_NOT_FOUND = 2,
    FILE_CAUSE_BAD_PATH = 3,
    FILE_CAUSE_TOO_MANY_OPEN = 4,
    FILE_CAUSE_ACCESS_DENIED = 5,
    FILE_CAUSE_INVALID_FILE = 6,
    FILE_CAUSE_BAD_SEEK = 9,
    FILE_CAUSE_HARD_IO = 10,
    FILE_CAUSE_DISK_FULL = 13,
};

// Details of DOWNLOAD_ERR_TRANSFER for a download the downloader gives up itself (above every file cause
// code and every session error).
enum DownloadLimitDetail : uint32_t {
    DOWNLOAD_DETAIL_TOO_LARGE = 0x10000,  // the announced length or the body would pass DownloadInfo::maxSize
    DOWNLOAD_DETAIL_TOO_SLOW = 0x10001,   // the body came slower than the floor for a whole floor window
};

// Slow-transfer floor: a body that brings fewer than kDownloadFloorBytesPerSecond bytes per second over a
// window of kDownloadFloorWindowMs (1 KiB/s over a minute: under a tenth of the slowest mobile link a
// service shop uses, so only a dead or trickling server is given up, within two minutes) ends the download.
// With a rate limit the floor is at most half of that limit.
inline constexpr uint32_t kDownloadFloorWindowMs = 60000;
inline constexpr uint32_t kDownloadFloorBytesPerSecond = 1024;

// Access types of DownloadInfo.
enum DownloadAccess : int32_t {
    DOWNLOAD_ACCESS_PRECONFIG = 0,  // the system's proxy settings (proxy environment variables)
    DOWNLOAD_ACCESS_DIRECT = 1,     // no proxy at all
    DOWNLOAD_ACCESS_PROXY = 2,      // through proxyServer, no bypass list
};

// Receives the downloader's messages: the owner window of a download. A window queues each message and
// handles it on its own thread in posting order.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    // Called on the downloading thread; must not block and must not call the downloader's Stop.
    virtual void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) = 0;
    // Credential prompt for a 401 (proxy false) or 407 (proxy true) answer from server; true = send the request
    // again with *user and *password. Called on the downloading thread; must return when the owner stops the
    // download. The default answers no (a front end without a prompt).
    [[nodiscard]] virtual bool PromptCredentials(bool proxy, const char *server, std::string *user,
                                                 std::string *password);
};

// One HTTP exchange at a time over a root, a connection and a request, as the downloader drives it.
// Every operation returning int32_t gives 0 on success or the session's error number (never 0).
// Only Cut may be called from another thread than the one running the download.
class HttpSession {
public:
    virtual ~HttpSession() = default;
    // Root: user agent text, access type (DownloadAccess) and, for DOWNLOAD_ACCESS_PROXY, "host:port".
    [[nodiscard]] virtual int32_t Open(const char *userAgent, int32_t accessType, const char *proxyServer) = 0;
    // The status callback that lets a cut reach a blocked transfer.
    [[nodiscard]] virtual int32_t InstallCallback() = 0;
    // Connection to server:port; user and password are null when none are given.
    [[nodiscard]] virtual int32_t Connect(const char *server, uint16_t port, const char *user,
                                          const char *password) = 0;
    // GET request for objectPath (path and query, already escaped); secure: TLS with the server verified.
    [[nodiscard]] virtual int32_t OpenRequest(const char *objectPath, bool secure) = 0;
    // Stores server (proxy false) or proxy (proxy true) credentials on the request for the next Send.
    [[nodiscard]] virtual int32_t SetCredentials(bool proxy, const char *user, const char *password) = 0;
    // Sends the request, with "Range: bytes=<offset>-" when rangeOffset is not 0, and waits for the answer's
    // status and headers.
    [[nodiscard]] virtual int32_t Send(uint32_t rangeOffset) = 0;
    // Status code of the answer to the last Send.
    [[nodiscard]] virtual int32_t QueryStatus(uint32_t *status) = 0;
    // Content-Length of that answer: false when it has none (or one that is not a number).
    [[nodiscard]] virtual bool QueryContentLength(uint64_t *length) = 0;
    // Content-Range of that answer as the server wrote it: false when it has none.
    [[nodiscard]] virtual bool QueryContentRange(std::string *value) = 0;
    // Reads up to size body bytes into buffer; *got = 0 means the body has ended.
    virtual int32_t Read(void *buffer, uint32_t size, uint32_t *got) = 0;
    // Closing operations; each is harmless when the part is not open.
    virtual void CloseRequest() = 0;
    virtual void CloseConnection() = 0;
    virtual void Close() = 0;
    // Thread-safe: makes the blocked and all later network operations fail at once.
    virtual void Cut() = 0;
    // The error number of an operation in words ("Couldn't connect to server"); the default says "error N".
    virtual std::string ErrorText(int32_t error) const;
};

// Settings of one download. The downloader keeps its own copy.
struct DownloadInfo {
    DownloadSink *owner = nullptr;  // receives every message; parent of the credential prompt
    std::string url;                // "http://" is assumed when no scheme parses
    std::string targetPath;         // local file that receives the body
    std::string proxyServer;        // "host:port", used only with DOWNLOAD_ACCESS_PROXY
    std::string proxyUserName;      // answers a 407 when not empty
    std::string proxyPassword;
    std::string userName;  // when not empty, given when connecting and answers a 401
    std::string password;
    int32_t accessType = DOWNLOAD_ACCESS_PRECONFIG;  // any other value than 0..2 fails with code 1
    int32_t refuseExisting = 0;                      // refuse an existing target when the resume offset is 0
    int32_t promptProxyCredentials = 0;
    int32_t promptServerCredentials = 0;
    double maxRate = 0;                      // bytes per millisecond; 0 or less: no limit
    uint32_t resumeOffset = 0;               // bytes of the target to keep (at most its size); the rest is asked for
                                             // with a range, and a 206 must carry exactly that range (a server that
                                             // answers 200 instead sends the whole file: it replaces them)
    uint64_t maxSize = kPackageMaxFileSize;  // most bytes the target may hold, kept bytes included
};

// Parts of an http or https URL.
enum UrlScheme : int32_t { URL_SCHEME_NONE = 0, URL_SCHEME_HTTP = 1, URL_SCHEME_HTTPS = 2 };
struct ParsedUrl {
    UrlScheme scheme = URL_SCHEME_NONE;
    std::string serverName;  // host, IPv6 literals in brackets
    std::string objectPath;  // path and query as sent in the request line, "/" when empty; no fragment
    uint16_t port = 0;       // from the URL, or 80 / 443
};

// Splits "http[s]://[user@]host[:port][/path][?query][#fragment]" (scheme case-insensitive): true on success.
// Fails for other schemes, an empty host, a bad port and any control character; spaces and bytes above 0x7E
// in the path are percent-escaped.
[[nodiscard]] bool HttpDownload_parseUrl(const char *url, ParsedUrl *out);

// True when the downloader can fetch url: it parses as an http or https address, as it stands or with
// "http://" put in front (as Start does).
bool HttpDownload_isFetchable(const char *url);

// Percent of a download: (offset + received) * 100 / (offset + length), in floating point from the 64-bit
// sums, truncated. -1 when the total is 0 (no percentage of an empty body).
int32_t HttpDownload_percent(uint32_t resumeOffset, uint64_t received, uint64_t length);

// Speed figure of UM_DOWNLOAD_SPEED: (bytes / 1024) / (milliseconds / 1000) * 100000, truncated; 0 when
// milliseconds is 0.
uint64_t HttpDownload_speed(uint64_t bytes, uint32_t milliseconds);

// Rate limit: milliseconds to sleep after a block when receivedBefore bytes took elapsed milliseconds and
// the average must not exceed maxRate bytes per millisecond (receivedBefore / maxRate - elapsed, truncated);
// 0 when within the limit or when maxRate <= 0.
uint32_t HttpDownload_rateLimitDelay(uint64_t receivedBefore, uint32_t elapsed, double maxRate);

// True when the Content-Range value of a 206 answer ("bytes first-last/total", total "*" when unknown) is
// the rest of the file from offset on: first = offset, last >= first, last = total - 1 when the total is
// known, and last - first + 1 = length when the length is known.
bool HttpDownload_rangeMatches(const std::string &contentRange, uint64_t offset, bool lengthKnown, uint64_t length);

// Millisecond tick counter (32-bit, wraps) of the downloader's timing.
uint32_t HttpDownload_tickCount();

// The downloader. One object serves download after download: SetInfo, Start, then Stop once the download
// ended (the owner does it when UM_DOWNLOAD_DONE arrives).
class CHttpDownload {
public:
    using TickSource = uint32_t (*)();

    // session: the network client used for every download (not owned, outlives this object).
    explicit CHttpDownload(HttpSession *session);
    virtual ~CHttpDownload();
    CHttpDownload(const CHttpDownload &) = delete;
    CHttpDownload &operator=(const CHttpDownload &) = delete;

    // Stores a copy of info and resets the state (a download still running is stopped first).
    void SetInfo(const DownloadInfo &info);
    // Parses the URL and opens the target; then runs the download on this thread (synchronous) or starts the
    // worker thread. Returns "" on success, otherwise the reason, and nothing is posted.
    std::string Start(bool synchronous);
    // What made the last download fail, in words, once its UM_DOWNLOAD_DONE was posted: the HTTP status and
    // the server that answered it, the server that could not be reached and why, the folder that took no
    // more bytes and why, a limit of the download; "" after a complete download. Read it on the owner's
    // thread after UM_DOWNLOAD_DONE arrived (or after a synchronous Start returned).
    std::string FailureText() const { return failure_; }
    // Result code (DownloadResult) and detail of the last download's UM_DOWNLOAD_DONE; read like FailureText.
    int32_t ResultCode() const { return resultCode_; }
    uint32_t ResultDetail() const { return resultDetail_; }
    // Aborts a download that has not finished, waits at most 4000 ms for it to end (then cuts its connection
    // and waits for it), and closes the session. Safe in any state and more than once.
    void Stop();
    // Sets the abort flag when the download has not finished; a running transfer then ends with code 6.
    void Abort();

    // Called once connected, before the request is opened; false ends the download without any message.
    virtual bool OnConnected();
    // Ends a failed download: closes and deletes the target, posts UM_DOWNLOAD_DONE (code, detail).
    virtual void OnError(int32_t code, uint32_t detail);
    // The download itself (the worker body).
    virtual void Download();
    // Posts percent and speed reports after a block (see UM_DOWNLOAD_PERCENT and UM_DOWNLOAD_SPEED).
    virtual void OnProgress(uint32_t startTick, uint32_t *lastReportTick, uint64_t bytesReceived,
                            uint64_t *bytesAtLastReport, int32_t *lastPercent, bool lengthKnown, uint64_t length);

    // Replaces the millisecond tick counter (timing tests).
    void SetTickSource(TickSource source) { tickSource_ = source; }
    // Replaces the 4000 ms that Stop gives a running download before it cuts the connection (tests).
    void SetStopWait(uint32_t milliseconds) { stopWaitMs_ = milliseconds; }

protected:
    // Closes the target: 0, or (when report is true) the file cause code of a failed close.
    [[nodiscard]] int32_t CloseTarget(bool report);
    // Writes size bytes at the target's position: 0, or the file cause code of the failed write.
    [[nodiscard]] int32_t WriteTarget(const uint8_t *data, size_t size);
    // Closes the target, sets the finished flag and posts UM_DOWNLOAD_DONE (code, detail).
    void Finish(int32_t code, uint32_t detail);
    // Queues a message to the owner, unless the download was cut off by Stop.
    void Post(uint32_t message, uint64_t wParam, uint64_t lParam);
    // Sleeps milliseconds on the downloading thread; an abort ends the sleep early.
    void SleepUnlessAborted(uint32_t milliseconds);
    // Sends the request again and again while 401 and 407 answers can be answered with credentials. Returns
    // true with the accepted answer's status, false when the download already ended (message posted).
    [[nodiscard]] bool SendWithCredentials(uint32_t *status);
    // Marks the end of the downloading thread's work for Stop.
    void EndRun();
    // Checks the answer to a send: a 206 must be the range asked for, and the file must fit maxSize. Starts
    // the target over when a 200 answers a range. False when the download already ended (message posted).
    [[nodiscard]] bool AcceptAnswer(uint32_t status, bool lengthKnown, uint64_t length);
    // The words of a failure with code and detail (see FailureText).
    std::string DescribeFailure(int32_t code, uint32_t detail) const;

    DownloadInfo info_;
    HttpSession *session_;
    ParsedUrl url_;
    bool sessionOpen_ = false;
    bool connectionOpen_ = false;
    bool requestOpen_ = false;
    std::atomic<int32_t> abort_{0};
    std::atomic<int32_t> finished_{0};
    std::atomic<int32_t> cut_{0};
    int target_ = -1;                   // descriptor of the target file while a download has it open
    int fileError_ = 0;                 // errno of the target's failed write, close, seek or cut; 0 when none failed
    std::string failure_;               // FailureText of the download
    int32_t resultCode_ = DOWNLOAD_OK;  // ResultCode of the download
    uint32_t resultDetail_ = 0;         // ResultDetail of the download
    std::thread worker_;
    TickSource tickSource_ = HttpDownload_tickCount;
    uint32_t stopWaitMs_;

    // Run state shared by the owner and the downloading thread.
    std::mutex runMutex_;
    std::condition_variable runChanged_;
    bool running_ = false;
};
