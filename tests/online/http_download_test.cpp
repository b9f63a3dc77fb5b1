// The downloader against a real HTTP server on 127.0.0.1.
#include "online/HttpDownload.h"
#include "platform/CurlHttp.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestTlsFront.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

struct Message {
    uint32_t id;
    uint64_t wParam;
    uint64_t lParam;
};

class RecordingSink : public DownloadSink {
public:
    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back({message, wParam, lParam});
        changed.notify_all();
    }
    bool PromptCredentials(bool proxy, const char *, std::string *user, std::string *password) override {
        std::lock_guard<std::mutex> lock(mutex);
        prompts.push_back(proxy);
        *user = promptUser;
        *password = promptPassword;
        return promptAnswers;
    }
    // Waits until a message with this id arrived; true when it did within 10 s.
    bool WaitFor(uint32_t id) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const Message &m : messages) {
                if (m.id == id) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    std::vector<Message> Of(uint32_t id) {
        std::vector<Message> out;
        for (const Message &m : Messages()) {
            if (m.id == id) {
                out.push_back(m);
            }
        }
        return out;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> messages;
    std::vector<bool> prompts;
    bool promptAnswers = false;
    std::string promptUser;
    std::string promptPassword;
};

std::string Pattern(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        body[i] = char((i * 131 + i / 251) & 0xFF);
    }
    return body;
}

void WriteFile(const fs::path &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = ScratchFolder_make("download");
        ASSERT_FALSE(folder.empty());
        target = folder / "target.bin";
    }
    void TearDown() override { fs::remove_all(folder); }

    DownloadInfo Info(const std::string &url) {
        DownloadInfo info;
        info.owner = &sink;
        info.url = url;
        info.targetPath = target.string();
        info.accessType = DOWNLOAD_ACCESS_DIRECT;
        return info;
    }
    // One synchronous download; returns Start's text.
    std::string Run(const DownloadInfo &info) {
        downloader.SetInfo(info);
        const std::string text = downloader.Start(true);
        downloader.Stop();
        return text;
    }
    Message Done() {
        const std::vector<Message> done = sink.Of(UM_DOWNLOAD_DONE);
        EXPECT_EQ(done.size(), 1u);
        return done.empty() ? Message{0, 99, 99} : done.back();
    }

    TestHttpServer server;
    RecordingSink sink;
    CurlHttpSession session{1};
    CHttpDownload downloader{&session};
    fs::path folder;
    fs::path target;
};

TEST(HttpDownloadUrl, SplitsHttpAndHttpsAddresses) {
    struct Case {
        const char *url;
        UrlScheme scheme;
        const char *server;
        const char *path;
        uint16_t port;
    } cases[] = {
        {"http://host.example/dir/file.zip?x=1#part", URL_SCHEME_HTTP, "host.example", "/dir/file.zip?x=1", 80},
        {"HTTPS://host.example:8443", URL_SCHEME_HTTPS, "host.example", "/", 8443},
        {"http://user:secret@[::1]:81/a b\xB0", URL_SCHEME_HTTP, "[::1]", "/a%20b%B0", 81},
        {"http://host?q", URL_SCHEME_HTTP, "host", "/?q", 80},
    };
    for (const Case &c : cases) {
        ParsedUrl parsed;
        ASSERT_TRUE(HttpDownload_parseUrl(c.url, &parsed)) << c.url;
        EXPECT_EQ(parsed.scheme, c.scheme) << c.url;
        EXPECT_EQ(parsed.serverName, c.server) << c.url;
        EXPECT_EQ(parsed.objectPath, c.path) << c.url;
        EXPECT_EQ(parsed.port, c.port) << c.url;
    }
    for (const char *bad : {"host.example/file", "ftp://host/file", "http://:80/x", "http://host:0/",
                            "http://host:99999/", "http://host:/x", "http://host/a\r\nX-Injected: 1", ""}) {
        ParsedUrl parsed;
        EXPECT_FALSE(HttpDownload_parseUrl(bad, &parsed)) << bad;
    }
}

