/*
 * Handles the --trace option. Parsing refuses a file that already exists. CliTrace_start then
 * opens the trace, but only for commands that talk to units. CliTrace_check flushes it and reports
 * a fault. CliTrace_finish writes the last lines and drops context->trace. Calls come in that
 * order, with check possibly repeated before finish.
 */
#include "tools/cli/CliTrace.h"

#include "common_k27/ShownText.h"
#include "platform/TraceFile.h"
#include "tools/OutputPath.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>

namespace {

// The commands that open units, so that a trace has something to record.
bool talksToUnits(const CLI::App *command) {
    // Wider than the one-unit commands of CliSelect: list and make-unit also talk to units.
    static const std::set<std::string> kUnitCommands = {"info",     "update",    "verify", "write-info", "dump-server",
                                                        "settings", "configure", "list",   "make-unit"};
    return command != nullptr && kUnitCommands.count(command->get_name()) != 0;
}

}  // namespace

void CliTrace_addOption(CLI::App &app, CliContext &context) {
    app.add_option("--trace", context.tracePath,
                   "Record every report to and from the unit, with times, in this new file (see the manual page)")
        ->check(CLI::Validator(
            [](std::string &path) {
                struct stat st;
                // lstat rather than stat, so a dangling link also counts as existing and is not
                // written through.
                if (!path.empty() && lstat(path.c_str(), &st) == 0) {
                    return "exists (a trace never replaces a file): " + path;
                }
                return OutputPath_problem(path);
            },
            "FILE"));
}

int CliTrace_start(CliContext *context, const CLI::App *command, std::string *problem) {
    if (context->tracePath.empty()) {
        return kCliExitSucceeded;
    }
    if (!talksToUnits(command)) {
        *problem = "--trace records a unit's reports; " + (command != nullptr ? command->get_name() : std::string()) +
                   " talks to no unit";
        return kCliExitUsage;
    }
    // TraceFile_open sets *problem when it returns null, and null becomes kCliExitFailed.
    context->trace = TraceFile_open(context->tracePath, problem);
    return context->trace != nullptr ? kCliExitSucceeded : kCliExitFailed;
}

void CliTrace_check(TraceFile *trace) {
    TraceFile_sync(trace);
    const std::string fault = TraceFile_takeFault(trace);
    if (!fault.empty()) {
        fprintf(stderr, "torvane-cli: the trace ended early: %s; the command went on without it\n",
                ShownText_escaped(fault).c_str());
    }
}

void CliTrace_finish(CliContext *context) {
    if (context->trace == nullptr) {
        return;
    }
    TraceFile_finish(context->trace.get());
    CliTrace_check(context->trace.get());
    // Clearing the pointer makes a second call return at once.
    context->trace = nullptr;
}
