// --trace FILE: every report between torvane-cli and the units of its command, both ways, with times, in one
// new file (common_k27/ReportTrace.h gives the lines). update --all and list put every unit into the same
// file: each unit's reports carry the number of its channel, and the channel's open line names the unit.
#pragma once

#include "tools/cli/CliCommands.h"

#include <string>

// Adds the --trace option to app: its file, which must not exist yet, goes to context.tracePath.
void CliTrace_addOption(CLI::App &app, CliContext &context);

// Starts the trace the command line asked for, once it is parsed: creates context->tracePath as the trace file
// (context->trace). kCliExitSucceeded, also without --trace; kCliExitUsage with *problem set when the command
// talks to no unit; kCliExitFailed with *problem set when the file cannot be created.
int CliTrace_start(CliContext *context, const CLI::App *command, std::string *problem);

// Writes what the trace holds so far and, when it ended early, prints its one warning on standard error (the
// command goes on without it). trace may be null.
void CliTrace_check(TraceFile *trace);

// Ends the trace of context (when there is one): its last lines are written, and a trace that ended early
// and has not been warned of yet gets its one warning.
void CliTrace_finish(CliContext *context);
