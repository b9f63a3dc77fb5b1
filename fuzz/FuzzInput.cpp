#include "fuzz/FuzzInput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The input file lives in memory (an anonymous file of this process), so a run costs no disk work;
// readers open it by its /proc path like any regular file.
int inputDescriptor() {
    static const int fd = memfd_create("torvane_fuzz_input", MFD_CLOEXEC);
    return fd;
}

}  // namespace

const std::string &FuzzInput_writeFile(const uint8_t *data, size_t size) {
    static const std::string none;
    static const std::string path = "/proc/self/fd/" + std::to_string(inputDescriptor());
    const int fd = inputDescriptor();
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        return none;
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t n = pwrite(fd, data + written, size - written, off_t(written));
        if (n <= 0) {
            return none;
        }
        written += size_t(n);
    }
    return path;
}

void FuzzInput_handleMakeSeeds(int argc, char **argv, int (*makeSeeds)(const char *folder)) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--make-seeds") == 0) {
            std::exit(makeSeeds(argv[i + 1]));
        }
    }
}
