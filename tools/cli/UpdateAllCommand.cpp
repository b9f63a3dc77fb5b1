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

#include "common_k27/KV_Usb.h"
#include "package/PackageDatabase.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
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
    bool reported = false;  // watch: its result row is printed and its live line gone
    double seconds = 0;
    bool evented = false;    // JSON: a progress event of this unit was written
    uint32_t eventTick = 0;  // JSON: when
};

struct Bench {
    std::mutex lock;
    std::condition_variable changed;
    std::map<size_t, UnitLine> lines;  // by the order the units joined the bench
    CliProgressStyle style = CLI_PROGRESS_NONE;
    int columns = 80;
    int tableColumns = 0;           // width of standard output when it is a terminal; 0: no limit
    size_t drawn = 0;               // live lines on screen
    int wake = -1;                  // watch: written to when a unit's job ends or a signal stops the jobs
    CliProgress *events = nullptr;  // JSON: where the units' events go (not owned)
};

// Width of standard output when it is a terminal (the result rows are fitted to it); 0 otherwise.
int tableColumnsOfStdout() {
    return isatty(STDOUT_FILENO) ? CliProgress_columns(STDOUT_FILENO) : 0;
}

// The result row of a unit that has ended: one line, or in a narrow terminal two and more.
std::string resultRowText(const UnitLine &line, size_t unitWidth, int columns) {
    std::string text;
    for (const std::string &row : CliUpdateAll_resultRow(CliFacts_portLine(line.port), unitWidth, line.seconds,
                                                         ShownText_escaped(line.result), columns)) {
        text += row + "\n";
    }
    return text;
}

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

// Live style: every unit's line redrawn in place (a reported unit's line is gone).
void redrawLocked(Bench *bench) {
    if (bench->style != CLI_PROGRESS_LIVE) {
        return;
    }
    std::string screen;
    if (bench->drawn != 0) {
        screen += "\x1b[" + std::to_string(bench->drawn) + "A\r\x1b[J";
    }
    size_t drawn = 0;
    for (const auto &[id, line] : bench->lines) {
        if (line.reported) {
            continue;
        }
        const std::string text = ShownText_escaped(line.finished ? line.result : line.step);
        const uint32_t value = line.finished && line.succeeded ? 10000 : line.value;
        screen += CliUpdateAll_liveLine(bench->columns, ShownText_escaped(line.port.node), text, value, line.done,
                                        line.total, line.elapsedMs) +
                  "\n";
        ++drawn;
    }
    bench->drawn = drawn;
    fputs(screen.c_str(), stderr);
    fflush(stderr);
}

// Watch: a unit's result row on standard output as soon as its job ends, the live lines drawn again below it.
void reportLocked(Bench *bench, UnitLine *line) {
    if (bench->style == CLI_PROGRESS_LIVE && bench->drawn != 0) {
        fprintf(stderr, "\x1b[%zuA\r\x1b[J", bench->drawn);
        fflush(stderr);
        bench->drawn = 0;
    }
    line->reported = true;
    fputs(resultRowText(*line, 0, bench->tableColumns).c_str(), stdout);
    fflush(stdout);
    redrawLocked(bench);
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
        UnitLine &line = bench_->lines.at(index_);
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
    UnitLine &line = worker->bench->lines.at(worker->index);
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
                bool verify, std::shared_ptr<ReportRecorder> recorder, JobRecorder *history,
                const JobPackage *package) {
    const auto started = std::chrono::steady_clock::now();
    WorkerContext worker{bench, index};
    std::string path;
    JobUnit unit;
    {
        std::lock_guard<std::mutex> hold(bench->lock);
        const UnitPort &port = bench->lines.at(index).port;
        path = port.path;
        unit = JobUnit{port.serial, port.portPath, port.node};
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
        JobRecordRun run;
        if (history != nullptr) {
            JobRecord_begin(history, kJobUpdate, unit, device, package, &provinces, &run);
        }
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
        // The update's own outcome goes into the history; the read-back's is kept beside it.
        const bool updated = succeeded;
        std::string verdict;
        if (succeeded && verify && CliInterrupt_stopSignal() == 0) {
            PackageDatabase *database = PackageDatabase_load(packagePath.c_str());
            VerifyReport report;
            succeeded = UpdateVerify_run(device, database, provinces, &report);
            PackageDatabase_free(database);
            verdict = !report.refusal.empty() ? "" : succeeded ? "same" : "different";
            size_t differing = 0;
            for (const VerifyArea &area : report.areas) {
                differing += UpdateVerify_isSame(area) ? 0 : 1;
            }
            result += !report.refusal.empty() ? ", verify: " + report.refusal
                      : succeeded             ? ", verified"
                                              : ", verify: " + std::to_string(differing) + " areas not the same";
        }
        if (history != nullptr) {
            const char *recorded = updated                            ? kHistorySucceeded
                                   : outcome.result == UPDATE_STOPPED ? kHistoryStopped
                                                                      : kHistoryFailed;
            JobRecord_end(history, &run, device, recorded, outcome.unitCode, result, verdict.c_str());
        }
    }
    UnitDevice_free(device);
    std::lock_guard<std::mutex> hold(bench->lock);
    UnitLine &line = bench->lines.at(index);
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
    if (bench->wake >= 0) {
        reportLocked(bench, &line);
        const char ended = 'e';
        (void)!::write(bench->wake, &ended, 1);
    }
    bench->changed.notify_all();
}

