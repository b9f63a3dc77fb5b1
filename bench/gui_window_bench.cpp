// The window during an update over the paced wire (one report per 1 ms frame each way, as wire_bench paces
// the simulated unit behind a socket), a 1 MiB package that keeps the job going for more than 10 s: the
// longest time the GUI thread went without turning its event loop (goal: no stall over 16 ms, one frame of
// the screen) and how often the progress bar painted (goal: at most 60 times a second). Beside the longest
// stall: the CPU time the thread used in it and the most any one turn took (the window's own work), and the
// stalls over 16 ms in which the thread waited for something (a lock, a blocking call): a stall with neither
// is the machine's, a thread that waited for a processor. And start-up to a shown window with a connected
// virtual unit against an empty Qt window shown in the same run (goal: under 300 ms; the counter "ratio" is
// window / empty window).
#include "app/TextProgressCtrl.h"
#include "app/TorvaneDlg.h"
#include "bench/BenchPackage.h"
#include "bench/BenchRun.h"
#include "platform/FdReportChannel.h"
#include "sim/SimUnit.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/VirtualWindowServices.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kMiB = 1024 * 1024;
// One frame of a 60 Hz screen: a stall longer than this shows.
constexpr double kFrameMs = 16.0;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens every unit path onto one simulated unit served over the paced wire: a socket to a thread of its own
// that moves one report per frame each way, as SimUnit_servePaced paces it for wire_bench. Each connection is
// served until the window closes its end; the threads are joined when the opener goes.
class PacedOpener final : public HidPortOpener {
public:
    explicit PacedOpener(uint32_t flashSize) : unit_(SimUnit_create(flashSize, kSimDefaultBootVersion)) {}
    ~PacedOpener() override {
        for (std::thread &server : servers_) {
            server.join();
        }
    }
    std::unique_ptr<ReportChannel> open(const char *) override {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            return nullptr;
        }
        // As in wire_bench: the smallest send buffer keeps the tool's lead over the unit to a few reports.
        const int smallest = 1;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
        std::lock_guard<std::mutex> hold(lock_);
        servers_.emplace_back([unit = unit_, fd = fds[1]] {
            SimUnit_servePaced(unit, fd, BenchRun_frameMicros(kSimFrameMicros), nullptr);
        });
        return FdReportChannel_create(fds[0]);
    }

private:
    std::shared_ptr<SimUnit> unit_;
    std::mutex lock_;
    std::vector<std::thread> servers_;
};

// The turns of the GUI thread's event loop, timed from one to the next: the longest gap (with the CPU time the
// thread used in it), the most CPU time one turn took, and the gaps over one screen frame, all of them and those
// in which the thread waited for something (a voluntary context switch: a lock, a blocking call).
struct TurnWatch {
    Clock::time_point last = Clock::now();
    double lastCpuMs = threadCpuMs();
    long lastWaits = threadWaits();
    double longestMs = 0;
    double longestCpuMs = 0;
    double mostCpuMs = 0;
    uint64_t overFrame = 0;
    uint64_t blockedOverFrame = 0;

    static double threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
    }
    static long threadWaits() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    }
    void turn() {
        const Clock::time_point now = Clock::now();
        const double cpuMs = threadCpuMs();
        const long waits = threadWaits();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        const double cpu = cpuMs - lastCpuMs;
        if (gap > longestMs) {
            longestMs = gap;
            longestCpuMs = cpu;
        }
        mostCpuMs = std::max(mostCpuMs, cpu);
        overFrame += gap > kFrameMs ? 1 : 0;
        blockedOverFrame += gap > kFrameMs && waits != lastWaits ? 1 : 0;
        last = now;
        lastCpuMs = cpuMs;
        lastWaits = waits;
    }
};

// A private folder with a virtual unit's image and an empty mount table.
struct VirtualUnitFolder {
    QTemporaryDir dir;
    std::string image = dir.filePath(QStringLiteral("unit.img")).toStdString();
    std::string mounts = dir.filePath(QStringLiteral("mounts")).toStdString();
    std::string temp = dir.path().toStdString() + "/";

    VirtualUnitFolder() { std::ofstream(mounts).close(); }
    // A blank 8 MiB unit plugged in.
    void plugBlank() const {
        const std::vector<char> erased(8 * kMiB, char(0xFF));
        std::ofstream(image, std::ios::binary).write(erased.data(), std::streamsize(erased.size()));
    }
};