TEST(HttpDownloadArithmetic, PercentSpeedAndRateLimit) {
    EXPECT_EQ(HttpDownload_percent(1000, 1024, 4000), 40);
    EXPECT_EQ(HttpDownload_percent(0, 4000, 4000), 100);
    EXPECT_EQ(HttpDownload_percent(0, 0, 0), -1);
    EXPECT_EQ(HttpDownload_percent(0, 3ull << 30, 6ull << 30), 50);  // beyond 32 bits
    EXPECT_EQ(HttpDownload_speed(5ull << 30, 1000), 524288000000ull);
    EXPECT_EQ(HttpDownload_speed(204800, 2000), 10000000u);
    EXPECT_EQ(HttpDownload_speed(1024, 1001), 99900u);
    // Fast links do not wrap the speed figure: 2 GiB/s is 2097152 KiB/s.
    EXPECT_EQ(HttpDownload_speed(2147483648u, 1000), 209715200000ull);
    EXPECT_EQ(HttpDownload_rateLimitDelay(20480, 1000, 10.0), 1048u);
    EXPECT_EQ(HttpDownload_rateLimitDelay(10000, 1000, 10.0), 0u);
    EXPECT_EQ(HttpDownload_rateLimitDelay(20480, 1000, 0.0), 0u);
    EXPECT_EQ(HttpDownload_rateLimitDelay(1024, 0, 10.0), 102u);
}

std::atomic<uint32_t> g_fakeTick{0};
uint32_t FakeTick() {
    return g_fakeTick;
}

TEST(HttpDownloadArithmetic, OnProgressReportsSpeedAfterMoreThanASecond) {
    RecordingSink sink;
    CurlHttpSession session;
    CHttpDownload downloader(&session);
    DownloadInfo info;
    info.owner = &sink;
    downloader.SetInfo(info);
    downloader.SetTickSource(FakeTick);

    g_fakeTick = 500;  // the last report was taken before the counter wrapped
    uint32_t lastTick = g_fakeTick - 2000;
    uint64_t atLast = 1000;
    int32_t lastPercent = 0;
    downloader.OnProgress(lastTick, &lastTick, 205800, &atLast, &lastPercent, false, 0);
    g_fakeTick = g_fakeTick + 1000;
    downloader.OnProgress(lastTick, &lastTick, 300000, &atLast, &lastPercent, false, 0);

    const std::vector<Message> speeds = sink.Of(UM_DOWNLOAD_SPEED);
    ASSERT_EQ(speeds.size(), 1u);
    EXPECT_EQ(speeds[0].wParam, 10000000u);
    EXPECT_EQ(speeds[0].lParam, 205800u);
    EXPECT_EQ(lastTick, 500u);
    EXPECT_EQ(atLast, 205800u);
    EXPECT_TRUE(sink.Of(UM_DOWNLOAD_PERCENT).empty());

    // Byte counts beyond 4 GiB reach the window whole.
    g_fakeTick = g_fakeTick + 2000;
    downloader.OnProgress(lastTick, &lastTick, 5ull << 30, &atLast, &lastPercent, true, 10ull << 30);
    ASSERT_EQ(sink.Of(UM_DOWNLOAD_SPEED).size(), 2u);
    EXPECT_EQ(sink.Of(UM_DOWNLOAD_SPEED)[1].lParam, 5ull << 30);
    ASSERT_EQ(sink.Of(UM_DOWNLOAD_PERCENT).size(), 1u);
    EXPECT_EQ(sink.Of(UM_DOWNLOAD_PERCENT)[0].wParam, 50u);
}

TEST(HttpDownloadRange, ContentRangeMustBeTheRestFromTheOffset) {
    struct Case {
        const char *value;
        uint64_t offset;
        bool lengthKnown;
        uint64_t length;
        bool matches;
    } cases[] = {
        {"bytes 1000-4999/5000", 1000, true, 4000, true},
        {"bytes 1000-4999/*", 1000, false, 0, true},
        {"BYTES 1000-4999/5000", 1000, true, 4000, true},
        {"bytes 0-4999/5000", 1000, true, 5000, false},     // resent from the first byte
        {"bytes 1000-2999/5000", 1000, true, 2000, false},  // not up to the end
        {"bytes 1000-4999/5000", 1000, true, 3999, false},  // length disagrees
        {"bytes 1000-999/5000", 1000, false, 0, false},
        {"bytes 1000-4999/4999", 1000, false, 0, false},
        {"bytes */5000", 1000, false, 0, false},
        {"bytes 1000-4999/5000x", 1000, false, 0, false},
        {"bytes 99999999999999999999-1/2", 1000, false, 0, false},
        {"", 1000, false, 0, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HttpDownload_rangeMatches(c.value, c.offset, c.lengthKnown, c.length), c.matches) << c.value;
    }
}

