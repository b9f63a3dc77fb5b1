// What the fuzz targets share: the fuzzer's bytes put into a file the reader under test opens, and the
// seed mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes size bytes of data to this process's input file (an in-memory file made once, emptied and
// rewritten on every call) and returns its path; an empty path when the file cannot be written.
const std::string &FuzzInput_writeFile(const uint8_t *data, size_t size);

// Seed mode of a fuzz target: when the command line holds "--make-seeds DIR", writes the target's seed
// corpus with makeSeeds(DIR) and ends the process with its result; otherwise returns.
void FuzzInput_handleMakeSeeds(int argc, char **argv, int (*makeSeeds)(const char *folder));
