// The two progress texts of the main window's progress bar: download statistics and the progress of a
// device operation. Pure formatting; the window sets the bar's position and text.
#pragma once

#include <cstddef>
#include <cstdint>

// The words of the two progress texts. The command line shows kProgressWords; the window puts in the words of
// its language (any encoding, as long as the message given is in the same one).
struct ProgressWords {
    const char *updatedPercent;  // before a download's percentage
    const char *speed;           // before its speed
    const char *remainingTime;   // before its time left
    const char *hour;            // after the hours of the time left
    const char *minute;          // after its minutes
    const char *second;          // after its seconds, and after the seconds a device operation has taken
    const char *updated;         // after a device operation's progress message, before its percentage
    const char *time;            // before the seconds it has taken
};
inline constexpr ProgressWords kProgressWords{"Updated percent", "Speed",  "Remaining time", "Hour",
                                              "Minute",          "Second", "Updated",        "Time"};

// Download statistics for speed (as the downloader posts it, 64-bit: 100000 = 1 KiB/s), received and total
// bytes: "Updated percent" 50.00% "Speed" 100.00Kb/s "Remaining time" [h"Hour"][m"Minute"]s"Second".
// A total of 0 (not known) shows 0.00 percent and 0 seconds; a speed of 0 gives 0 seconds. Writes at most capacity - 1
// characters; returns destination. words: the words put in (kProgressWords gives the texts above).
const char *ProgressText_download(char *destination, size_t capacity, uint64_t speed, uint32_t received, uint32_t total,
                                  const ProgressWords &words = kProgressWords);

// Device progress: the progress message (GBK, shown first), "Updated", value / 100 with two decimals and
// "%", "Time" and the whole seconds from startTick to nowTick (unsigned 32-bit millisecond ticks), then
// "Second". Writes at most capacity - 1 characters; returns destination. words as for ProgressText_download.
const char *ProgressText_device(char *destination, size_t capacity, const char *message, uint32_t value,
                                uint32_t startTick, uint32_t nowTick, const ProgressWords &words = kProgressWords);