TEST_F(HttpDownloadTest, UrlWithoutSchemeIsFetchedAsHttp) {
    const std::string body = Pattern(3000);
    server.Add("/plain.bin", body);
    EXPECT_EQ(Run(Info("127.0.0.1:" + std::to_string(server.Port()) + "/plain.bin")), "");
    EXPECT_EQ(Done().wParam, 0u);
    EXPECT_EQ(ProgramRun_readText(target), body);

    sink.messages.clear();
    EXPECT_EQ(Run(Info("bad host:99999/x")), "Failed to parse the URL: http://bad host:99999/x\n");
    EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(HttpDownloadTest, ExistingTargetIsRefusedOrReplaced) {
    const std::string body = Pattern(3000);
    server.Add("/file", body);
    WriteFile(target, std::string(8000, 'X'));

    DownloadInfo info = Info(server.Url("/file"));
    info.refuseExisting = 1;
    EXPECT_EQ(Run(info), "The file '" + target.string() + "' already exists.");
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_EQ(fs::file_size(target), 8000u);

    info.refuseExisting = 0;
    EXPECT_EQ(Run(info), "");
    EXPECT_EQ(Done().wParam, 0u);
    EXPECT_EQ(ProgramRun_readText(target), body);
}

// A resource sent in 1024-byte pieces 300 ms apart: the first read takes exactly the first piece, which
// arrived with the answer's head.
TestResource InPieces(const std::string &body) {
    TestResource resource;
    resource.body = std::make_shared<const std::string>(body);
    resource.throttleBytes = 1024;
    resource.throttleMs = 300;
    return resource;
}

TEST_F(HttpDownloadTest, ResumeKeepsTheFirstBytesAndAsksForTheRest) {
    const std::string body = Pattern(5000);
    server.Add("/file", InPieces(body));
    // The kept file runs past the body's end: only a cut at the resume offset leaves the body alone.
    WriteFile(target, body.substr(0, 1000) + std::string(6000, 'X'));

    DownloadInfo info = Info(server.Url("/file"));
    info.resumeOffset = 1000;
    downloader.SetInfo(info);
    ASSERT_EQ(downloader.Start(false), "");
    ASSERT_TRUE(sink.WaitFor(UM_DOWNLOAD_DONE));
    downloader.Stop();

    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].headers["range"], "bytes=1000-");
    EXPECT_EQ(server.Requests()[0].headers["pragma"], "no-cache");
    const std::vector<Message> messages = sink.Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front().id, UM_DOWNLOAD_START);
    EXPECT_EQ(messages.front().wParam, 4000u);
    EXPECT_EQ(messages.front().lParam, 1000u);
    const std::vector<Message> percents = sink.Of(UM_DOWNLOAD_PERCENT);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front().wParam, 40u);  // (1000 + 1024) * 100 / 5000
    EXPECT_EQ(percents.back().wParam, 100u);
    EXPECT_EQ(messages.back().id, UM_DOWNLOAD_DONE);
    EXPECT_EQ(Done().wParam, 0u);
    EXPECT_EQ(ProgramRun_readText(target), body);
}

TEST_F(HttpDownloadTest, ResumeFromAServerWithoutRangesStartsOver) {
    const std::string body = Pattern(5000);
    TestResource whole = InPieces(body);
    whole.ignoreRange = true;
    server.Add("/whole", whole);
    WriteFile(target, body.substr(0, 1000));

    DownloadInfo info = Info(server.Url("/whole"));
    info.resumeOffset = 1000;
    EXPECT_EQ(Run(info), "");
    EXPECT_EQ(server.Requests().at(0).headers["range"], "bytes=1000-");
    ASSERT_FALSE(sink.Messages().empty());
    EXPECT_EQ(sink.Messages().front().id, UM_DOWNLOAD_START);
    EXPECT_EQ(sink.Messages().front().wParam, 5000u);
    EXPECT_EQ(sink.Messages().front().lParam, 0u);
    EXPECT_EQ(sink.Of(UM_DOWNLOAD_PERCENT).front().wParam, 20u);  // 1024 * 100 / 5000
    EXPECT_EQ(Done().wParam, 0u);
    EXPECT_EQ(ProgramRun_readText(target), body);
}

