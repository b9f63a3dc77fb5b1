// The oracle side of the fuzz targets: a check that ends the run with a message when what the tool made
// breaks a rule, so the fuzzer keeps the input as a finding like a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the process (abort) with what went wrong on standard error when holds is false.
inline void FuzzCheck(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}
