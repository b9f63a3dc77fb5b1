// A whole update job: a package that fills most of an 8 MiB unit, written into the simulated unit with no
// latency, against a bare loop that replays the same commands through the transport alone, moving as many
// reports through the same unit. Goal: the update moves reports at no less than 0.8 of the bare loop's
// rate; both are measured in CPU time of the calling thread. The bare loop starts with the data in
// memory, so "ratio_write" compares it with the update's device phase (the job's time less a load of the
// same package, timed on its own just before), and "ratio_full" with the whole job, package load included.
// Also the peak memory of the tool's side of an update of a 16 and a 64 MiB package, with the simulated
// unit in a process of its own behind a socket as a hidraw node would be: goal at most 2.2 x the package
// size + 40 MiB (counters "peak_MiB" and "limit_MiB").
#include "app/UpdateJob.h"
#include "base/Log.h"
#include "bench/BenchPackage.h"
#include "bench/BenchSupport.h"
#include "common_k27/HidTransport.h"
#include "common_k27/KV_Machine.h"
#include "package/Bytes.h"
#include "package/PackageDatabase.h"
#include "package/Scramble.h"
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

// The bare loop: the same commands the update sent, replayed straight through the transport with the
// same addresses, lengths, checksums and data (taken from the flash the update left, its scrambled areas
// scrambled again as they were sent, since the unit holds them decoded), so exactly as many reports move
// and the unit checks the same things. Seconds of CPU time, or -1 when a command failed.
double replaySeconds(HidTransport *transport, const SimUnit *unit, size_t firstCommand) {
    const std::vector<CommandBlock> commands(unit->commands.begin() + long(firstCommand), unit->commands.end());
    std::vector<uint8_t> flash(unit->flash.begin(), unit->flash.end());
    for (const CommandBlock &c : commands) {
        if (c.code == CMD_WRITE && c.param3 != 0) {
            ScrambleState scramble;
            Scramble_reset(&scramble);
            Scramble_encode(&scramble, c.param3, flash.data() + size_t(c.param1) * 256);
        }
    }
    std::vector<uint8_t> readBuffer(flash.size());
    const double begin = threadSeconds();
    for (const CommandBlock &c : commands) {
        bool ok = true;
        switch (c.code) {
        case CMD_WRITE:
            ok = KV_Hid_write(transport, c.param1 * 256, flash.data() + c.param1 * 256, c.param2 * 256, c.param3,
                              c.mode, c.param4) == HID_OK;
            break;
        case CMD_READ:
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
    UnitDevice_setPortOpener(device, std::make_shared<OneChannelOpener>(SimUnit_connect(unit)));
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
        QuietHost host(path);
        const size_t firstCommand = unit->commands.size();
        const uint64_t before = unit->reportsMoved;
        const double begin = threadSeconds();
        RunUpdateJob(&host, device, nullptr);
        const double seconds = threadSeconds() - begin;
        const uint64_t afterUpdate = unit->reportsMoved;
        const double bare = replaySeconds(device->transport, unit.get(), firstCommand);
        if (!loadedOk || !host.succeeded || bare < 0) {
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
BENCHMARK(BM_UpdateAgainstBareReports)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
        QuietHost host(packagePath);
        const bool connected = KV_Machine_connect(device, kPort);
        if (connected) {
            RunUpdateJob(&host, device, nullptr);
        }
        UnitDevice_free(device);
        _exit(connected && host.succeeded ? 0 : 1);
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
BENCHMARK(BM_UpdatePeakMemory)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
