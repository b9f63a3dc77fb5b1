// A whole update job: a package that fills most of an 8 MiB unit, written into the simulated unit with no
// latency, against a bare loop that replays the same commands through the transport alone, moving as many
// reports through the same unit. Goal: the update moves reports at no less than 0.8 of the bare loop's
// rate; both are measured in CPU time of the calling thread. The bare loop starts with the data in
// memory, so "ratio_write" compares it with the update's device phase (the job's time less a load of the
// same package, timed on its own just before), and "ratio_full" with the whole job, package load included.
// Also the peak memory of the tool's side of an update of a 16 and a 64 MiB package, with the simulated
// unit in a process of its own behind a socket as a hidraw node would be: goal at most 2.2 x the package
// size + 40 MiB (counters "peak_MiB" and "limit_MiB").
#include "base/Bytes.h"
#include "base/Log.h"
#include "bench/BenchPackage.h"
#include "bench/BenchRun.h"
#include "bench/BenchSupport.h"
#include "common_k27/HidTransport.h"
#include "common_k27/KV_Machine.h"
#include "job/UpdateJob.h"
#include "package/PackageDatabase.h"
#include "platform/FdReportChannel.h"
#include "sim/SimUnit.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMiB = 1024 * 1024;
constexpr char kPort[] = "bench";

// Seconds of CPU time the calling thread has used: the machine may be shared, so the two loops are
// compared by the work they cost rather than by the wall clock.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// What the tool sent, written down on the way to the unit: every command block and, for a write, the data
// reports that followed it. Nothing is changed; recording is on only while the update runs.
struct SentCommand {
    CommandBlock block;
    std::vector<uint8_t> data;  // a write's bytes as they went over the wire
};

class RecordingChannel final : public ReportChannel {
public:
    explicit RecordingChannel(std::unique_ptr<ReportChannel> inner) : inner_(std::move(inner)) {}

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        if (recording) {
            if (dataReportsDue_ > 0) {
                sent.back().data.insert(sent.back().data.end(), report.begin() + 1, report.end());
                --dataReportsDue_;
            } else if (CommandBlock_isWellFormed(report.data() + 1)) {
                CommandBlock block;
                CommandBlock_decode(report.data() + 1, kHidPayloadSize, &block);
                sent.push_back({block, {}});
                // A write's data follows its block: 4 reports of 64 bytes per 256-byte unit.
                dataReportsDue_ = block.code == CMD_WRITE ? uint64_t(block.param2) * 4 : 0;
            }
        }
        return inner_->writeReport(report, moved);
    }
    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        return inner_->readReport(report, moved);
    }

    bool recording = false;
    std::vector<SentCommand> sent;

private:
    std::unique_ptr<ReportChannel> inner_;
    uint64_t dataReportsDue_ = 0;
};

// The bare loop: the commands the update sent, replayed straight through the transport with the same
// addresses, lengths, checksums and data bytes as they went over the wire, so exactly as many reports move and
// the unit checks and stores the same things. Seconds of CPU time, or -1 when a command failed.
double replaySeconds(HidTransport *transport, const std::vector<SentCommand> &sent) {
    std::vector<uint8_t> readBuffer;
    const double begin = threadSeconds();
    for (const SentCommand &command : sent) {
        const CommandBlock &c = command.block;
        bool ok = true;
        switch (c.code) {
        case CMD_WRITE:
            ok = command.data.size() == size_t(c.param2) * 256 &&
                 KV_Hid_write(transport, c.param1 * 256, command.data.data(), c.param2 * 256, c.param3, c.mode,
                              c.param4) == HID_OK;
            break;
        case CMD_READ:
            readBuffer.resize(size_t(c.param2) * 256);
            ok = KV_Hid_read(transport, c.param1 * 256, readBuffer.data(), c.param2 * 256, c.mode) == HID_OK;
            break;
        case CMD_ERASE:
            ok = KV_Hid_erase(transport, c.param1 * 4096, c.param2 * 4096) == HID_OK;
            break;
        case CMD_BOOT_VERSION:
            ok = KV_Hid_getBootVersion(transport) != 0;
            break;
        case CMD_FLASH_SIZE:
            ok = KV_Hid_getFlashSize(transport) != 0;
            break;
        case CMD_FINISH:
            ok = KV_Hid_finish(transport);
            break;
        default:
            ok = false;
        }
        if (!ok) {
            return -1;
        }
    }
    return threadSeconds() - begin;
}

