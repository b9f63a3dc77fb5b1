// Opening a unit's HID interface by its device path is the platform's job: a hidraw node on Linux, the
// simulated unit in tests and in torvane-cli. The unit device holds one opener and asks it for a report
// channel whenever it connects.
#pragma once

#include "common_k27/ReportChannel.h"

#include <memory>
#include <string>

class HidPortOpener {
public:
    virtual ~HidPortOpener() = default;

    // Opens the HID interface named by path: a new channel (ownership passes to the caller), or null
    // when the path cannot be opened.
    virtual std::unique_ptr<ReportChannel> open(const char *path) = 0;

    // When the last open was refused because another program drives the unit (it holds the unit's lock):
    // that refusal, naming the unit and the other program's PID where it can be had. Empty after a success,
    // after any other failure, and for an opener that takes no lock.
    virtual std::string lastInUseText() const { return std::string(); }
};
