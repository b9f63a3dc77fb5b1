#include "tools/cli/CliUpdateAll.h"

#include "base/GbkText.h"
#include "common_k27/ShownText.h"
#include "job/ProgressText.h"
#include "job/UpdateJob.h"
#include "online/ClientTable.h"
#include "platform/HidrawPort.h"
#include "platform/TempFolder.h"
#include "platform/TraceFile.h"
#include "platform/UsbDiscovery.h"
#include "sim/SimUnit.h"
#include "tools/cli/CliDiskUnit.h"
#include "tools/cli/CliFacts.h"
#include "tools/cli/CliInterrupt.h"
#include "tools/cli/CliJobEvents.h"
#include "tools/cli/CliSelect.h"
#include "tools/cli/CliUnit.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How often the live lines are redrawn.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// What one unit's worker reports; guarded by the bench's lock.
struct UnitLine {
    UnitPort port;
    std::string step;    // the job's step or the device's progress text, UTF-8
    uint32_t value = 0;  // 0..10000
    uint64_t done = 0;
    uint64_t total = 0;
    uint32_t elapsedMs = 0;
    std::string printedStep;  // lines: the step last printed
    std::string result;       // the final text
    bool succeeded = false;
    bool incomplete = false;  // a signal stopped its job in the middle of the write
    bool finished = false;
    double seconds = 0;
    bool evented = false;    // JSON: a progress event of this unit was written
    uint32_t eventTick = 0;  // JSON: when
};

struct Bench {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<UnitLine> lines;
    CliProgressStyle style = CLI_PROGRESS_NONE;
    int columns = 80;
    size_t drawn = 0;               // live lines on screen
    CliProgress *events = nullptr;  // JSON: where the units' events go (not owned)
};

// JSON: one event of a unit, named by its node. Call with the lock held.
void unitEventLocked(Bench *bench, const UnitLine &line, nlohmann::ordered_json event) {
    if (bench->style == CLI_PROGRESS_JSON && bench->events != nullptr) {
        nlohmann::ordered_json named{{"event", event["event"]}, {"unit", ShownText_escaped(line.port.node)}};
        for (const auto &[key, value] : event.items()) {
            named[key] = value;
        }
        CliProgress_event(bench->events, named);
    }
}

// Lines style: a unit's step is printed once, when it changes. Call with the lock held.
void printStepLocked(Bench *bench, UnitLine *line) {
    if (bench->style != CLI_PROGRESS_LINES || line->step.empty() || line->step == line->printedStep) {
        return;
    }
    line->printedStep = line->step;
    fprintf(stderr, "%s: %s\n", ShownText_escaped(line->port.node).c_str(), ShownText_escaped(line->step).c_str());
    fflush(stderr);
}

// Live style: every unit's line redrawn in place.
void redrawLocked(Bench *bench) {
    if (bench->style != CLI_PROGRESS_LIVE) {
        return;
    }
    std::string screen;
    if (bench->drawn != 0) {
        screen += "\x1b[" + std::to_string(bench->drawn) + "A";
    }
    for (const UnitLine &line : bench->lines) {
        const std::string name = ShownText_escaped(line.port.node) + "  ";
        const std::string text = ShownText_escaped(line.finished ? line.result : line.step);
        const int room = bench->columns - int(name.size());
        const uint32_t value = line.finished && line.succeeded ? 10000 : line.value;
        screen += "\r\x1b[K" + name +
                  (room > 20 ? CliProgress_line(room, text, value, line.done, line.total, line.elapsedMs)
                             : std::string()) +
                  "\n";
    }
    bench->drawn = bench->lines.size();
    fputs(screen.c_str(), stderr);
    fflush(stderr);
}

// What one unit's update job shows: its step on the unit's line.
class BenchEvents final : public UpdateEvents {
public:
    BenchEvents(Bench *bench, size_t index) : bench_(bench), index_(index) {}
    void Step(const char *text) override {
        if (text[0] == '\0') {
            return;
        }
        std::lock_guard<std::mutex> hold(bench_->lock);
        UnitLine &line = bench_->lines[index_];
        line.step = ShownText_fromGbk(text);
        printStepLocked(bench_, &line);
        unitEventLocked(bench_, line, {{"event", "step"}, {"step", line.step}});
    }
    // An area of the write is a step of its own on the unit's line.
    void Area(const char *name) override { Step(name); }

private:
    Bench *bench_;
    size_t index_;
};

// The request of one unit's update job: the package and the province choice given.
UpdateRequest benchRequest(const std::string &packagePath, const ProvinceChoice &provinces) {
    UpdateRequest request;
    request.packagePath = packagePath;
    request.provinces = provinces;
    request.workFolder = Platform_tempFolder();
    return request;
}

