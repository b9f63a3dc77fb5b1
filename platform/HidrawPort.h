// The Linux port opener: a device path text names a hidraw node ("/dev/hidraw3?vid_0416&pid_b500", the
// part from the last "?" on carries the ids and is not part of the node) or the virtual unit
// ("virtual:<image file>?vid_0416&pid_b500"). A node is opened read-write and non-blocking, locked for this
// program alone and handed to the fd report channel; the virtual unit is the simulated unit over its image
// file, which locks the file the same way.
#pragma once

#include "common_k27/HidPort.h"

#include <cstdint>
#include <memory>
#include <string>

// Opens the hidraw node of path (the "?" part removed) and returns its channel, which holds the unit lock
// on the node (UnitLock_take) until it is freed; or null with *failure (may be null) set to the reason. A
// node the user may not open (EACCES) gets a hint on installing the udev rule; a node another program holds
// is refused at once with *inUse (may be null) set and the holder's PID in the reason where it can be had.
std::unique_ptr<ReportChannel> HidrawPort_open(const char *path, std::string *failure, bool *inUse = nullptr);

// Whether another program drives the unit of path (a hidraw node's or the virtual unit's path text), as a
// list of units shows it: true with *holder (may be null) set to its PID, 0 when that cannot be had. Takes
// nothing, so it never gets in the way of a program opening the unit (see UnitLock_isHeld).
bool HidrawPort_isInUse(const char *path, int64_t *holder);

// The opener the unit device holds on Linux. Failures are logged; the last one can be asked for.
class HidrawPortOpener final : public HidPortOpener {
public:
    // Virtual unit paths go to the simulated unit over their image, every other path to HidrawPort_open.
    std::unique_ptr<ReportChannel> open(const char *path) override;

    // Channels opened so far.
    uint64_t openedCount() const { return openedCount_; }

    // Reason the last open failed; empty after a success.
    const std::string &lastFailure() const { return lastFailure_; }

    // True when the last open failed because another program holds the unit.
    bool lastInUse() const { return lastInUse_; }

    // The reason of the last failure when it was the unit in use, else empty.
    std::string lastInUseText() const override { return lastInUse_ ? lastFailure_ : std::string(); }

private:
    uint64_t openedCount_ = 0;
    std::string lastFailure_;
    bool lastInUse_ = false;
};