// A 206 counts only as the rest of the kept file: a server that resends from the first byte, or answers a
// request without a range with a piece, is refused; an offset beyond the kept file resumes from its end.
TEST_F(HttpDownloadTest, PartialAnswersMustBeTheRangeAskedFor) {
    const std::string body = Pattern(3000);
    TestResource fromStart;
    fromStart.body = std::make_shared<const std::string>(body);
    fromStart.rangeFrom = 0;
    server.Add("/from-start", fromStart);
    server.Add("/file", body);

    struct Case {
        const char *name;
        std::string path;
        std::string kept;  // the target before the download ("" = none)
        uint32_t resume;
        std::string range;  // Range header of the request
        int32_t code;
        uint64_t startOffset;  // lParam of UM_DOWNLOAD_START (when the download was accepted)
    } cases[] = {
        {"resent from byte 0", "/from-start", body.substr(0, 100), 100, "bytes=100-", DOWNLOAD_ERR_HTTP, 0},
        {"206 without a range", "/from-start", "", 0, "", DOWNLOAD_ERR_HTTP, 0},
        {"offset beyond the kept file", "/file", body.substr(0, 1000), 5000, "bytes=1000-", DOWNLOAD_OK, 1000},
        {"offset without a kept file", "/file", "", 200, "", DOWNLOAD_OK, 0},
    };
    for (const Case &c : cases) {
        sink.messages.clear();
        fs::remove(target);
        if (!c.kept.empty()) {
            WriteFile(target, c.kept);
        }
        const size_t before = server.Requests().size();
        DownloadInfo info = Info(server.Url(c.path));
        info.resumeOffset = c.resume;
        EXPECT_EQ(Run(info), "") << c.name;
        ASSERT_EQ(server.Requests().size(), before + 1) << c.name;
        EXPECT_EQ(server.Requests().back().headers["range"], c.range) << c.name;
        const Message done = Done();
        EXPECT_EQ(done.wParam, uint64_t(c.code)) << c.name;
        if (c.code == DOWNLOAD_OK) {
            EXPECT_EQ(sink.Of(UM_DOWNLOAD_START).at(0).lParam, c.startOffset) << c.name;
            EXPECT_EQ(ProgramRun_readText(target), body) << c.name;
        } else {
            EXPECT_EQ(done.lParam, 206u) << c.name;
            EXPECT_TRUE(sink.Of(UM_DOWNLOAD_START).empty()) << c.name;
            EXPECT_FALSE(fs::exists(target)) << c.name;
        }
    }
}

