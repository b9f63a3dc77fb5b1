#include "tools/ProgramOutput.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// Standard output is a pipe or a socket and nobody reads it any more.
bool readerGone() {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        return false;
    }
    struct pollfd out {
        STDOUT_FILENO, POLLOUT, 0
    };
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

void ProgramOutput_start() {
    std::signal(SIGPIPE, SIG_IGN);
}

int ProgramOutput_finish(const char *program, int exitCode) {
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    int reason = errno;
    if (flushed && !std::ferror(stdout) && !std::cout.fail()) {
        return exitCode;
    }
    // A write that failed earlier took its reason with it; an empty write to the descriptor shows it again for
    // a descriptor that takes no writes (EBADF) or a device that is full (ENOSPC).
    if (reason == 0 && write(STDOUT_FILENO, "", 0) < 0) {
        reason = errno;
    }
    if (reason == EPIPE || readerGone()) {
        if (exitCode != 0) {
            return exitCode;
        }
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        std::signal(SIGPIPE, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
        std::raise(SIGPIPE);
    }
    std::fprintf(stderr, "%s: cannot write standard output%s%s\n", program, reason != 0 ? ": " : "",
                 reason != 0 ? std::strerror(reason) : "");
    return exitCode != 0 ? exitCode : 1;
}
