#include "tools/cli/CliUnit.h"

#include "base/Log.h"
#include "base/WorkFolder.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/ShownText.h"
#include "online/ClientTable.h"
#include "platform/HidrawPort.h"
#include "platform/LogFile.h"
#include "platform/PacedUnit.h"
#include "platform/TempFolder.h"
#include "platform/TraceFile.h"
#include "platform/UsbDiscovery.h"
#include "sim/SimSerial.h"
#include "tools/cli/CliTrace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// The port name the simulated unit answers to.
constexpr char kSimPortPath[] = "sim:unit-image";

// Opens the simulated unit over the image for its one port name.
class SimImageOpener final : public HidPortOpener {
public:
    explicit SimImageOpener(std::shared_ptr<SimUnit> unit) : unit_(std::move(unit)) {}
    std::unique_ptr<ReportChannel> open(const char *path) override {
        if (strcmp(path, kSimPortPath) != 0) {
            return nullptr;
        }
        opened = true;
        return PacedUnit_connectAsWanted(unit_);
    }
    bool opened = false;

private:
    std::shared_ptr<SimUnit> unit_;
};

// A log record echoed on standard error (-v): the live progress line makes room for it first.
void echoRecord(void *context, const char *record) {
    if (context != nullptr) {
        CliProgress_suspend(static_cast<CliProgress *>(context));
    }
    fprintf(stderr, "%s\n", record);
}

}  // namespace

// Records go to the log file and, with -v, to standard error as well. A log file that cannot be opened
// costs one warning; the command goes on without it.
void CliUnit_startLog(const CliContext &context, CliUnit *unit) {
    std::string error;
    unit->log = LogFile_open(LogFile_folder(), kLogFileRotateSize, kLogFileKept, &error);
    if (unit->log == nullptr) {
        fprintf(stderr, "torvane-cli: no log file: %s\n", ShownText_escaped(error).c_str());
    }
    LogFile_install(unit->log, context.verbose ? &echoRecord : nullptr, context.progress);
    unit->trace = context.trace;
    // Marks where the records of this run begin, as the window's "start" does for a window.
    Log_print("torvane-cli", __LINE__, "CliUnit_open", "start");
}

namespace {

// Device progress on the command's progress display, named by the command's step; a message of the device (a
// failure: "read fail！") is shown as its own words.
void showProgress(void *userValue, UnitDevice *device, uint32_t event, uint32_t value, uint32_t startTick) {
    const CliUnit *unit = static_cast<CliUnit *>(userValue);
    CliProgress *progress = unit->progress;
    if (progress == nullptr) {
        return;
    }
    if (event == PROGRESS_EVENT_BEGIN) {
        CliProgress_begin(progress);
        return;
    }
    const uint32_t now = Progress_tickCount();
    if (event == PROGRESS_EVENT_MESSAGE) {
        CliProgress_message(progress, ShownText_fromGbk(device->progressMessage), now);
    } else {
        CliProgress_report(progress, unit->step, value, device->progressDone, device->progressTotal, now - startTick,
                           now);
    }
}

}  // namespace

JobUnit CliUnit_identity(const CliContext &context) {
    if (!context.unitImage.empty()) {
        // Named as TORVANE_VIRTUAL_UNIT names it, so both find the same unit's jobs.
        std::error_code error;
        const std::filesystem::path image = std::filesystem::absolute(context.unitImage, error).lexically_normal();
        return JobUnit{SimSerial_read(context.unitImage), "", error ? context.unitImage : image.string()};
    }
    return JobUnit{context.unitPort.serial, context.unitPort.portPath, context.unitPort.node};
}

void CliUnit_historyWarning(void *context, const std::string &warning) {
    if (context != nullptr) {
        CliProgress_suspend(static_cast<CliProgress *>(context));
    }
    fprintf(stderr, "torvane-cli: warning: the history is not kept: %s\n", warning.c_str());
}

void CliUnit_recordBegin(CliUnit *unit, const char *kind, const JobPackage *package, const ProvinceChoice *provinces) {
    if (unit->recorder != nullptr) {
        JobRecord_begin(unit->recorder, kind, unit->identity, unit->device, package, provinces, &unit->run);
    }
}

void CliUnit_recordEnd(CliUnit *unit, const char *outcome, int32_t code, const std::string &message,
                       const char *verify) {
    if (unit->recorder != nullptr) {
        JobRecord_end(unit->recorder, &unit->run, unit->device, outcome, code, message, verify);
    }
}

