// The downloader against a local HTTP server: its throughput beside the curl command fetching the same
// file in the same run, and how close a rate-limited download keeps to its maximum rate.
#include "bench/BenchRun.h"
#include "online/HttpDownload.h"
#include "platform/CurlHttp.h"
#include "tests/support/TestHttpServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Keeps the result and when the transfer started (UM_DOWNLOAD_START) and ended (UM_DOWNLOAD_DONE).
class DoneSink : public DownloadSink {
public:
    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t) override {
        if (message == UM_DOWNLOAD_START) {
            started = std::chrono::steady_clock::now();
        } else if (message == UM_DOWNLOAD_DONE) {
            code = int32_t(wParam);
            ended = std::chrono::steady_clock::now();
        }
    }
    int32_t code = -1;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
};

std::shared_ptr<const std::string> Body(size_t size) {
    auto body = std::make_shared<std::string>(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        (*body)[i] = char((i * 2654435761u) >> 13);
    }
    return body;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One download of url into target with the tool's downloader; false when it did not complete. *transfer:
// seconds from the start of the body to the end of the download.
bool Fetch(const std::string &url, const fs::path &target, double maxRate, double *transfer = nullptr) {
    CurlHttpSession session;
    CHttpDownload downloader(&session);
    DoneSink sink;
    DownloadInfo info;
    info.owner = &sink;
    info.url = url;
    info.targetPath = target.string();
    info.accessType = DOWNLOAD_ACCESS_DIRECT;
    info.maxRate = maxRate;
    info.maxSize = UINT64_MAX;  // the throughput file is larger than any package
    downloader.SetInfo(info);
    const bool started = downloader.Start(true).empty();
    downloader.Stop();
    if (transfer != nullptr) {
        *transfer = std::chrono::duration<double>(sink.ended - sink.started).count();
    }
    return started && sink.code == DOWNLOAD_OK;
}

void BM_DownloadThroughputAgainstCurl(benchmark::State &state) {
    const size_t size = size_t(BenchRun_isShort() ? 16 : 256) << 20;
    TestHttpServer server;
    TestResource resource;
    resource.body = Body(size);
    server.Add("/big.bin", resource);
    // Both write into memory (when the system has a shared-memory folder), so that the disk's write-back
    // does not favour whichever program runs second; the two also take turns at going first.
    const fs::path folder = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path target = folder / "torvane_download_bench.bin";
    const std::string url = server.Url("/big.bin");
    const std::string command = "curl --noproxy '*' -s -o '" + target.string() + "' '" + url + "'";

    double ours = 0;
    double theirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double oursSeconds = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            if ((turn == 0) == oursFirst) {
                if (!Fetch(url, target, 0) || fs::file_size(target) != size) {
                    state.SkipWithError("download failed");
                    break;
                }
                oursSeconds = Seconds(start);
            } else {
                if (std::system(command.c_str()) != 0 || fs::file_size(target) != size) {
                    state.SkipWithError("curl failed");
                    break;
                }
                theirs += Seconds(start);
            }
            fs::remove(target);
        }
        state.SetIterationTime(oursSeconds);
        ours += oursSeconds;
        oursFirst = !oursFirst;
    }
    fs::remove(target);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    if (ours > 0 && theirs > 0) {
        const double iterations = double(state.iterations());
        state.counters["ours_MiB_s"] = double(size >> 20) * iterations / ours;
        state.counters["curl_MiB_s"] = double(size >> 20) * iterations / theirs;
        state.counters["ours_vs_curl"] = theirs / ours;
    }
}
BENCHMARK(BM_DownloadThroughputAgainstCurl)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(BenchRun_iterations(5));

void BM_RateLimitedDownload(benchmark::State &state) {
    const double maxRate = double(state.range(0));                            // bytes per millisecond
    const size_t size = size_t(maxRate * (BenchRun_isShort() ? 500 : 5000));  // five seconds at the limit
    TestHttpServer server;
    TestResource resource;
    resource.body = Body(size);
    server.Add("/limited.bin", resource);
    const fs::path target = fs::temp_directory_path() / "torvane_download_rate_bench.bin";

    // The rate limit governs the transfer of the body, so its average is taken from the first body block
    // to the end.
    double seconds = 0;
    for (auto _ : state) {
        double taken = 0;
        if (!Fetch(server.Url("/limited.bin"), target, maxRate, &taken)) {
            state.SkipWithError("download failed");
            break;
        }
        state.SetIterationTime(taken);
        seconds += taken;
    }
    fs::remove(target);
    if (seconds > 0) {
        const double average = double(size) * double(state.iterations()) / (seconds * 1000.0);
        state.counters["average_bytes_per_ms"] = average;
        state.counters["average_vs_max"] = average / maxRate;
    }
}
BENCHMARK(BM_RateLimitedDownload)
    ->Apply([](benchmark::internal::Benchmark *b) {
        BenchRun_args(b, {200, 2000});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(BenchRun_iterations(2));

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
