#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

const std::string &inputPath() {
    // One file per process: parallel fuzzing jobs must not read each other's input.
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("torvane_fuzz_" + std::to_string(getpid()) + ".bin")).string();
    return path;
}

void removeInputFile() {
    std::remove(inputPath().c_str());
}

}  // namespace

const std::string &FuzzInput_writeFile(const uint8_t *data, size_t size) {
    static const std::string none;
    static const bool cleanupRegistered = std::atexit(removeInputFile) == 0;
    (void)cleanupRegistered;
    FILE *file = std::fopen(inputPath().c_str(), "wb");
    if (file == nullptr) {
        return none;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        return none;
    }
    return inputPath();
}

void FuzzInput_handleMakeSeeds(int argc, char **argv, int (*makeSeeds)(const char *folder)) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--make-seeds") == 0) {
            std::exit(makeSeeds(argv[i + 1]));
        }
    }
}
