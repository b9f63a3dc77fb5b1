#include "platform/LogFile.h"

#include "base/Log.h"
#include "common_k27/ShownText.h"
#include "platform/TempFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

struct LogFile {
    std::string folder;
    int folderFd = -1;  // the log folder, opened without following a link; names are resolved against it
    int fd = -1;        // the live file
    uint64_t rotateSize = 0;
    int kept = 0;
    bool lockStuck = false;  // the last record was skipped because another holder kept the file's lock
    std::mutex lock;         // threads of this process; other processes are kept apart by flock
};

namespace {

// How long a record waits for the file's lock: another process holds it for one write or one rotation.
// Past this the record is skipped, and while the lock stays taken later records try it once and go on.
constexpr auto kLockWait = std::chrono::milliseconds(250);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

std::string errorText(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + strerror(errno);
}

// A file of the log may be written when it is a regular file of this user with no other name.
bool isOwnPlainFile(int fd, const std::string &path, std::string *error) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = errorText("cannot examine the log file", path);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        *error = "the log file " + path + " is not a plain file of this user; it is left alone";
        return false;
    }
    return true;
}

// Opens (creating with mode 0600) the live file in the log folder, never through a link.
int openLive(LogFile *file, std::string *error) {
    const std::string path = file->folder + "/" + kLogFileName;
    // Without blocking: a FIFO in the file's place must be refused below, not wait for a reader.
    const int fd = openat(file->folderFd, kLogFileName,
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        *error = errorText("cannot open the log file", path);
        return -1;
    }
    if (!isOwnPlainFile(fd, path, error)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes the file's exclusive lock, waiting at most kLockWait (not at all while it is stuck); false when it
// cannot be had.
bool lockWithin(LogFile *file) {
    const auto deadline = std::chrono::steady_clock::now() +
                          (file->lockStuck ? std::chrono::milliseconds(0) : kLockWait);
    for (;;) {
        if (flock(file->fd, LOCK_EX | LOCK_NB) == 0) {
            file->lockStuck = false;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            file->lockStuck = true;
            return false;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
}

std::string rotatedName(int index) {
    return std::string(kLogFileName) + "." + std::to_string(index);
}

// Shifts the rotated files up by one (the oldest is replaced) and moves the live file to ".1".
void rotate(LogFile *file) {
    for (int index = file->kept - 1; index >= 1; --index) {
        renameat(file->folderFd, rotatedName(index).c_str(), file->folderFd, rotatedName(index + 1).c_str());
    }
    if (file->kept > 0) {
        renameat(file->folderFd, kLogFileName, file->folderFd, rotatedName(1).c_str());
    } else {
        unlinkat(file->folderFd, kLogFileName, 0);
    }
}

// True when the live name still names the open file (another process may have rotated it away).
bool isStillLive(const LogFile *file) {
    struct stat open;
    struct stat named;
    return fstat(file->fd, &open) == 0 && fstatat(file->folderFd, kLogFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Replaces the open file by the one the live name gives now; false when it cannot be opened.
bool reopen(LogFile *file) {
    std::string ignored;
    const int fd = openLive(file, &ignored);
    if (fd < 0) {
        return false;
    }
    close(file->fd);
    file->fd = fd;
    return true;
}

bool writeWhole(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

std::string consoleRecord(const char *fileName, int32_t line, const char *function, int32_t level,
                          const char *message) {
    char head[512];
    snprintf(head, sizeof head, "[%8s][%5d][%20s][%s]: ", fileName, int(line), function, Log_levelName(level));
    return head + std::string(message);
}

// What the installed sink writes to; set before other threads log.
struct InstalledSink {
    LogFile *file = nullptr;
    LogEcho echo = nullptr;
    void *context = nullptr;
};
InstalledSink g_installed;

// Records carry the tool's GBK texts (the unit's client, the update-tool mark); the file and the echo are
// read as UTF-8.
void fileSink(uint32_t, const char *fileName, int32_t line, const char *function, uint32_t, int32_t level,
              const char *message) {
    // A text of a package or a unit inside a message cannot break its record into lines.
    const std::string shown = ShownText_fromGbk(message);
    if (g_installed.file != nullptr) {
        LogFile_append(g_installed.file,
                       LogFile_recordLine(time(nullptr), fileName, line, function, level, shown.c_str()).c_str());
    }
    if (g_installed.echo != nullptr) {
        g_installed.echo(g_installed.context, consoleRecord(fileName, line, function, level, shown.c_str()).c_str());
    }
}

}  // namespace

bool LogFile_makeFolders(const std::string &path, std::string *error) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = errorText("cannot create the folder", part);
            return false;
        }
    }
    return true;
}

std::string LogFile_folder() {
    const std::string state = Platform_userFolder("XDG_STATE_HOME", ".local/state");
    return state.empty() ? std::string() : state + "/torvane";
}

LogFile *LogFile_open(const std::string &folder, uint64_t rotateSize, int kept, std::string *error) {
    std::string ignored;
    error = error != nullptr ? error : &ignored;
    if (folder.empty() || folder[0] != '/') {
        *error = "no folder for the log file (set HOME or XDG_STATE_HOME)";
        return nullptr;
    }
    if (kept < 0 || kept > 9) {
        *error = "the number of kept log files must be 0..9";
        return nullptr;
    }
    if (!LogFile_makeFolders(folder, error)) {
        return nullptr;
    }
    auto *file = new LogFile;
    file->folder = folder;
    file->rotateSize = rotateSize;
    file->kept = kept;
    file->folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (file->folderFd < 0 || fstat(file->folderFd, &st) != 0) {
        *error = errorText("cannot open the log folder", folder);
    } else if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Another user who may write the folder could swap the files under the tool.
        *error = "the log folder " + folder + " is not this user's own private folder; it is left alone";
    } else {
        file->fd = openLive(file, error);
    }
    if (file->fd < 0) {
        LogFile_close(file);
        return nullptr;
    }
    return file;
}

bool LogFile_append(LogFile *file, const char *line) {
    if (file == nullptr || line == nullptr) {
        return false;
    }
    std::string record(line);
    record += '\n';
    std::lock_guard<std::mutex> guard(file->lock);
    // Another program holding the lock for good must not hold up the update that logs: the record goes.
    if (!lockWithin(file)) {
        return false;
    }
    if (!isStillLive(file) && reopen(file) && !lockWithin(file)) {
        return false;
    }
    struct stat st;
    if (file->rotateSize != 0 && fstat(file->fd, &st) == 0 && st.st_size > 0 &&
        uint64_t(st.st_size) + record.size() > file->rotateSize) {
        rotate(file);
        if (reopen(file) && !lockWithin(file)) {
            return false;
        }
    }
    const bool written = writeWhole(file->fd, record.data(), record.size());
    flock(file->fd, LOCK_UN);
    return written;
}

std::string LogFile_path(const LogFile *file) {
    return file->folder + "/" + kLogFileName;
}

void LogFile_close(LogFile *file) {
    if (file == nullptr) {
        return;
    }
    if (file->fd >= 0) {
        close(file->fd);
    }
    if (file->folderFd >= 0) {
        close(file->folderFd);
    }
    delete file;
}

std::string LogFile_recordLine(time_t when, const char *fileName, int32_t line, const char *function, int32_t level,
                               const char *message) {
    struct tm local;
    char stamp[32] = "";
    if (localtime_r(&when, &local) != nullptr) {
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    }
    return std::string(stamp) + " " + consoleRecord(fileName, line, function, level, message);
}

void LogFile_install(LogFile *file, LogEcho echo, void *context) {
    g_installed = InstalledSink{file, echo, context};
    Log_setSink(&fileSink, 0);
}

void LogFile_uninstall() {
    Log_setSink(nullptr, 0);
    g_installed = InstalledSink{};
}