void BM_UpdateKeepsTheWindowResponsive(benchmark::State &state) {
    VirtualUnitFolder folder;
    const std::string package = writeBenchPackage(kMiB, "torvane_gui_bench_1m.dkv");
    if (package.empty()) {
        state.SkipWithError("package not written");
        return;
    }
    double longestStallMs = 0;
    double paintsPerSecond = 0;
    double paints = 0;
    double jobSeconds = 0;
    double stallsOverFrame = 0;
    double blockedOverFrame = 0;
    double longestStallCpuMs = 0;
    double longestTurnCpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The image file is what discovery and the device monitor see; the unit itself is behind the wire.
        folder.plugBlank();
        ScriptedPrompt prompt;
        prompt.paths.push_back(package);
        TorvaneDlgServices services = VirtualWindowServices(&prompt, folder.image, folder.mounts, folder.temp);
        const auto opener = std::make_shared<PacedOpener>(8 * kMiB);
        services.portOpener = opener;
        CTorvaneDlg window(std::move(services));
        if (!window.OnInitDialog()) {
            state.SkipWithError("window start-up failed");
            return;
        }
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("window not shown");
            return;
        }
        window.findChild<QPushButton *>(QStringLiteral("buttonOpen"))->click();
        const auto *bar = window.findChild<CTextProgressCtrl *>(QStringLiteral("progress"));
        const uint64_t paintsBefore = bar->paints();
        state.ResumeTiming();

        // A zero timer runs once per turn of the event loop: the gaps between its runs are the stalls. For each
        // stall the thread's own CPU time and its waits (voluntary context switches) tell whether the window
        // was busy or blocked, or only had to wait for a processor on a busy machine.
        TurnWatch watch;
        QEventLoop loop;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            watch.turn();
            if (!window.IsJobRunning()) {
                loop.quit();
            }
        });
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        turn.start(0);
        const Clock::time_point start = Clock::now();
        window.findChild<QPushButton *>(QStringLiteral("buttonUpdate"))->click();
        loop.exec();
        const bool ended = !window.IsJobRunning();
        const double seconds = millisecondsSince(start) / 1000.0;
        turn.stop();

        state.PauseTiming();
        if (!ended || prompt.messages() != std::vector<std::string>{"Update Successfully!"}) {
            state.SkipWithError("the update did not succeed");
            return;
        }
        if (watch.longestMs > longestStallMs) {
            longestStallMs = watch.longestMs;
            longestStallCpuMs = watch.longestCpuMs;
        }
        longestTurnCpuMs = std::max(longestTurnCpuMs, watch.mostCpuMs);
        stallsOverFrame += double(watch.overFrame);
        blockedOverFrame += double(watch.blockedOverFrame);
        paints = double(bar->paints() - paintsBefore);
        paintsPerSecond = std::max(paintsPerSecond, paints / seconds);
        jobSeconds = seconds;
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["longest_stall_cpu_ms"] = longestStallCpuMs;
    state.counters["longest_turn_cpu_ms"] = longestTurnCpuMs;
    state.counters["stalls_over_16ms"] = stallsOverFrame / double(state.iterations());
    state.counters["blocked_stalls_over_16ms"] = blockedOverFrame / double(state.iterations());
    state.counters["paints"] = paints;
    state.counters["paints_per_s"] = paintsPerSecond;
    state.counters["job_s"] = jobSeconds;
    std::remove(package.c_str());
}
BENCHMARK(BM_UpdateKeepsTheWindowResponsive)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(BenchRun_iterations(3));

void BM_StartUpToShownWindow(benchmark::State &state) {
    VirtualUnitFolder folder;
    folder.plugBlank();
    double windowMs = 0;
    double emptyMs = 0;
    for (auto _ : state) {
        // The empty Qt window first, then the tool's window, alternating within one iteration.
        Clock::time_point start = Clock::now();
        {
            QDialog empty;
            empty.show();
            if (!QTest::qWaitForWindowExposed(&empty)) {
                state.SkipWithError("empty window not shown");
                return;
            }
            emptyMs += millisecondsSince(start);
        }
        start = Clock::now();
        {
            ScriptedPrompt prompt;
            CTorvaneDlg window(VirtualWindowServices(&prompt, folder.image, folder.mounts, folder.temp));
            const bool started = window.OnInitDialog();
            window.show();
            const bool exposed = QTest::qWaitForWindowExposed(&window);
            windowMs += millisecondsSince(start);
            if (!started || !exposed || !window.IsConnected()) {
                state.SkipWithError("the virtual unit was not connected");
                return;
            }
        }
    }
    const double iterations = double(state.iterations());
    state.counters["window_ms"] = windowMs / iterations;
    state.counters["empty_ms"] = emptyMs / iterations;
    state.counters["ratio"] = windowMs / emptyMs;
}
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(BenchRun_iterations(10));

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    return BenchRun_main(argc, argv);
}
