// The test's end of a simulated unit's hold: a Unix socket that a unit stopped by its fault switch (the
// "hold" of TORVANE_TEST_UNIT_FAULTS, or SimUnit_stopAfterReports with a socket) connects to. The unit, and the
// job that drives it, stays at that point until the test releases it, so a test acts on a job at a known point
// instead of racing it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

class UnitHold {
public:
    // Listens at path (the image's path with ".hold" for the variable's switch).
    explicit UnitHold(const std::string &path) : path_(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            return;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ >= 0 && (::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
                               ::listen(listener_, 4) != 0)) {
            ::close(listener_);
            listener_ = -1;
        }
    }
    ~UnitHold() {
        release();
        if (listener_ >= 0) {
            ::close(listener_);
            ::unlink(path_.c_str());
        }
    }
    UnitHold(const UnitHold &) = delete;
    UnitHold &operator=(const UnitHold &) = delete;

    // True once the unit has stopped and says it is held (within boundMs; 0 only looks, for a test that waits
    // while it keeps an event loop running).
    bool waitHeld(int boundMs = 60000) {
        if (saidHeld_) {
            return true;
        }
        pollfd ready{listener_, POLLIN, 0};
        if (held_ < 0 && (listener_ < 0 || ::poll(&ready, 1, boundMs) != 1 ||
                          (held_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) < 0)) {
            return false;
        }
        char said[5] = {};
        pollfd words{held_, POLLIN, 0};
        saidHeld_ = ::poll(&words, 1, boundMs) == 1 && ::recv(held_, said, sizeof said, MSG_WAITALL) == 5 &&
                    std::memcmp(said, "held\n", 5) == 0;
        return saidHeld_;
    }

    // Lets the unit answer again.
    void release() {
        if (held_ >= 0) {
            ::close(held_);
            held_ = -1;
        }
        saidHeld_ = false;
    }

private:
    std::string path_;
    int listener_ = -1;
    int held_ = -1;
    bool saidHeld_ = false;
};
