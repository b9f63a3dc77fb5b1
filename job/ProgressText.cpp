/*
 * Formats the two progress-bar strings into a caller's buffer: a download's percentage, speed and
 * time left, and a device operation's message, percentage and elapsed seconds. Each returns the
 * buffer, or a literal empty string when there is none.
 */
#include "job/ProgressText.h"

#include "base/TextUtil.h"

#include <cstring>

namespace {

// Appends formatted text to destination as far as it fits.
template <typename... Args>
void append(char *destination, size_t capacity, const char *format, Args... args) {
    // Appends after the text already there; once no byte beyond the terminator is left, every
    // later piece is skipped.
    const size_t used = std::strlen(destination);
    if (used + 1 < capacity) {
        Text_format(destination + used, capacity - used, format, args...);
    }
}

}  // namespace

const char *ProgressText_download(char *destination, size_t capacity, uint64_t speed, uint32_t received, uint32_t total,
                                  const ProgressWords &words) {
    if (destination == nullptr || capacity == 0) {
        return "";
    }
    destination[0] = '\0';
    const double kibPerSecond = speed / 100000.0;
    // Without a known total (no Content-Length) neither a percentage nor a remaining time can be told.
    uint64_t remaining = 0;
    if (speed != 0 && total != 0) {
        // The download total minus the bytes received, as the unsigned 32-bit count the downloader keeps.
        const double seconds = double((total - received) / 1024u) / kibPerSecond;
        remaining = seconds >= 1.8e19 ? UINT64_MAX : uint64_t(seconds);
    }
    const double percent = total != 0 ? double(received) / double(total) * 100.0 : 0.0;
    append(destination, capacity, "%s%.02f%% %s%.02fKb/s  %s", words.updatedPercent, percent, words.speed, kibPerSecond,
           words.remainingTime);
    // Example: 3725 seconds shows 1 hour, 2 minutes and 5 seconds; a zero hours or minutes part is
    // left out.
    const uint64_t hours = remaining / 3600;
    const uint64_t minutes = remaining % 3600 / 60;
    if (hours != 0) {
        append(destination, capacity, "%llu%s", static_cast<unsigned long long>(hours), words.hour);
    }
    if (minutes != 0) {
        append(destination, capacity, "%llu%s", static_cast<unsigned long long>(minutes), words.minute);
    }
    append(destination, capacity, "%llu%s", static_cast<unsigned long long>(remaining % 60), words.second);
    return destination;
}

const char *ProgressText_device(char *destination, size_t capacity, const char *message, uint32_t value,
                                uint32_t startTick, uint32_t nowTick, const ProgressWords &words) {
    if (destination == nullptr || capacity == 0) {
        return "";
    }
    // Unsigned subtraction keeps the span right across a tick wrap: start 0xFFFFFF00 and now 0x300
    // give 1024 ms, so 1 second.
    const uint32_t seconds = (nowTick - startTick) / 1000u;
    Text_format(destination, capacity, "%s%s %.02f%%   %s %u %s", message != nullptr ? message : "", words.updated,
                value / 100.0, words.time, seconds, words.second);
    return destination;
}
