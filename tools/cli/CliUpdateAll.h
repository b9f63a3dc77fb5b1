// update --all: one update job per connected unit, all at once, each on a worker thread of its own, for a
// bench of units on USB hubs.
#pragma once

#include "common_k27/RemovableStorage.h"
#include "job/UpdateVerify.h"
#include "platform/UsbDiscovery.h"
#include "tools/cli/CliCommands.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Cells a unit's live line keeps for its bar, percentage and step text beside the unit's name.
inline constexpr int kCliBenchProgressCells = 44;
// Fewest cells a unit's name is shortened to on its live line.
inline constexpr int kCliBenchNameCells = 8;
// Fewest cells the result column of the table has before each unit takes a line of its own.
inline constexpr size_t kCliBenchResultCells = 20;

// Updates every unit connected now with the local package at packagePath and the province choice, and with
// verify compares each updated unit with the package. Progress on standard error: one live line per unit on
// a terminal, elsewhere one line per unit and step (nothing with --no-progress). Then a table on standard
// output: unit, result text (the job's own message, a refusal, or the comparison's outcome) and time.
// A unit that cannot be opened (in use, no access) or is refused (another brand) is reported and the
// others go on. Units in disk mode on storage are switched first and waited for until deadline; one that does
// not come back fails the run. Exit code 0 only when every unit succeeded; 1 when one did not, one did not come
// back or no unit is connected.
int CliUpdateAll_run(const CliContext &context, RemovableStorage *storage, std::chrono::milliseconds deadline,
                     const std::string &packagePath, const ProvinceChoice &provinces, bool verify);

// update --all --watch: a station. Updates every unit present now and then every unit plugged in (as the device
// monitor of sources reports it: udev for real units, the image files' folders for virtual units), each once until
// it is unplugged (plugged in again, it is updated again), with verify as CliUpdateAll_run. Progress as
// CliUpdateAll_run; each unit's result row goes to standard output as soon as its job ends. Ends on SIGINT,
// SIGTERM or SIGHUP: between writes at once, during a write as update --all does (warning first), then a summary
// line on standard error. Exit code 0 when every unit succeeded, 1 when one failed (or PACKAGE is no package, or
// nothing can be watched), 128 + the signal when a unit was left incomplete.
int CliUpdateAll_watch(const CliContext &context, const std::string &packagePath, const ProvinceChoice &provinces,
                       bool verify, const MonitorSources &sources = MonitorSources());

// A unit's live line for a terminal of columns cells: "\r", erase, the unit's name (its start given up, "…" in
// its place, past max(columns - 1 - kCliBenchProgressCells, kCliBenchNameCells) cells), then CliProgress_line.
std::string CliUpdateAll_liveLine(int columns, const std::string &name, const std::string &text, uint32_t value,
                                  uint64_t done, uint64_t total, uint32_t elapsedMs);

// The head of the result table for a unit column of unitWidth in a terminal of columns (0: no limit); two lines
// when each unit takes a line of its own (the table is narrower than the unit, time and a 20-cell result).
std::string CliUpdateAll_tableHead(size_t unitWidth, int columns);

// The lines of one unit's result row: unit (padded to unitWidth), time and result on one line, or in a narrow table
// the unit alone and the time and result below; a result longer than the line is broken at its spaces onto lines
// under the result column. Nothing is cut: a word longer than the room stays whole.
std::vector<std::string> CliUpdateAll_resultRow(const std::string &unit, size_t unitWidth, double seconds,
                                                const std::string &result, int columns);
