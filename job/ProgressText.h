// The two progress texts of the main window's progress bar: download statistics and the progress of a
// device operation. Pure formatting; the window sets the bar's position and text.
#pragma once

#include <cstddef>
#include <cstdint>

// Download statistics for speed (as the downloader posts it, 64-bit: 100000 = 1 KiB/s), received and total
// bytes: "Updated percent" 50.00% "Speed" 100.00Kb/s "Remaining time" [h"Hour"][m"Minute"]s"Second".
// A total of 0 (not known) shows 0.00 percent and 0 seconds; a speed of 0 gives 0 seconds. Writes at most capacity - 1
// characters; returns destination.
const char *ProgressText_download(char *destination, size_t capacity, uint64_t speed, uint32_t received,
                                  uint32_t total);

// Device progress: the progress message (GBK, shown first), "Updated", value / 100 with two decimals and
// "%", "Time" and the whole seconds from startTick to nowTick (unsigned 32-bit millisecond ticks), then
// "Second". Writes at most capacity - 1 characters; returns destination.
const char *ProgressText_device(char *destination, size_t capacity, const char *message, uint32_t value,
                                uint32_t startTick, uint32_t nowTick);
