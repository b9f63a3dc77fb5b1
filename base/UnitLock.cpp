#include "base/UnitLock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kLockList[] = "/proc/locks";
// The lock list has one short line per lock; a machine with more locks than this is not searched further.
constexpr int kMostLockLines = 100000;

// PID of the flock on the file with this identity in the kernel's lock list: 0 when it is listed without a
// PID, -1 when no flock is listed or the list cannot be read.
int64_t listedHolder(const struct stat &info) {
    FILE *list = std::fopen(kLockList, "re");
    if (list == nullptr) {
        return -1;
    }
    const unsigned fileMajor = major(info.st_dev);
    const unsigned fileMinor = minor(info.st_dev);
    int64_t holder = -1;
    char line[256];
    for (int n = 0; n < kMostLockLines && std::fgets(line, sizeof line, list) != nullptr; ++n) {
        int64_t pid = 0;
        if (UnitLock_parseLine(line, fileMajor, fileMinor, uint64_t(info.st_ino), &pid)) {
            // The list keeps the PID of the program that took the lock; a child that inherited its descriptor
            // holds it on after that program has ended, and a PID that is gone names nobody.
            holder = pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM) ? pid : 0;
            break;
        }
    }
    std::fclose(list);
    return holder;
}

}  // namespace

UnitLockResult UnitLock_take(int fd, int64_t *holder) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return UNIT_LOCK_TAKEN;
    }
    if (errno != EWOULDBLOCK) {
        return UNIT_LOCK_FAILED;
    }
    if (holder != nullptr) {
        struct stat info {};
        const int64_t listed = ::fstat(fd, &info) == 0 ? listedHolder(info) : -1;
        *holder = listed > 0 ? listed : 0;
    }
    return UNIT_LOCK_IN_USE;
}

bool UnitLock_isHeld(const char *path, int64_t *holder) {
    struct stat info {};
    if (path == nullptr || ::stat(path, &info) != 0) {
        return false;
    }
    const int64_t listed = listedHolder(info);
    if (listed < 0) {
        return false;
    }
    if (holder != nullptr) {
        *holder = listed;
    }
    return true;
}

bool UnitLock_parseLine(const char *line, unsigned major, unsigned minor, uint64_t inode, int64_t *pid) {
    char kind[16] = {};
    char mode[16] = {};
    char access[16] = {};
    long long shownPid = 0;
    unsigned lineMajor = 0;
    unsigned lineMinor = 0;
    unsigned long long lineInode = 0;
    // A waiter's line has "->" where the kind stands, and fails the match on the kind below.
    if (line == nullptr || std::sscanf(line, "%*d: %15s %15s %15s %lld %x:%x:%llu", kind, mode, access, &shownPid,
                                       &lineMajor, &lineMinor, &lineInode) != 7) {
        return false;
    }
    if (std::strcmp(kind, "FLOCK") != 0 || lineMajor != major || lineMinor != minor || lineInode != inode) {
        return false;
    }
    if (pid != nullptr) {
        *pid = int64_t(shownPid);
    }
    return true;
}

std::string UnitLock_inUseText(const std::string &name, int64_t holder) {
    if (holder == int64_t(::getpid())) {
        return name + " is listed twice: this program has it open already";
    }
    std::string text = name + " is in use by another program";
    if (holder > 0) {
        text += " (PID " + std::to_string(holder) + ")";
    }
    return text;
}
