#include "platform/TempFolder.h"

#include <cstdlib>
#include <sys/stat.h>

std::string Platform_tempFolder() {
    std::string folder = "/tmp/";
    const char *fromEnvironment = getenv("TMPDIR");
    struct stat info {};
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0' && stat(fromEnvironment, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        folder = fromEnvironment;
        if (folder.back() != '/') {
            folder += '/';
        }
    }
    return folder;
}