// The target is written where it was named: a link planted there is replaced, never followed.
TEST_F(HttpDownloadTest, LinkAtTheTargetIsNotFollowed) {
    const std::string body = Pattern(3000);
    server.Add("/file", body);
    const fs::path victim = folder / "victim";
    WriteFile(victim, "precious");
    fs::create_symlink(victim, target);
    EXPECT_EQ(Run(Info(server.Url("/file"))), "");
    EXPECT_EQ(Done().wParam, 0u);
    EXPECT_EQ(ProgramRun_readText(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ProgramRun_readText(target), body);
}

// A file larger than the download's limit is refused: at once when its length says so, as soon as the
// body passes the limit when it has no length. Nothing of it stays.
TEST_F(HttpDownloadTest, BodiesBeyondTheSizeLimitAreRefused) {
    const auto body = std::make_shared<const std::string>(Pattern(50000));
    TestResource withLength;
    withLength.body = body;
    TestResource endless;  // no length: the body ends only when the server closes
    endless.body = body;
    endless.sendLength = false;
    server.Add("/sized", withLength);
    server.Add("/unsized", endless);
    for (const char *path : {"/sized", "/unsized"}) {
        const bool sized = std::string(path) == "/sized";
        sink.messages.clear();
        DownloadInfo info = Info(server.Url(path));
        info.maxSize = 10000;
        EXPECT_EQ(Run(info), "") << path;
        const Message done = Done();
        EXPECT_EQ(done.wParam, uint64_t(DOWNLOAD_ERR_TRANSFER)) << path;
        EXPECT_EQ(done.lParam, uint64_t(DOWNLOAD_DETAIL_TOO_LARGE)) << path;
        EXPECT_FALSE(fs::exists(target)) << path;
        EXPECT_EQ(sink.Of(UM_DOWNLOAD_START).size(), sized ? 0u : 1u) << path;
    }

    // At the limit exactly, the file is taken, whether its length is announced or not; one byte less is refused.
    for (const char *path : {"/sized", "/unsized"}) {
        for (const uint64_t limit : {uint64_t(body->size()), uint64_t(body->size() - 1)}) {
            SCOPED_TRACE(std::string(path) + " " + std::to_string(limit));
            sink.messages.clear();
            DownloadInfo info = Info(server.Url(path));
            info.maxSize = limit;
            EXPECT_EQ(Run(info), "");
            const Message done = Done();
            EXPECT_EQ(done.wParam, limit == body->size() ? 0u : uint64_t(DOWNLOAD_ERR_TRANSFER));
            EXPECT_EQ(fs::exists(target), limit == body->size());
        }
    }
}

TEST_F(HttpDownloadTest, AnswerWithoutLengthCompletesWithoutPercents) {
    const std::string body = Pattern(70000);
    TestResource resource;
    resource.body = std::make_shared<const std::string>(body);
    resource.sendLength = false;
    server.Add("/nolength", resource);
    EXPECT_EQ(Run(Info(server.Url("/nolength"))), "");
    ASSERT_FALSE(sink.Messages().empty());
    EXPECT_EQ(sink.Messages().front().id, UM_DOWNLOAD_START);
    EXPECT_EQ(sink.Messages().front().wParam, 0u);
    EXPECT_TRUE(sink.Of(UM_DOWNLOAD_PERCENT).empty());
    EXPECT_EQ(Done().wParam, 0u);
    EXPECT_EQ(ProgramRun_readText(target), body);
}

TEST_F(HttpDownloadTest, FailedTransfersDeleteTheTarget) {
    const auto body = std::make_shared<const std::string>(Pattern(200000));
    TestResource missing;
    missing.body = body;
    missing.status = 404;
    TestResource shortBody;
    shortBody.body = body;
    shortBody.shortBy = 5000;
    TestResource reset;
    reset.body = body;
    reset.resetAfter = 50000;
    TestResource stall;
    stall.body = body;
    stall.stallAfter = 50000;
    server.Add("/missing", missing);
    server.Add("/short", shortBody);
    server.Add("/reset", reset);
    server.Add("/stall", stall);
    server.Add("/plain", *body);

    struct Case {
        std::string url;
        int32_t code;
        uint32_t detail;  // the status, or libcurl's result; 0: any non-zero detail
    } cases[] = {
        {server.Url("/missing"), DOWNLOAD_ERR_HTTP, 404},
        {server.Url("/short"), DOWNLOAD_ERR_TRANSFER, 18},  // partial file
        {server.Url("/reset"), DOWNLOAD_ERR_TRANSFER, 56},  // receive failure
        {server.Url("/stall"), DOWNLOAD_ERR_TRANSFER, 28},  // timed out
        // A server that cannot prove who it is (here: one that speaks no TLS at all) is never accepted.
        {"https://127.0.0.1:" + std::to_string(server.Port()) + "/plain", DOWNLOAD_ERR_CONNECT, 0},
    };
    for (const Case &c : cases) {
        sink.messages.clear();
        EXPECT_EQ(Run(Info(c.url)), "") << c.url;
        const Message done = Done();
        EXPECT_EQ(done.wParam, uint64_t(c.code)) << c.url;
        if (c.detail != 0) {
            EXPECT_EQ(done.lParam, c.detail) << c.url;
        } else {
            EXPECT_NE(done.lParam, 0u) << c.url;
        }
        EXPECT_FALSE(fs::exists(target)) << c.url;
    }
}

TEST_F(HttpDownloadTest, StopDuringTheTransferKeepsThePartialFile) {
    const std::string body = Pattern(400000);
    TestResource slow;
    slow.body = std::make_shared<const std::string>(body);
    slow.throttleBytes = 4096;
    slow.throttleMs = 20;
    server.Add("/slow", slow);

    downloader.SetInfo(Info(server.Url("/slow")));
    ASSERT_EQ(downloader.Start(false), "");
    ASSERT_TRUE(sink.WaitFor(UM_DOWNLOAD_PERCENT));
    downloader.Stop();

    const Message done = Done();
    EXPECT_EQ(done.wParam, uint64_t(DOWNLOAD_ABORTED));
    EXPECT_EQ(done.lParam, 0u);
    const std::string partial = ProgramRun_readText(target);
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), body.size());
    EXPECT_EQ(partial, body.substr(0, partial.size()));
    downloader.Stop();  // again: nothing more happens
    EXPECT_EQ(sink.Of(UM_DOWNLOAD_DONE).size(), 1u);
}