bool CliUnit_open(const CliContext &context, CliUnit *unit) {
    unit->progress = context.progress;
    unit->recorder = context.recorder;
    unit->identity = CliUnit_identity(context);
    CliUnit_startLog(context, unit);
    unit->device = UnitDevice_create(&IsClientAccepted, nullptr, &showProgress, unit);
    if (unit->device == nullptr) {
        fprintf(stderr, "torvane-cli: out of memory for the unit device\n");
        return false;
    }
    UnitDevice_setRecorder(unit->device, context.trace);
    if (context.unitImage.empty() && unit->sim == nullptr) {
        // The real unit, or a virtual unit TORVANE_VIRTUAL_UNIT names, through the platform's discovery: the
        // one --unit chose, else the first one found.
        unit->accepted = context.unitPath.empty()
                             ? Platform_findAndConnectUnit(unit->device, &unit->found)
                             : Platform_connectUnitAt(unit->device, context.unitPath, &unit->found);
        // Why the unit's node could not be opened (no udev rule, say) is in the log; the user needs it here.
        const auto *opener = dynamic_cast<const HidrawPortOpener *>(unit->device->portOpener.get());
        if (!unit->found && opener != nullptr && !opener->lastFailure().empty()) {
            fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(opener->lastFailure()).c_str());
        }
        // A unit another program drives is left to it: the command ends here, having sent nothing.
        return unit->found || opener == nullptr || !opener->lastInUse();
    }
    std::string failure;
    if (unit->sim == nullptr) {
        unit->sim = SimUnit_openImage(context.unitImage.c_str(), uint32_t(context.bootVersion), SIM_IMAGE_REFUSE,
                                      &failure);
    }
    if (unit->sim == nullptr) {
        fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(failure).c_str());
        return false;
    }
    auto opener = std::make_shared<SimImageOpener>(unit->sim);
    UnitDevice_setPortOpener(unit->device, opener);
    unit->accepted = KV_Machine_connect(unit->device, kSimPortPath);
    unit->found = opener->opened;
    return true;
}

void CliUnit_close(CliUnit *unit) {
    CliUnit_endProgress(unit);
    // Why the simulated unit went away under the command, when its image did: the command's last word.
    if (unit->sim != nullptr && !unit->sim->imageFault.empty()) {
        fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(unit->sim->imageFault).c_str());
    }
    UnitDevice_free(unit->device);
    unit->device = nullptr;
    unit->sim = nullptr;
    unit->trace = nullptr;
    LogFile_uninstall();
    LogFile_close(unit->log);
    unit->log = nullptr;
}

void CliUnit_step(CliUnit *unit, const std::string &text) {
    unit->step = text;
    if (unit->progress != nullptr) {
        CliProgress_message(unit->progress, text, Progress_tickCount());
    }
}

void CliUnit_endProgress(CliUnit *unit) {
    if (unit->progress != nullptr) {
        CliProgress_end(unit->progress);
    }
    CliTrace_check(unit->trace.get());
    fflush(stdout);
    fflush(stderr);
}

namespace {

// Copies the file at path to standard output; false when it cannot be read (*why says so) or written whole
// (standard output's own fault is said at the program's end, as for every command).
bool copyToStandardOutput(const std::string &path, std::string *why) {
    FILE *in = fopen(path.c_str(), "rbe");
    if (in == nullptr) {
        *why = std::string("cannot read the written file: ") + strerror(errno);
        return false;
    }
    char buffer[65536];
    size_t got = 0;
    bool written = true;
    while (written && (got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        written = fwrite(buffer, 1, got, stdout) == got;
    }
    const bool read = ferror(in) == 0;
    fclose(in);
    written = fflush(stdout) == 0 && written && ferror(stdout) == 0;
    *why = !read ? "cannot read the written file" : "";
    return read && written;
}

}  // namespace

int CliUnit_runService(const CliContext &context, const char *kind,
                       const std::function<ServiceOutcome(UnitDevice *device, const char *path)> &service,
                       const CliServiceOutput &output, const char *step) {
    // Standard output gets the file's bytes from a private file: a service writes a named file, and reopening
    // standard output by a name would cut a file it appends to.
    const bool toStandardOutput = output.path == "-";
    const std::string folder = toStandardOutput ? WorkFolder_create(Platform_tempFolder(), "service-") : "";
    if (toStandardOutput && folder.empty()) {
        fprintf(stderr, "torvane-cli: no private temporary folder for the file\n");
        return 1;
    }
    const std::string path = toStandardOutput ? folder + "file" : output.path;
    CliUnit unit;
    if (!CliUnit_open(context, &unit)) {
        CliUnit_close(&unit);
        WorkFolder_remove(folder);
        return 1;
    }
    // A refused unit is not kept connected, so the command finds no hardware, as in the window.
    const char *text = kCliNoHardware;
    bool written = false;
    if (unit.accepted) {
        CliUnit_recordBegin(&unit, kind, nullptr, nullptr);
        if (step != nullptr) {
            CliUnit_step(&unit, step);
        }
        const ServiceOutcome outcome = service(unit.device, path.c_str());
        text = outcome.text;
        written = outcome.kind == SERVICE_WRITTEN;
    }
    CliUnit_endProgress(&unit);
    std::string why;
    if (written && toStandardOutput && !copyToStandardOutput(path, &why)) {
        written = false;
        text = "Write Error!";
    }
    if (toStandardOutput) {
        unlink(path.c_str());
        WorkFolder_remove(folder);
    }
    if (!why.empty()) {
        fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(why).c_str());
    }
    fprintf(written && !toStandardOutput ? stdout : stderr, "%s\n", text);
    if (unit.accepted) {
        CliUnit_recordEnd(&unit, written ? kHistorySucceeded : kHistoryFailed, 0, text, nullptr);
    }
    CliUnit_close(&unit);
    return written ? 0 : 1;
}
