// Opening a unit's HID interface by its device path is the platform's job: a hidraw node on Linux, the
// simulated unit in tests and in torvane-cli. The unit device holds one opener and asks it for a report
// channel whenever it connects.
#pragma once

#include "common_k27/ReportChannel.h"

#include <memory>

class HidPortOpener {
public:
    virtual ~HidPortOpener() = default;

    // Opens the HID interface named by path: a new channel (ownership passes to the caller), or null
    // when the path cannot be opened.
    virtual std::unique_ptr<ReportChannel> open(const char *path) = 0;
};
