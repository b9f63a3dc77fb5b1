#include "base/FileBeside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The folder of target ("." for a bare name) and its last part.
void splitPath(const std::string &target, std::string *folder, std::string *name) {
    const size_t slash = target.find_last_of('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    *name = slash == std::string::npos ? target : target.substr(slash + 1);
}

bool writeWhole(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes nothing without an error has no room left.
            errno = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Syncs the folder, so that the rename is kept over a power cut as the file's bytes are; a folder that
// cannot be opened or synced (some file systems refuse it) costs nothing more.
void syncFolder(const std::string &folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

int FileBeside_create(const std::string &target, std::string *path) {
    std::string folder;
    std::string name;
    splitPath(target, &folder, &name);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        *path = pattern;
    }
    return fd;
}

bool FileBeside_replace(const std::string &target, const uint8_t *data, size_t size, std::string *error) {
    std::string path;
    const int fd = FileBeside_create(target, &path);
    if (fd < 0) {
        *error = std::string("cannot create a file beside it: ") + strerror(errno);
        return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    bool done = writeWhole(fd, data, size) && fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
    int failure = done ? 0 : errno;
    if (close(fd) != 0 && done) {
        done = false;
        failure = errno;
    }
    if (done && rename(path.c_str(), target.c_str()) != 0) {
        done = false;
        failure = errno;
    }
    if (!done) {
        unlink(path.c_str());
        *error = strerror(failure);
        return false;
    }
    std::string folder;
    std::string name;
    splitPath(target, &folder, &name);
    syncFolder(folder);
    return true;
}
