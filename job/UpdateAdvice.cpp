/*
 * Turns a failed update's result code into one line of advice for the user. The code is given
 * either directly or read back from the end of the job's final message. UpdateAdvice_forMessage
 * finds the code after the last two blanks and hands it to UpdateAdvice_forCode. That function
 * searches the table in order and returns the first text whose code matches; codes not listed give
 * nullptr.
 */
#include "job/UpdateAdvice.h"

#include "common_k27/KV_Machine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct Advice {
    int32_t code;
    const char *text;
};

// By result code: the setting check's refusals (nothing written yet) and the write steps that failed.
constexpr Advice kAdvice[] = {
    {KV_CHECK_TOO_LARGE,
     "The package does not fit the unit's flash: choose fewer provinces, or use the package made for this unit."},
    {KV_CHECK_NO_VOICE, "The package has no voice data for this unit: use the package made for this unit."},
    {KV_CHECK_NO_GPS, "The package lacks the GPS data this unit needs: use the package made for this unit."},
    {KV_CHECK_NO_OLED, "The unit needs screen (oled) data that the package lacks: use the package made for this unit."},
    {KV_CHECK_MAIN_SETTING_FAILED,
     "The unit's setting block could not be written: check the cable and power, then update again."},
    {KV_CHECK_NO_PROGRAM, "No program in the package fits the unit's board: use the package made for this unit."},
    {KV_CHECK_NO_BOOT, "The package has no boot image for the unit: use the package made for this unit."},
    {KV_WRITE_BOOT_FAILED,
     "The unit was disconnected or stopped answering while its boot image was written: connect it and update "
     "again."},
    {KV_WRITE_PROGRAM_FAILED,
     "The unit was disconnected or stopped answering while its program was written: connect it and update "
     "again."},
    {KV_WRITE_VOICE_FAILED,
     "The unit was disconnected or stopped answering while its voice data was written: connect it and update "
     "again."},
    {KV_WRITE_RADAR_MUTE_FAILED,
     "The unit was disconnected or stopped answering while its radar-mute data was written: connect it and "
     "update again."},
    {KV_WRITE_UPDATE_TOOL_OR_OLED_FAILED,
     "The unit was disconnected or stopped answering while its update tool or screen data was written: "
     "connect it and update again."},
    {KV_WRITE_GPS_FAILED,
     "The unit was disconnected or stopped answering while its GPS data was written: connect it and update "
     "again."},
    {KV_WRITE_CLIENT_FAILED,
     "The unit was disconnected or stopped answering while its client block was written: "
     "connect it and update again."},
};

}  // namespace

const char *UpdateAdvice_forCode(int32_t code) {
    for (const Advice &advice : kAdvice) {
        if (advice.code == code) {
            return advice.text;
        }
    }
    return nullptr;
}

const char *UpdateAdvice_forMessage(const char *message) {
    if (message == nullptr) {
        return nullptr;
    }
    // The job appends "  %d" to its text; the code is what follows the last two blanks.
    const char *blanks = nullptr;
    // Searching again from p + 1 lets runs of blanks overlap, so the last pair wins. With "Update
    // Failed!   -6" (three blanks), matches start at the first and the second blank; the second is
    // kept, and blanks + 2 is "-6".
    for (const char *p = strstr(message, "  "); p != nullptr; p = strstr(p + 1, "  ")) {
        blanks = p;
    }
    // A message that ends in its two blanks carries no code.
    if (blanks == nullptr || blanks[2] == '\0') {
        return nullptr;
    }
    char *end = nullptr;
    // strtol sets errno only when it fails, so errno is cleared first to tell an overflow from a
    // stale value.
    errno = 0;
    const long code = strtol(blanks + 2, &end, 10);
    // Refused here: text after the digits, no digits at all, an overflow, or a long value outside
    // int32_t (long can be wider). For "-6", end stops at the terminator and the code is -6.
    if (errno != 0 || *end != '\0' || end == blanks + 2 || code < INT32_MIN || code > INT32_MAX) {
        return nullptr;
    }
    return UpdateAdvice_forCode(int32_t(code));
}
