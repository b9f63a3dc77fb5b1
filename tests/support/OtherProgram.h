// Test support: another program beside the test, a child process that opens something (a unit, a log file)
// and keeps it open until the test lets it go. The child is forked from a process that may run threads (Qt's,
// a test server's), so what it runs should keep to system calls.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

// Another program: a child process that runs open (which keeps what it opened) and stays until released.
class OtherProgram {
public:
    explicit OtherProgram(const std::function<bool()> &open) {
        int ready[2];
        int release[2];
        // Programs the test starts meanwhile must not keep the release pipe open.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const char held = open() ? 'y' : 'n';
            // Stays in open's hands (open keeps what it opened) until the parent lets go of its end.
            (void)!::write(ready[1], &held, 1);
            char end = 0;
            (void)!::read(release[0], &end, 1);
            std::_Exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~OtherProgram() { end(); }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    // Lets the child end and waits for it.
    void end() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }

    pid_t pid() const { return pid_; }
    bool held() const { return held_; }

private:
    pid_t pid_ = 0;
    int release_ = -1;
    bool held_ = false;
};
