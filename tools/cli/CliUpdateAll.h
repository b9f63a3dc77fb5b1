// update --all: one update job per connected unit, all at once, each on a worker thread of its own, for a
// bench of units on USB hubs.
#pragma once

#include "common_k27/RemovableStorage.h"
#include "job/UpdateVerify.h"
#include "tools/cli/CliCommands.h"

#include <chrono>
#include <string>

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
