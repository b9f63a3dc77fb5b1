// The comparison of verify, shared with update --verify.
#pragma once

#include "job/UpdateVerify.h"
#include "tools/cli/CliUnit.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Reads a --provinces list: each item a province's number or name as inspect prints it (or its Latin name, in
// any case) that the package at packagePath has (a package that cannot be read, or none named for --url and
// --online, is matched against the province table), 1 to 12 of them (the province dialog's limit), none twice.
// 0 with *provinces set to their numbers, or the usage error's exit code after its line on standard error, which
// lists the package's provinces when an item is not one of them.
int CliVerify_readProvinces(const std::vector<std::string> &items, const std::string &packagePath,
                            std::vector<int> *provinces);

// The province choice of --provinces (empty: the national package).
ProvinceChoice CliVerify_provinces(const std::vector<int> &provinces);

// Compares the connected, accepted unit with the package at packagePath, its progress shown as the step
// "verifying": one line per area (name, address, length, "same" or how it differs), then "Verify Ok: ..." and
// exit code 0, on standard output (standard error with --json); or the update's refusal text, or
// "Verify failed: ...", last on standard error and exit code 1. *verified (may be null) becomes the comparison
// as the outcome event carries it: {same, refusal, areas: [{name, address, length, state, firstDifference}]}.
// *verdict gets "same", "different", or "" for a refusal; *message the last line printed.
int CliVerify_run(const CliContext &context, CliUnit *unit, const std::string &packagePath,
                  const ProvinceChoice &provinces, nlohmann::ordered_json *verified, std::string *verdict,
                  std::string *message);