// A session without a network: answers 200 with body and its length (no range), reads give the body in pieces of the
// asked size (at most piece bytes), and a read that reaches stallAt blocks until the connection is cut.
class ScriptedSession final : public HttpSession {
public:
    int32_t Open(const char *, int32_t, const char *) override { return 0; }
    int32_t InstallCallback() override { return 0; }
    int32_t Connect(const char *, uint16_t, const char *, const char *) override { return 0; }
    int32_t OpenRequest(const char *, bool) override { return 0; }
    int32_t SetCredentials(bool, const char *, const char *) override { return 0; }
    int32_t Send(uint32_t) override { return 0; }
    int32_t QueryStatus(uint32_t *status) override {
        *status = 200;
        return 0;
    }
    bool QueryContentLength(uint64_t *length) override {
        *length = body.size();
        return true;
    }
    bool QueryContentRange(std::string *) override { return false; }
    int32_t Read(void *buffer, uint32_t size, uint32_t *got) override {
        if (position == stallAt) {
            std::unique_lock<std::mutex> lock(mutex);
            stalled = true;
            changed.notify_all();
            changed.wait(lock, [this] { return cut; });
            return 28;
        }
        *got = uint32_t(std::min({size_t(size), piece, std::min(body.size(), stallAt) - position}));
        std::memcpy(buffer, body.data() + position, *got);
        position += *got;
        return 0;
    }
    void CloseRequest() override {}
    void CloseConnection() override {}
    void Close() override {}
    void Cut() override {
        std::lock_guard<std::mutex> lock(mutex);
        cut = true;
        changed.notify_all();
    }
    // True once a read blocks at stallAt, within 10 s.
    bool WaitUntilStalled() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return stalled; });
    }

    std::string body;
    size_t piece = std::string::npos;  // most bytes one read gives
    size_t stallAt = std::string::npos;
    size_t position = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool cut = false;
};

// Ticks that run 5 s per look: however fast the bytes really come, the downloader sees a transfer far below
// its floor and gives it up once a floor window has passed.
std::atomic<uint32_t> g_steppingTick{0};
uint32_t SteppingTick() {
    return g_steppingTick += 5000;
}

TEST_F(HttpDownloadTest, TransferBelowTheFloorIsGivenUp) {
    ScriptedSession trickling;
    trickling.body = Pattern(200000);
    trickling.piece = 4096;
    CHttpDownload slow(&trickling);
    slow.SetTickSource(SteppingTick);
    slow.SetInfo(Info("http://127.0.0.1/file"));
    EXPECT_EQ(slow.Start(true), "");
    slow.Stop();
    const Message done = Done();
    EXPECT_EQ(done.wParam, uint64_t(DOWNLOAD_ERR_TRANSFER));
    EXPECT_EQ(done.lParam, uint64_t(DOWNLOAD_DETAIL_TOO_SLOW));
    EXPECT_FALSE(fs::exists(target));

    // The same transfer on ticks that stand still is above the floor.
    sink.messages.clear();
    trickling.position = 0;
    slow.SetTickSource(FakeTick);
    slow.SetInfo(Info("http://127.0.0.1/file"));
    EXPECT_EQ(slow.Start(true), "");
    slow.Stop();
    EXPECT_EQ(Done().wParam, 0u);
}