bool allFinished(const Bench &bench) {
    for (const auto &[id, line] : bench.lines) {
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
        bench.lines.emplace(bench.lines.size(), line);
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
    bench.tableColumns = tableColumnsOfStdout();
    bench.events = context.progress;

    // Ctrl-C in the middle of the writes warns first; a stop ends every job at its next report.
    const bool guarded = CliInterrupt_install([&bench](const std::string &line) {
        std::lock_guard<std::mutex> hold(bench.lock);
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
        bench.drawn = 0;  // the live lines start again below the words
    });
    // The package's facts are read once for every unit's row.
    const JobPackage package = context.recorder != nullptr ? JobRecord_package(packagePath) : JobPackage();
    std::vector<std::thread> workers;
    for (size_t i = 0; i < bench.lines.size(); ++i) {
        workers.emplace_back(updateUnit, &bench, i, packagePath, provinces, verify, context.trace, context.recorder,
                             &package);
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

    size_t width = 4;
    for (const auto &[id, line] : bench.lines) {
        width = std::max(width, CliFacts_portLine(line.port).size());
    }
    FILE *out = CliJobEvents_resultStream(context);
    std::string table = CliUpdateAll_tableHead(width, bench.tableColumns) + "\n";
    bool every = disk.missing == 0;
    for (const auto &[id, line] : bench.lines) {
        table += resultRowText(line, width, bench.tableColumns);
        every = every && line.succeeded;
    }
    fputs(table.c_str(), out);
    fflush(out);
    if (const int stop = CliInterrupt_stopSignal(); stop != 0) {
        size_t incomplete = 0;
        for (const auto &[id, line] : bench.lines) {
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

namespace {

// What the station has seen of one unit, by its device path text.
struct Station {
    std::map<std::string, size_t> present;  // units being updated or updated and still plugged in -> their line
    std::map<size_t, std::thread> workers;  // jobs not yet joined, by line
    std::vector<std::string> unplugged;     // removals the monitor reported since the last look
    size_t updated = 0;
    size_t failed = 0;
};

// Starts a job for every unit present now that the station has not met since it was plugged in.
void startNewUnits(Bench *bench, Station *station, const std::string &packagePath, const ProvinceChoice &provinces,
                   bool verify, const std::shared_ptr<ReportRecorder> &recorder, JobRecorder *history,
                   const JobPackage *facts) {
    std::vector<UnitPort> ports;
    UsbDiscovery_listPorts(&ports);
    for (const UnitPort &port : ports) {
        if (!KV_Usb_isUnitPath(port.path.c_str()) || station->present.count(port.path) != 0) {
            continue;
        }
        size_t id = 0;
        {
            std::lock_guard<std::mutex> hold(bench->lock);
            id = bench->lines.empty() ? 0 : bench->lines.rbegin()->first + 1;
            UnitLine line;
            line.port = port;
            bench->lines.emplace(id, line);
            redrawLocked(bench);
        }
        station->present[port.path] = id;
        station->workers.emplace(
            id, std::thread(updateUnit, bench, id, packagePath, provinces, verify, recorder, history, facts));
    }
}

// Joins the jobs that have ended, counts them, and forgets the units unplugged since: plugged in again, they are
// new units. A unit unplugged while its job runs is forgotten once the job has ended.
void settle(Bench *bench, Station *station) {
    for (auto worker = station->workers.begin(); worker != station->workers.end();) {
        bool finished = false;
        bool succeeded = false;
        {
            std::lock_guard<std::mutex> hold(bench->lock);
            const UnitLine &line = bench->lines.at(worker->first);
            finished = line.finished;
            succeeded = line.succeeded;
        }
        if (!finished) {
            ++worker;
            continue;
        }
        if (worker->second.joinable()) {
            worker->second.join();
        }
        ++(succeeded ? station->updated : station->failed);
        worker = station->workers.erase(worker);
    }
    std::vector<std::string> stillRunning;
    for (const std::string &path : station->unplugged) {
        const auto known = station->present.find(path);
        if (known == station->present.end()) {
            continue;
        }
        if (station->workers.count(known->second) != 0) {
            stillRunning.push_back(path);
            continue;
        }
        std::lock_guard<std::mutex> hold(bench->lock);
        bench->lines.erase(known->second);
        station->present.erase(known);
    }
    station->unplugged = stillRunning;
}

}  // namespace

int CliUpdateAll_watch(const CliContext &context, const std::string &packagePath, const ProvinceChoice &provinces,
                       bool verify, const MonitorSources &sources) {
    // A package that is none would fail every unit plugged in; it is refused before the first one.
    PackageDatabase *package = PackageDatabase_load(packagePath.c_str());
    if (package == nullptr) {
        fprintf(stderr, "torvane-cli: %s is not a database package\n", ShownText_escaped(packagePath).c_str());
        return kCliExitFailed;
    }
    PackageDatabase_free(package);
    // The package's facts are read once for every unit's row.
    const JobPackage facts = context.recorder != nullptr ? JobRecord_package(packagePath) : JobPackage();
    Station station;
    std::unique_ptr<DeviceMonitor> monitor;
    const bool complete = KV_Usb_registerNotifications(
        [&station](const DeviceEvent &event) {
            if (event.kind == DEVICE_REMOVE_COMPLETE && event.deviceClass == NOTIFY_CLASS_HID) {
                station.unplugged.push_back(event.path);
            }
        },
        &monitor, sources);
    if (monitor == nullptr) {
        fprintf(stderr, "torvane-cli: cannot watch for units being plugged in\n");
        return kCliExitFailed;
    }
    if (!complete) {
        fprintf(stderr, "torvane-cli: warning: some device changes cannot be watched (see the log)\n");
    }
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        fprintf(stderr, "torvane-cli: cannot watch for units being plugged in\n");
        return kCliExitFailed;
    }
    CliContext logContext = context;
    logContext.progress = nullptr;
    CliUnit log;
    CliUnit_startLog(logContext, &log);
    Bench bench;
    bench.style = context.progress != nullptr ? context.progress->style : CLI_PROGRESS_NONE;
    bench.columns = context.progress != nullptr ? context.progress->columns : 80;
    bench.tableColumns = tableColumnsOfStdout();
    bench.events = context.progress;
    bench.wake = wake[1];
    // Ctrl-C between writes ends the station; in the middle of a write it warns first, as update --all does.
    const bool guarded = CliInterrupt_install(
        [&bench](const std::string &line) {
            std::lock_guard<std::mutex> hold(bench.lock);
            if (bench.style == CLI_PROGRESS_LIVE && bench.drawn != 0) {
                fprintf(stderr, "\x1b[%zuA\r\x1b[J", bench.drawn);
            }
            fprintf(stderr, "%s\n", line.c_str());
            fflush(stderr);
            bench.drawn = 0;
            redrawLocked(&bench);
            const char stop = 's';
            (void)!::write(bench.wake, &stop, 1);
        },
        true);
    fprintf(stderr, "torvane-cli: waiting for units; each one plugged in is updated once (Ctrl-C ends)\n");
    fflush(stderr);
    while (CliInterrupt_stopSignal() == 0) {
        settle(&bench, &station);
        startNewUnits(&bench, &station, packagePath, provinces, verify, context.trace, context.recorder, &facts);
        pollfd ready[2] = {{monitor->fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
        const bool running = !station.workers.empty() && bench.style == CLI_PROGRESS_LIVE;
        if (::poll(ready, 2, running ? int(kRedrawInterval.count()) : -1) < 0 && errno != EINTR) {
            break;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            monitor->dispatch();
        }
        char drained[64];
        while (::read(wake[0], drained, sizeof drained) > 0) {
        }
        std::lock_guard<std::mutex> hold(bench.lock);
        redrawLocked(&bench);
    }
    // Stopped: every job ends at its next report.
    for (auto &[id, worker] : station.workers) {
        worker.join();
    }
    settle(&bench, &station);
    if (guarded) {
        CliInterrupt_uninstall();
    }
    CliUnit_close(&log);
    ::close(wake[0]);
    ::close(wake[1]);

    size_t incomplete = 0;
    for (const auto &[id, line] : bench.lines) {
        if (line.incomplete) {
            fprintf(stderr, "torvane-cli: %s: incomplete, it must be updated again\n",
                    ShownText_escaped(line.port.node).c_str());
            ++incomplete;
        }
    }
    const int stop = CliInterrupt_stopSignal();
    fprintf(stderr, "torvane-cli: stopped by %s; %zu %s updated, %zu failed, %zu incomplete\n",
            stop != 0 ? CliInterrupt_signalName(stop).c_str() : "an error", station.updated,
            station.updated == 1 ? "unit" : "units", station.failed, incomplete);
    if (incomplete != 0) {
        return 128 + stop;
    }
    return station.failed == 0 && stop != 0 ? kCliExitSucceeded : kCliExitFailed;
}

std::string CliUpdateAll_liveLine(int columns, const std::string &name, const std::string &text, uint32_t value,
                                  uint64_t done, uint64_t total, uint32_t elapsedMs) {
    // The bar and its percentage come first; the name gives up its start (the folders of an image, "/dev/")
    // before the line loses them, and the step's text takes what is left.
    const int nameRoom = std::max(columns - 1 - kCliBenchProgressCells, kCliBenchNameCells);
    std::string shown = name;
    if (int(shown.size()) > nameRoom) {
        size_t from = shown.size() - size_t(nameRoom - 1);
        while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) {
            ++from;  // not in the middle of a character
        }
        shown = "…" + shown.substr(from);
    }
    shown += "  ";
    const int nameCells = int(shown.size()) - (shown.rfind("…", 0) == 0 ? 2 : 0);
    return "\r\x1b[K" + shown + CliProgress_line(columns - nameCells, text, value, done, total, elapsedMs);
}

namespace {

// Cells the time takes in a row with the two spaces on either side: "  ", "%6.1f s", "  ".
constexpr size_t kTimeCells = 12;

// True when the rows do not fit the terminal beside a unit column of unitWidth: each unit goes on a line of its own.
bool narrowTable(size_t unitWidth, int columns) {
    return columns > 0 && unitWidth + kTimeCells + kCliBenchResultCells > size_t(columns) - 1;
}

}  // namespace

std::string CliUpdateAll_tableHead(size_t unitWidth, int columns) {
    if (narrowTable(unitWidth, columns)) {
        return "Unit\n      Time  Result";
    }
    std::string head = "Unit";
    head.resize(std::max(unitWidth, head.size()), ' ');
    return head + "      Time  Result";
}

std::vector<std::string> CliUpdateAll_resultRow(const std::string &unit, size_t unitWidth, double seconds,
                                                const std::string &result, int columns) {
    char time[32];
    snprintf(time, sizeof time, "%6.1f s", seconds);
    std::vector<std::string> rows;
    std::string prefix;
    if (narrowTable(std::max(unitWidth, unit.size()), columns)) {
        rows.push_back(unit);
        prefix = std::string("  ") + time + "  ";
    } else {
        prefix = unit + std::string(unitWidth > unit.size() ? unitWidth - unit.size() : 0, ' ') + "  " + time + "  ";
    }
    // The result is broken at a space where the terminal would cut it, its lines under the result column.
    const size_t indent = prefix.size();
    std::string rest = result;
    for (;;) {
        const size_t room = columns > 0 && size_t(columns) - 1 > indent ? size_t(columns) - 1 - indent : 0;
        size_t cut = room != 0 && rest.size() > room ? rest.rfind(' ', room) : std::string::npos;
        if (cut == 0) {
            cut = std::string::npos;
        }
        if (cut == std::string::npos) {
            rows.push_back(prefix + rest);
            return rows;
        }
        rows.push_back(prefix + rest.substr(0, cut));
        rest = rest.substr(cut + 1);
        prefix.assign(indent, ' ');
    }
}
