#include "platform/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr char kToolFolderName[] = "torvane";

// An absolute path from the environment, or "".
std::string absoluteFromEnvironment(const char *name) {
    const char *value = getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

bool Platform_isPrivateFolder(const std::string &path) {
    struct stat info {};
    return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool Platform_makePrivateFolder(const std::string &path) {
    if (path.empty() || (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST)) {
        return false;
    }
    return Platform_isPrivateFolder(path);
}

std::string Platform_cacheFolder() {
    std::string cache = absoluteFromEnvironment("XDG_CACHE_HOME");
    if (cache.empty()) {
        const std::string home = absoluteFromEnvironment("HOME");
        if (home.empty()) {
            return "";
        }
        cache = home + "/.cache";
    }
    // The cache folder itself is the user's ordinary one; only the tool's folder in it must be private.
    if (mkdir(cache.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return "";
    }
    const std::string folder = cache + "/" + kToolFolderName;
    return Platform_makePrivateFolder(folder) ? folder : "";
}

std::string Platform_tempFolder() {
    const std::string cache = Platform_cacheFolder();
    if (!cache.empty()) {
        return cache + "/";
    }
    const std::string runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR");
    return Platform_isPrivateFolder(runtime) ? runtime + "/" : "";
}
