// The window during a 7 MiB update into the virtual unit: the longest time the GUI thread went without
// turning its event loop (goal: at most 50 ms) and how often the progress bar painted (goal: at most 60 times
// a second). And start-up to a shown window with a connected virtual unit against an empty Qt window shown
// in the same run (goal: under 300 ms; the counter "ratio" is window / empty window).
#include "app/TextProgressCtrl.h"
#include "app/TorvaneDlg.h"
#include "bench/BenchPackage.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/VirtualWindowServices.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kMiB = 1024 * 1024;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
    const std::string package = writeBenchPackage(7 * kMiB, "torvane_gui_bench_7m.dkv");
    if (package.empty()) {
        state.SkipWithError("package not written");
        return;
    }
    double longestStallMs = 0;
    double paintsPerSecond = 0;
    double paints = 0;
    double jobSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folder.plugBlank();
        ScriptedPrompt prompt;
        prompt.paths.push_back(package);
        CTorvaneDlg window(VirtualWindowServices(&prompt, folder.image, folder.mounts, folder.temp));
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

        // A zero timer runs once per turn of the event loop: the gaps between its runs are the stalls.
        Clock::time_point lastTurn = Clock::now();
        double stall = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            stall = std::max(stall, std::chrono::duration<double, std::milli>(now - lastTurn).count());
            lastTurn = now;
        });
        turn.start(0);
        const Clock::time_point start = Clock::now();
        window.findChild<QPushButton *>(QStringLiteral("buttonUpdate"))->click();
        const bool ended = QTest::qWaitFor([&] { return !window.IsJobRunning(); }, 600000);
        const double seconds = millisecondsSince(start) / 1000.0;
        turn.stop();

        state.PauseTiming();
        if (!ended || prompt.messages() != std::vector<std::string>{"Update Successfully!"}) {
            state.SkipWithError("the update did not succeed");
            return;
        }
        longestStallMs = std::max(longestStallMs, stall);
        paints = double(bar->paints() - paintsBefore);
        paintsPerSecond = std::max(paintsPerSecond, paints / seconds);
        jobSeconds = seconds;
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["paints"] = paints;
    state.counters["paints_per_s"] = paintsPerSecond;
    state.counters["job_s"] = jobSeconds;
    std::remove(package.c_str());
}
BENCHMARK(BM_UpdateKeepsTheWindowResponsive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
