// The comparison of verify, shared with update --verify.
#pragma once

#include "app/UpdateVerify.h"
#include "tools/cli/CliUnit.h"

#include <string>
#include <vector>

// Checks a --provinces list: at most 12 indexes (the province dialog's limit), none twice. 0 when it is
// good, otherwise the usage error's exit code after its line on standard error.
int CliVerify_checkProvinces(const std::vector<int> &provinces);

// The province choice of --provinces (empty: the national package).
VerifyProvinces CliVerify_provinces(const std::vector<int> &provinces);

// Compares the connected, accepted unit with the package at packagePath: one line per area on standard
// output (name, address, length, "same" or how it differs), then "Verify Ok: ..." and exit code 0; or the
// update's refusal text, or "Verify failed: ...", last on standard error and exit code 1.
int CliVerify_run(CliUnit *unit, const std::string &packagePath, const VerifyProvinces &provinces);