// The floor at its edges, on ticks that move 10 s a block: the sixth block ends the first window (60 s). A
// transfer that brought exactly the floor's bytes by then (6 x 10 KiB) goes on to its end; one that brought
// less is given up at that block, not a block later.
TEST_F(HttpDownloadTest, TheFloorIsCheckedAtTheEndOfEachWindowExactly) {
    struct Case {
        const char *label;
        size_t piece;
        size_t size;
        int32_t code;
        size_t read;  // body bytes read when it ended
    } cases[] = {
        {"exactly the floor", 10240, 200000, DOWNLOAD_OK, 200000},
        {"below the floor", 4096, 20 * 4096, DOWNLOAD_ERR_TRANSFER, 6 * 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        sink.messages.clear();
        ScriptedSession session;
        session.body = Pattern(c.size);
        session.piece = c.piece;
        CHttpDownload downloading(&session);
        downloading.SetTickSource(SteppingTick);
        downloading.SetInfo(Info("http://127.0.0.1/file"));
        EXPECT_EQ(downloading.Start(true), "");
        downloading.Stop();
        EXPECT_EQ(Done().wParam, uint64_t(c.code));
        EXPECT_EQ(session.position, c.read);
        EXPECT_EQ(fs::exists(target), c.code == DOWNLOAD_OK);
    }
}

// A percent message follows each block that moves the whole-number percentage.
TEST_F(HttpDownloadTest, SmallFileReportsPercentsButNoSpeed) {
    ScriptedSession small;
    small.body = Pattern(3000);
    small.piece = 1024;
    CHttpDownload downloading(&small);
    g_fakeTick = 7000;  // no time passes during the transfer
    downloading.SetTickSource(FakeTick);
    downloading.SetInfo(Info("http://127.0.0.1/small"));
    EXPECT_EQ(downloading.Start(true), "");
    downloading.Stop();
    std::vector<uint64_t> percents;
    for (const Message &m : sink.Of(UM_DOWNLOAD_PERCENT)) {
        percents.push_back(m.wParam);
    }
    EXPECT_EQ(percents, (std::vector<uint64_t>{34, 68, 100}));
    EXPECT_TRUE(sink.Of(UM_DOWNLOAD_SPEED).empty());
    EXPECT_EQ(sink.Messages().front().wParam, 3000u);
    EXPECT_EQ(Done().wParam, 0u);
}

// A transfer that stalls inside a read does not see the abort: once the stop's wait is over, its connection
// is cut and it ends without another message.
TEST_F(HttpDownloadTest, StalledTransferIsCutAfterTheStopWaitWithoutAnotherMessage) {
    ScriptedSession stalling;
    stalling.body = Pattern(5000);
    stalling.stallAt = 1024;
    CHttpDownload cutting(&stalling);
    cutting.SetStopWait(20);
    cutting.SetTickSource(FakeTick);
    cutting.SetInfo(Info("http://127.0.0.1/file"));
    ASSERT_EQ(cutting.Start(false), "");
    ASSERT_TRUE(stalling.WaitUntilStalled());
    cutting.Stop();
    EXPECT_TRUE(stalling.cut);
    EXPECT_TRUE(sink.Of(UM_DOWNLOAD_DONE).empty());
    EXPECT_EQ(sink.Messages().size(), 2u);  // start and 20 %
}

// A target that cannot take the body (here: beyond the process's file size limit) fails the download with
// the file's cause and is deleted, wherever the limit falls: in the first block, or in the last one (256,
// 256 and 88 KiB), whose write is then cut short without a failure of its own.
TEST_F(HttpDownloadTest, FailedWriteDeletesTheTarget) {
    for (const rlim_t limit : {rlim_t(64 * 1024), rlim_t(550 * 1024)}) {
        SCOPED_TRACE(limit);
        sink.messages.clear();
        ScriptedSession session;
        session.body = Pattern(600 * 1024);
        CHttpDownload writing(&session);
        writing.SetInfo(Info("http://127.0.0.1/file"));
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const rlimit small{limit, saved.rlim_max};
        const sighandler_t savedSignal = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string started = writing.Start(true);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, savedSignal);
        writing.Stop();
        ASSERT_EQ(started, "");
        EXPECT_EQ(Done().wParam, uint64_t(DOWNLOAD_ERR_TRANSFER));
        EXPECT_EQ(Done().lParam, uint64_t(FILE_CAUSE_DISK_FULL));
        EXPECT_EQ(writing.FailureText(),
                  "cannot write the file in " + target.parent_path().string() + ": File too large");
        EXPECT_FALSE(fs::exists(target));
    }
}

// Holds the download after connecting until the owner has asked it to stop.
class HoldingDownload : public CHttpDownload {
public:
    using CHttpDownload::CHttpDownload;
    bool OnConnected() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            connected = true;
        }
        changed.notify_all();
        while (!abort_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
};

TEST_F(HttpDownloadTest, StopBeforeTheRequestEndsWithCodeZero) {
    server.Add("/file", Pattern(3000));
    HoldingDownload holding(&session);
    holding.SetInfo(Info(server.Url("/file")));
    ASSERT_EQ(holding.Start(false), "");
    {
        std::unique_lock<std::mutex> lock(holding.mutex);
        ASSERT_TRUE(holding.changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding.connected; }));
    }
    holding.Stop();
    const std::vector<Message> messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, UM_DOWNLOAD_DONE);
    EXPECT_EQ(messages[0].wParam, 0u);
    EXPECT_EQ(messages[0].lParam, 0u);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpDownloadTest, ServerCredentials) {
    const std::string body = Pattern(3000);
    TestResource locked;
    locked.body = std::make_shared<const std::string>(body);
    locked.basicUser = "driver";
    locked.basicPassword = "s3cret";
    server.Add("/locked", locked);

    struct Case {
        const char *name;
        const char *user;
        const char *password;
        int prompt;  // prompt for server credentials
        bool promptAnswers;
        const char *promptPassword;
        int32_t code;
        size_t prompts;
    } cases[] = {
        {"no credentials", "", "", 0, false, "", DOWNLOAD_ERR_HTTP, 0},
        {"stored", "driver", "s3cret", 0, false, "", DOWNLOAD_OK, 0},
        {"wrong stored", "driver", "guess", 1, true, "s3cret", DOWNLOAD_ERR_HTTP, 0},
        {"prompt answered", "", "", 1, true, "s3cret", DOWNLOAD_OK, 1},
        {"prompt declined", "", "", 1, false, "", DOWNLOAD_ERR_HTTP, 1},
    };
    std::map<std::string, size_t> requests;  // requests the server saw, by case
    for (const Case &c : cases) {
        sink.messages.clear();
        sink.prompts.clear();
        sink.promptAnswers = c.promptAnswers;
        sink.promptUser = "driver";
        sink.promptPassword = c.promptPassword;
        const size_t requestsBefore = server.Requests().size();
        DownloadInfo info = Info(server.Url("/locked"));
        info.userName = c.user;
        info.password = c.password;
        info.promptServerCredentials = c.prompt;
        EXPECT_EQ(Run(info), "") << c.name;
        const Message done = Done();
        EXPECT_EQ(done.wParam, uint64_t(c.code)) << c.name;
        if (c.code == DOWNLOAD_OK) {
            EXPECT_EQ(ProgramRun_readText(target), body) << c.name;
        } else {
            EXPECT_EQ(done.lParam, 401u) << c.name;
            EXPECT_FALSE(fs::exists(target)) << c.name;
            EXPECT_TRUE(sink.Of(UM_DOWNLOAD_START).empty()) << c.name;
        }
        EXPECT_EQ(sink.prompts.size(), c.prompts) << c.name;
        // Refused stored credentials are sent again a bounded number of times only.
        EXPECT_LE(server.Requests().size() - requestsBefore, 6u) << c.name;
        requests[c.name] = server.Requests().size() - requestsBefore;
    }
    // Refused stored credentials go out twice more than accepted ones: two resends, no more.
    EXPECT_EQ(requests["wrong stored"] - requests["stored"], 2u);
}

