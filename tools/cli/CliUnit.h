// The unit a torvane-cli command works on, behind one unit device: a simulated unit over the
// --unit-image file, or the real unit found through the platform layer. Log records of the device
// module go to the log file (and with -v to standard error), progress to the command's progress display,
// so standard output carries only the command's own result.
#pragma once

#include "common_k27/UnitDevice.h"
#include "job/JobRecord.h"
#include "job/ServiceCommands.h"
#include "sim/SimUnit.h"
#include "tools/cli/CliCommands.h"

#include <functional>
#include <memory>
#include <string>

struct LogFile;

// Text of a failed connection, as the window's title shows it.
inline constexpr char kCliNoHardware[] = "   No hardware connected!";

struct CliUnit {
    UnitDevice *device = nullptr;      // owned; freed by CliUnit_close
    std::shared_ptr<SimUnit> sim;      // the simulated unit over its image file, null for the real one
    bool found = false;                // a unit answered (before the acceptance check)
    bool accepted = false;             // its information was read and this build serves it
    CliProgress *progress = nullptr;   // the command's progress display (not owned); null: none
    std::string step;                  // what the device's progress is shown as: the job's step (shown UTF-8)
    LogFile *log = nullptr;            // the log file of this run, owned; null when it could not be opened
    std::shared_ptr<TraceFile> trace;  // the command's trace (context.trace), null without --trace
    JobRecorder *recorder = nullptr;   // the history (context.recorder), null: none kept
    JobUnit identity;                  // the unit as the history knows it (CliUnit_identity)
    JobRecordRun run;                  // the job being recorded
};

// The unit of context as the history knows it: the simulated unit's image and serial file, or the chosen unit's
// serial, USB port path and node.
JobUnit CliUnit_identity(const CliContext &context);

// The history's one warning on standard error ("torvane-cli: warning: ..."); context is the progress display.
void CliUnit_historyWarning(void *context, const std::string &warning);

// Records the start of a job of kind on the opened unit (package and provinces may be null).
void CliUnit_recordBegin(CliUnit *unit, const char *kind, const JobPackage *package, const ProvinceChoice *provinces);

// Records how the job ended (see JobRecord_end); message as shown (UTF-8).
void CliUnit_recordEnd(CliUnit *unit, const char *outcome, int32_t code, const std::string &message,
                       const char *verify);

// Starts the log (the log file, and standard error with context.verbose; a log file that cannot be
// opened gives one warning on standard error), creates the device (acceptance check of this build, progress
// on context.progress; unit is its progress user value and must stay in place until closed) and connects
// the unit of context: unit->sim when the caller already holds a simulated unit (one it made), else the
// simulated unit over context.unitImage with context.bootVersion, or the real unit. The image file is the
// simulated unit's flash (written through before each reply, so what the unit acknowledged is in it however
// the process ends); a missing file is refused. False, with a message on standard error, when the image is
// refused (missing, not a regular file, a length other than whole 4 KiB sectors from 1 MiB to 64 MiB,
// cannot be opened), the device not created, or the unit (image file or
// hidraw node) is in use by another program, which is named by its PID where it can be had; the unit
// stays locked for this program until CliUnit_close. A unit that is absent or refused still gives true (see
// found and accepted).
bool CliUnit_open(const CliContext &context, CliUnit *unit);

// Starts the log of a run as CliUnit_open does, without a unit (and takes the command's trace, for its warning):
// CliUnit_close ends it.
void CliUnit_startLog(const CliContext &context, CliUnit *unit);

// Ends the progress display, prints on standard error why the simulated unit lost its image when it did
// (cut or replaced under the command, a write the file refused), frees the device, lets the simulated unit
// go and ends the log.
void CliUnit_close(CliUnit *unit);

// Ends the progress display (a live line gets its line end), gives the warning of a trace that ended early and
// flushes both outputs: call it before the command's final message.
void CliUnit_endProgress(CliUnit *unit);

// The file a service command writes: PATH, "-" for standard output.
struct CliServiceOutput {
    std::string path;
    bool force = false;  // --force: an existing PATH is overwritten
};

// Adds PATH (described by description) and --force to command. A PATH that exists is refused while the
// command line is parsed unless --force is given: a usage error, before any unit is looked for. (With the
// option checks of the command line, in CliChecks.cpp.)
void CliUnit_addServiceOutput(CLI::App *command, CliServiceOutput *output, const char *description);

// A service command of the window (device information file, server data file) on the connected unit,
// writing output's file: prints "Write Ok!" on standard output and returns exit code 0, or prints the
// command's error text ("   No hardware connected!", "Write Error!") on standard error and returns 1. With
// the path "-" the file's bytes go to standard output (written first into a private file of the tool's
// temporary folder, which is removed) and "Write Ok!" to standard error; output that cannot be written to
// standard output is "Write Error!" with the reason.
// The job is recorded in the history as kind; step names the device's progress on the progress display
// ("reading"; null: no step).
int CliUnit_runService(const CliContext &context, const char *kind,
                       const std::function<ServiceOutcome(UnitDevice *device, const char *path)> &service,
                       const CliServiceOutput &output, const char *step);

// A step of the command begins: unit->step becomes text (shown UTF-8) and the progress display shows it.
void CliUnit_step(CliUnit *unit, const std::string &text);