void BM_UpdateAgainstBareReports(benchmark::State &state) {
    Log_setSink(nullptr, 0);
    const std::string path = writeBenchPackage(7 * kMiB, "torvane_update_bench_7m.dkv");
    std::shared_ptr<SimUnit> unit = SimUnit_create(kSimDefaultFlashSize, kSimDefaultBootVersion);
    UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
    auto channel = std::make_unique<RecordingChannel>(SimUnit_connect(unit));
    RecordingChannel *recorder = channel.get();
    UnitDevice_setPortOpener(device, std::make_shared<OneChannelOpener>(std::move(channel)));
    if (path.empty() || !KV_Machine_connect(device, kPort)) {
        state.SkipWithError("no package or no unit");
        UnitDevice_free(device);
        return;
    }
    double updateSeconds = 0;
    double loadSeconds = 0;
    double bareSeconds = 0;
    uint64_t updateReports = 0;
    uint64_t bareReports = 0;
    for (auto _ : state) {
        const double loadBegin = threadSeconds();
        PackageDatabase *loaded = PackageDatabase_load(path.c_str());
        const bool loadedOk = loaded != nullptr;
        PackageDatabase_free(loaded);
        const double load = threadSeconds() - loadBegin;
        const uint64_t before = unit->reportsMoved;
        recorder->sent.clear();
        recorder->recording = true;
        const double begin = threadSeconds();
        const bool succeeded = BenchUpdate(path, device);
        const double seconds = threadSeconds() - begin;
        recorder->recording = false;
        const uint64_t afterUpdate = unit->reportsMoved;
        const double bare = replaySeconds(device->transport, recorder->sent);
        if (!loadedOk || !succeeded || bare < 0) {
            state.SkipWithError("the update or the bare loop failed");
            break;
        }
        state.SetIterationTime(seconds);
        updateSeconds += seconds;
        loadSeconds += load;
        bareSeconds += bare;
        updateReports += afterUpdate - before;
        bareReports += unit->reportsMoved - afterUpdate;
    }
    if (updateSeconds > loadSeconds && bareSeconds > 0) {
        const double updateRate = double(updateReports) / updateSeconds;
        const double writeRate = double(updateReports) / (updateSeconds - loadSeconds);
        const double bareRate = double(bareReports) / bareSeconds;
        state.counters["reports"] = double(updateReports) / double(state.iterations());
        state.counters["bare_reports"] = double(bareReports) / double(state.iterations());
        state.counters["update_reports_per_s"] = updateRate;
        state.counters["bare_reports_per_s"] = bareRate;
        state.counters["load_ms"] = loadSeconds * 1e3 / double(state.iterations());
        state.counters["ratio_write"] = writeRate / bareRate;
        state.counters["ratio_full"] = updateRate / bareRate;
    }
    UnitDevice_free(device);
    std::remove(path.c_str());
}
BENCHMARK(BM_UpdateAgainstBareReports)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchRun_iterations(10));

// The tool's side of one update in a child process of its own; the unit serves the other end of a socket
// from a second child. Returns the tool child's peak resident size in bytes, or 0 when the update failed.
uint64_t toolPeakBytes(const std::string &packagePath, uint32_t flashSize) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
        return 0;
    }
    const pid_t server = fork();
    if (server == 0) {
        ::close(fds[0]);
        SimUnit_serveFd(SimUnit_create(flashSize, kSimDefaultBootVersion), fds[1]);
        _exit(0);
    }
    ::close(fds[1]);
    const pid_t tool = fork();
    if (tool == 0) {
        UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
        UnitDevice_setPortOpener(device, std::make_shared<OneChannelOpener>(FdReportChannel_create(fds[0])));
        const bool connected = KV_Machine_connect(device, kPort);
        const bool succeeded = connected && BenchUpdate(packagePath, device);
        UnitDevice_free(device);
        _exit(succeeded ? 0 : 1);
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    const bool ok = tool > 0 && wait4(tool, &status, 0, &usage) == tool && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
    if (server > 0) {
        waitpid(server, nullptr, 0);
    }
    return ok ? uint64_t(usage.ru_maxrss) * 1024 : 0;
}

void BM_UpdatePeakMemory(benchmark::State &state) {
    Log_setSink(nullptr, 0);
    const uint32_t packageMiB = uint32_t(state.range(0));
    const std::string path = writeBenchPackage(
        packageMiB * kMiB, ("torvane_update_bench_" + std::to_string(packageMiB) + "m.dkv").c_str());
    const uint64_t packageBytes = path.empty() ? 0 : std::filesystem::file_size(path);
    uint64_t peak = 0;
    for (auto _ : state) {
        peak = toolPeakBytes(path, (packageMiB + 8) * kMiB);
        if (peak == 0) {
            state.SkipWithError("the update failed");
            break;
        }
    }
    state.counters["package_MiB"] = double(packageBytes) / kMiB;
    state.counters["peak_MiB"] = double(peak) / kMiB;
    state.counters["limit_MiB"] = 2.2 * double(packageBytes) / kMiB + 40;
    std::remove(path.c_str());
}
BENCHMARK(BM_UpdatePeakMemory)
    ->Apply([](benchmark::internal::Benchmark *b) {
        BenchRun_args(b, {16, 64});
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
