// Ctrl-C, SIGTERM and SIGHUP while update or update --all runs. Outside a write a signal ends the program at
// once, as it always did. While a unit is being written, stopping would leave it incomplete: the first Ctrl-C
// only warns (and the jobs go on); a second Ctrl-C, or SIGTERM or SIGHUP, stops every job at its next report,
// after which the command names every unit it left incomplete and exits 128 + the signal. No signal handler
// runs: the signals are blocked and read from a signalfd by a thread of their own, which also prints the words.
// A command that waits for units (update --all --watch) is ended by a signal between writes too: it stops
// rather than ending at once, so that it can sum up what it did.
#pragma once

#include "common_k27/ReportChannel.h"

#include <functional>
#include <string>

struct UnitDevice;

// Printed on the first Ctrl-C during a write.
inline constexpr char kCliInterruptWarning[] =
    "torvane-cli: a unit is being written: stopping now leaves it incomplete, and it must be updated again. "
    "Press Ctrl-C again to stop anyway.";

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in the threads it starts later; call it before
// starting the jobs' threads) and starts the thread that takes them: say prints one line on standard error the
// command's way (called on that thread). False, with nothing changed, when the signalfd, the pipe or the thread
// cannot be had. Call CliInterrupt_uninstall before the command returns. With stopWhenIdle a signal while no
// unit is being written stops the jobs (CliInterrupt_stopSignal) instead of ending the program, and say is
// called with the stopping line.
bool CliInterrupt_install(std::function<void(const std::string &line)> say, bool stopWhenIdle = false);

// Ends the thread and unblocks the signals again.
void CliInterrupt_uninstall();

// The signal that stopped the jobs; 0 while none has.
int CliInterrupt_stopSignal();

// "SIGINT", "SIGTERM", "SIGHUP" (else "signal N").
std::string CliInterrupt_signalName(int signal);

// One unit's watch over its update job: it sees, report by report, when the job begins to change the unit (its
// first erase or write) and refuses every report once the jobs are stopped.
class CliWriteWatch {
public:
    CliWriteWatch() = default;
    ~CliWriteWatch();
    CliWriteWatch(const CliWriteWatch &) = delete;
    CliWriteWatch &operator=(const CliWriteWatch &) = delete;

    // Puts the watch between device and its connected unit. False when the device holds no open channel.
    bool watch(UnitDevice *device);
    // The job has ended: the unit is no longer being written.
    void end();
    // True once the job began to change the unit.
    bool written() const { return written_; }
    // True when the stop refused a report while the unit was being written: it is incomplete.
    bool stopped() const { return stopped_; }
    // The unit's own channel behind the watch (null before watch).
    const ReportChannel *channel() const { return inner_; }

private:
    friend class CliWatchedChannel;
    const ReportChannel *inner_ = nullptr;
    bool writing_ = false;
    bool written_ = false;
    bool stopped_ = false;
};