struct WorkerContext {
    Bench *bench;
    size_t index;
};

// Device progress of one unit on its line.
void showUnitProgress(void *userValue, UnitDevice *device, uint32_t event, uint32_t value, uint32_t startTick) {
    const auto *worker = static_cast<const WorkerContext *>(userValue);
    const uint32_t now = Progress_tickCount();
    char text[512];
    ProgressText_device(text, sizeof text, device->progressMessage, value, startTick, now);
    std::lock_guard<std::mutex> hold(worker->bench->lock);
    UnitLine &line = worker->bench->lines[worker->index];
    line.value = event == PROGRESS_EVENT_BEGIN ? 0 : value;
    line.done = device->progressDone;
    line.total = device->progressTotal;
    line.elapsedMs = now - startTick;
    if (event == PROGRESS_EVENT_MESSAGE) {
        line.step = ShownText_fromGbk(text);
        printStepLocked(worker->bench, &line);
        unitEventLocked(worker->bench, line, {{"event", "step"}, {"step", line.step}});
    } else if (event == PROGRESS_EVENT_UPDATE && (!line.evented || now - line.eventTick >= kCliProgressEventMs)) {
        line.evented = true;
        line.eventTick = now;
        unitEventLocked(worker->bench, line,
                        CliProgress_progressEvent(line.step, line.value, line.done, line.total, line.elapsedMs));
    }
}

// Why a unit could not be opened, from its opener (the node in use, no access).
std::string openFailure(const UnitDevice *device) {
    const auto *opener = dynamic_cast<const HidrawPortOpener *>(device->portOpener.get());
    return opener != nullptr && !opener->lastFailure().empty() ? opener->lastFailure() : "it did not answer";
}

// The row of a unit whose job a signal stopped in the middle of the write.
constexpr char kIncompleteResult[] = "stopped while being written: incomplete, it must be updated again";

// Why a virtual unit went away under the job (its image cut, removed or replaced); "" for any other unit.
std::string unitGoneText(const ReportChannel *channel) {
    return channel != nullptr ? SimUnit_imageFaultOf(channel) : std::string();
}

// One unit from connection to its result.
void updateUnit(Bench *bench, size_t index, const std::string &packagePath, const ProvinceChoice &provinces,
                bool verify, std::shared_ptr<ReportRecorder> recorder) {
    const auto started = std::chrono::steady_clock::now();
    WorkerContext worker{bench, index};
    std::string path;
    {
        std::lock_guard<std::mutex> hold(bench->lock);
        path = bench->lines[index].port.path;
    }
    std::string result;
    bool succeeded = false;
    bool incomplete = false;
    UnitDevice *device = UnitDevice_create(&IsClientAccepted, nullptr, &showUnitProgress, &worker);
    bool found = false;
    UnitDevice_setRecorder(device, std::move(recorder));
    if (device == nullptr) {
        result = "out of memory for the unit device";
    } else if (!Platform_connectUnitAt(device, path, &found)) {
        result = found ? "refused: the unit belongs to another client brand" : "not opened: " + openFailure(device);
    } else {
        BenchEvents events(bench, index);
        CliWriteWatch watch;
        watch.watch(device);
        const UpdateOutcome outcome = RunUpdateJob(benchRequest(packagePath, provinces), device, nullptr, &events);
        watch.end();
        // A virtual unit whose image was cut, removed or replaced under the job is a unit that went away: its
        // row says so rather than the job's blame on the package.
        const std::string gone = unitGoneText(watch.channel());
        result = gone.empty() ? GbkText_shown(outcome.message.c_str()) : "unit gone: " + gone;
        succeeded = outcome.result == UPDATE_SUCCEEDED && gone.empty();
        if (watch.stopped()) {
            result = kIncompleteResult;
            incomplete = true;
        } else if (!succeeded && CliInterrupt_stopSignal() != 0) {
            result = "stopped before it was written";
        }
        if (succeeded && verify && CliInterrupt_stopSignal() == 0) {
            PackageDatabase *package = PackageDatabase_load(packagePath.c_str());
            VerifyReport report;
            succeeded = UpdateVerify_run(device, package, provinces, &report);
            PackageDatabase_free(package);
            size_t differing = 0;
            for (const VerifyArea &area : report.areas) {
                differing += UpdateVerify_isSame(area) ? 0 : 1;
            }
            result += !report.refusal.empty() ? ", verify: " + report.refusal
                      : succeeded             ? ", verified"
                                              : ", verify: " + std::to_string(differing) + " areas not the same";
        }
    }
    UnitDevice_free(device);
    std::lock_guard<std::mutex> hold(bench->lock);
    UnitLine &line = bench->lines[index];
    line.result = result;
    line.succeeded = succeeded;
    line.incomplete = incomplete;
    line.finished = true;
    line.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (bench->style == CLI_PROGRESS_LINES) {
        fprintf(stderr, "%s: %s\n", ShownText_escaped(line.port.node).c_str(), ShownText_escaped(result).c_str());
        fflush(stderr);
    }
    unitEventLocked(bench, line,
                    {{"event", "outcome"},
                     {"succeeded", succeeded},
                     {"message", ShownText_escaped(result)},
                     {"incomplete", incomplete},
                     {"seconds", line.seconds}});
    bench->changed.notify_all();
}

