// The update against the wire. A real unit moves one 64-byte report per 1 ms USB frame in each direction,
// so no update can take less than one frame per report moved. Here the simulated unit is paced that way
// (SimUnit_servePaced) behind a socket, and the tool reaches it through its own fd report channel, whose
// poll waits are real, as on a hidraw node. One update (connect, then the whole update job) of a package
// of about 1 MiB and 8 MiB; counters: "min_s" = reports moved x 1 ms, "measured_s", "ratio" = min_s over
// measured_s (goal >= 0.97), and "added_ms_per_command" = what the tool adds to each command on top of
// its frames. The whole ratio also counts the frames the unit began late (an idle machine wakes sleeping
// threads late), so the tool's own share is beside it: "idle_on_time_frames", the frames the wire sat idle
// while the unit was on time, and "tool_ratio" = reports moved / (reports moved + those frames), the ratio
// without the unit's late frames (goal >= 0.99 on an idle and on a busy machine).
#include "base/Log.h"
#include "bench/BenchPackage.h"
#include "bench/BenchRun.h"
#include "bench/BenchSupport.h"
#include "common_k27/KV_Machine.h"
#include "job/UpdateJob.h"
#include "platform/FdReportChannel.h"
#include "sim/SimUnit.h"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kMiB = 1024 * 1024;
// One frame of the wire (shortened in short mode).
const uint32_t kFrameMicros = BenchRun_frameMicros(kSimFrameMicros);

void BM_UpdateOverPacedWire(benchmark::State &state) {
    Log_setSink(nullptr, 0);
    const uint32_t dataMiB = uint32_t(state.range(0));
    const std::string path = writeBenchPackage(dataMiB * kMiB,
                                               ("torvane_wire_bench_" + std::to_string(dataMiB) + "m.dkv").c_str());
    if (path.empty()) {
        state.SkipWithError("no package");
        return;
    }
    for (auto _ : state) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            state.SkipWithError("no socket pair");
            break;
        }
        // A hidraw write returns once its report went out in a frame; a socket takes reports ahead of the
        // unit. Its smallest send buffer keeps that lead to a few reports.
        const int smallest = 1;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
        std::shared_ptr<SimUnit> unit = SimUnit_create((dataMiB + 8) * kMiB, kSimDefaultBootVersion);
        SimWireStats wire{};
        // The unit's frames come from hardware that is never late: its thread asks for a real-time priority,
        // so that on a busy machine what is lost is the tool's own waiting (counter "unit_rt" says whether
        // the system granted it; "unit_late_frames" counts the frames the unit began late all the same).
        std::atomic<bool> realTime{false};
        std::thread server([&unit, &wire, &realTime, fd = fds[1]] {
            const sched_param priority{sched_get_priority_min(SCHED_FIFO)};
            realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
            SimUnit_servePaced(unit, fd, kFrameMicros, &wire);
        });
        UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
        UnitDevice_setPortOpener(device, std::make_shared<OneChannelOpener>(FdReportChannel_create(fds[0])));
        bool succeeded = false;
        const auto begin = std::chrono::steady_clock::now();
        if (KV_Machine_connect(device, "wire")) {
            succeeded = BenchUpdate(path, device);
        }
        const std::chrono::duration<double> measured = std::chrono::steady_clock::now() - begin;
        UnitDevice_free(device);  // closes the host's end: the unit stops serving
        server.join();
        if (!succeeded) {
            state.SkipWithError("the update failed");
            break;
        }
        state.SetIterationTime(measured.count());
        const double minimum = double(unit->reportsMoved) * kFrameMicros * 1e-6;
        const double commands = double(unit->commands.size());
        state.counters["reports"] = double(unit->reportsMoved);
        state.counters["commands"] = commands;
        state.counters["min_s"] = minimum;
        state.counters["measured_s"] = measured.count();
        state.counters["ratio"] = minimum / measured.count();
        state.counters["added_ms_per_command"] = (measured.count() - minimum) * 1e3 / commands;
        state.counters["frames"] = double(wire.frames);
        state.counters["idle_frames"] = double(wire.frames) - double(wire.hostToUnit) - double(wire.unitToHost);
        state.counters["unit_late_frames"] = double(wire.late);
        // The tool's own share, whatever the machine's sleep costs the unit: the frames the wire sat idle while
        // the unit was on time, and the reports moved against the frames they and those idle frames took.
        const double moved = double(wire.hostToUnit + wire.unitToHost);
        state.counters["idle_on_time_frames"] = double(wire.idleOnTime);
        state.counters["tool_ratio"] = moved / (moved + double(wire.idleOnTime));
        state.counters["unit_rt"] = realTime ? 1 : 0;
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_UpdateOverPacedWire)
    ->Apply([](benchmark::internal::Benchmark *b) {
        BenchRun_args(b, {1, 8});
    })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    return BenchRun_main(argc, argv);
}
