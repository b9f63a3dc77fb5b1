/*
 * Finds and makes the user's private folders from the environment (XDG variables, else $HOME). A
 * base folder is chosen from the environment without touching the disk. The tool's folder inside
 * the cache is then made with mode 0700 and checked with lstat. The temporary folder falls back to
 * $XDG_RUNTIME_DIR, which is only checked and never made.
 */
#include "platform/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr char kToolFolderName[] = "torvane";

// An absolute path from the environment, or "".
std::string absoluteFromEnvironment(const char *name) {
    // A relative or unset value gives "", so no folder is ever resolved against the current
    // directory.
    const char *value = getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

bool Platform_isPrivateFolder(const std::string &path) {
    struct stat info {};
    // lstat does not follow a link, so a symlink to a directory fails S_ISDIR. A folder with mode
    // 0700 passes; one with 0750 fails because a group bit is set.
    return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool Platform_makePrivateFolder(const std::string &path) {
    // EEXIST is accepted so that a folder already there goes on to the privacy check. The umask
    // can only remove bits from 0700, never add them.
    if (path.empty() || (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST)) {
        return false;
    }
    return Platform_isPrivateFolder(path);
}

std::string Platform_userFolder(const char *variable, const char *underHome) {
    const std::string chosen = absoluteFromEnvironment(variable);
    if (!chosen.empty()) {
        return chosen;
    }
    const std::string home = absoluteFromEnvironment("HOME");
    return home.empty() ? std::string() : home + "/" + underHome;
}

std::string Platform_cacheFolder() {
    const std::string cache = Platform_userFolder("XDG_CACHE_HOME", ".cache");
    if (cache.empty()) {
        return "";
    }
    // The cache folder itself is the user's ordinary one; only the tool's folder in it must be private.
    if (mkdir(cache.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return "";
    }
    const std::string folder = cache + "/" + kToolFolderName;
    // A folder made first by another user, or opened to the group, fails the check here and gives
    // "".
    return Platform_makePrivateFolder(folder) ? folder : "";
}

std::string Platform_tempFolder() {
    const std::string cache = Platform_cacheFolder();
    if (!cache.empty()) {
        return cache + "/";
    }
    const std::string runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR");
    // An unset runtime variable gives "", which isPrivateFolder refuses at once.
    return Platform_isPrivateFolder(runtime) ? runtime + "/" : "";
}