bool allFinished(const Bench &bench) {
    for (const UnitLine &line : bench.lines) {
        if (!line.finished) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CliUpdateAll_run(const CliContext &context, RemovableStorage *storage, std::chrono::milliseconds deadline,
                     const std::string &packagePath, const ProvinceChoice &provinces, bool verify) {
    // Units in disk mode join the bench once they are back in HID mode; those that do not come back in
    // time are named as missing, and the run fails for them after the others are updated.
    const CliDiskSwitch disk = CliDiskUnit_switchAll(storage, CliDiskUnit_hidUnits().size(), deadline);
    if (disk.missing > 0) {
        fprintf(stderr, "torvane-cli: %s\n", CliDiskUnit_notBackText(disk, deadline).c_str());
    }
    Bench bench;
    for (const UnitPort &port : disk.units) {
        UnitLine line;
        line.port = port;
        bench.lines.push_back(line);
    }
    if (bench.lines.empty()) {
        fprintf(stderr, "%s\n", kCliNoHardware);
        return kCliExitFailed;
    }
    // One log for the run; the workers' records go into it in the order they are made.
    CliContext logContext = context;
    logContext.progress = nullptr;
    CliUnit log;
    CliUnit_startLog(logContext, &log);
    bench.style = context.progress != nullptr ? context.progress->style : CLI_PROGRESS_NONE;
    bench.columns = context.progress != nullptr ? context.progress->columns : 80;
    bench.events = context.progress;

    // Ctrl-C in the middle of the writes warns first; a stop ends every job at its next report.
    const bool guarded = CliInterrupt_install([&bench](const std::string &line) {
        std::lock_guard<std::mutex> hold(bench.lock);
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
        bench.drawn = 0;  // the live lines start again below the words
    });
    std::vector<std::thread> workers;
    for (size_t i = 0; i < bench.lines.size(); ++i) {
        workers.emplace_back(updateUnit, &bench, i, packagePath, provinces, verify, context.trace);
    }
    {
        std::unique_lock<std::mutex> hold(bench.lock);
        while (!allFinished(bench)) {
            redrawLocked(&bench);
            bench.changed.wait_for(hold, kRedrawInterval);
        }
        redrawLocked(&bench);
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    if (guarded) {
        CliInterrupt_uninstall();
    }
    CliUnit_close(&log);

    std::vector<std::string> units;
    size_t width = 4;
    for (const UnitLine &line : bench.lines) {
        units.push_back(CliFacts_portLine(line.port));
        width = std::max(width, units.back().size());
    }
    FILE *out = CliJobEvents_resultStream(context);
    fprintf(out, "%-*s  %8s  %s\n", int(width), "Unit", "Time", "Result");
    bool every = disk.missing == 0;
    for (size_t i = 0; i < bench.lines.size(); ++i) {
        const UnitLine &line = bench.lines[i];
        fprintf(out, "%-*s  %6.1f s  %s\n", int(width), units[i].c_str(), line.seconds,
                ShownText_escaped(line.result).c_str());
        every = every && line.succeeded;
    }
    fflush(out);
    if (const int stop = CliInterrupt_stopSignal(); stop != 0) {
        size_t incomplete = 0;
        for (const UnitLine &line : bench.lines) {
            if (line.incomplete) {
                fprintf(stderr, "torvane-cli: %s: incomplete, it must be updated again\n", line.port.node.c_str());
                ++incomplete;
            }
        }
        fprintf(stderr, "torvane-cli: stopped by %s; %zu %s incomplete and must be updated again\n",
                CliInterrupt_signalName(stop).c_str(), incomplete, incomplete == 1 ? "unit is" : "units are");
        return 128 + stop;
    }
    if (!every) {
        fprintf(stderr, "torvane-cli: not every unit was updated\n");
    }
    return every ? kCliExitSucceeded : kCliExitFailed;
}