// A secure download stays secure: a redirect to https is followed, one to plain http is not; credentials
// are offered over https.
TEST_F(HttpDownloadTest, SecureDownloadsNeverDropToPlainHttp) {
    const std::string body = Pattern(3000);
    const std::string certificate = (folder / "front.pem").string();
    TestTlsFront front(server.Port(), certificate);
    server.Add("/file", body);
    TestResource toPlain;
    toPlain.redirectTo = server.Url("/file");
    server.Add("/to-plain", toPlain);
    TestResource toSecure;
    toSecure.redirectTo = front.Url("/file");
    server.Add("/to-secure", toSecure);
    TestResource locked;
    locked.body = std::make_shared<const std::string>(body);
    locked.basicUser = "driver";
    locked.basicPassword = "s3cret";
    server.Add("/locked", locked);

    CurlHttpSession trusting{1, certificate};
    CHttpDownload secure{&trusting};
    struct Case {
        std::string path;
        int32_t code;
        uint64_t detail;
    } cases[] = {
        {"/file", DOWNLOAD_OK, 0},
        {"/to-secure", DOWNLOAD_OK, 0},
        {"/to-plain", DOWNLOAD_ERR_HTTP, 302},
        {"/locked", DOWNLOAD_OK, 0},
    };
    for (const Case &c : cases) {
        sink.messages.clear();
        DownloadInfo info = Info(front.Url(c.path));
        info.userName = "driver";
        info.password = "s3cret";
        secure.SetInfo(info);
        EXPECT_EQ(secure.Start(true), "") << c.path;
        secure.Stop();
        const Message done = Done();
        EXPECT_EQ(done.wParam, uint64_t(c.code)) << c.path;
        EXPECT_EQ(done.lParam, c.detail) << c.path;
        EXPECT_EQ(fs::exists(target), c.code == DOWNLOAD_OK) << c.path;
    }
}

TEST_F(HttpDownloadTest, ProxyWithCredentials) {
    const std::string body = Pattern(3000);
    server.Add("/via-proxy", body);
    server.RequireProxyCredentials("fleet", "pr0xy");

    DownloadInfo info = Info("http://files.invalid/via-proxy");
    info.accessType = DOWNLOAD_ACCESS_PROXY;
    info.proxyServer = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(Run(info), "");
    EXPECT_EQ(Done().wParam, uint64_t(DOWNLOAD_ERR_HTTP));
    EXPECT_EQ(Done().lParam, 407u);

    sink.messages.clear();
    info.proxyUserName = "fleet";
    info.proxyPassword = "pr0xy";
    EXPECT_EQ(Run(info), "");
    EXPECT_EQ(Done().wParam, 0u);
    EXPECT_EQ(ProgramRun_readText(target), body);
    EXPECT_EQ(server.Requests().back().target.rfind("http://files.invalid", 0), 0u);

    sink.messages.clear();
    info.accessType = 7;
    EXPECT_EQ(Run(info), "");
    EXPECT_EQ(Done().wParam, uint64_t(DOWNLOAD_ERR_OPEN));
    EXPECT_EQ(Done().lParam, uint32_t(EINVAL));
}

}  // namespace
