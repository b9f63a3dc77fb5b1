// Test support for scrambled data as the unit holds it: an area decoded in one run, and the date the unit
// reads from a radar-mute section it was sent.
#pragma once

#include "package/Bytes.h"
#include "package/Calendar.h"
#include "package/Scramble.h"

#include <cstdint>
#include <vector>

// A scrambled area as the unit stores it: decoded in one run from a reset rolling state.
inline std::vector<uint8_t> decoded(std::vector<uint8_t> bytes) {
    ScrambleState state;
    Scramble_reset(&state);
    Scramble_decode(&state, uint32_t(bytes.size()), bytes.data());
    return bytes;
}

// The radar-mute date the unit shows after an update ("%d%02d%02d" as a number). The section carries its
// date plain but goes to the unit with the scramble flag, so the unit holds it decoded and reads the date
// from the decoded first word. section holds at least 4 bytes.
inline uint32_t RadarMuteDateAsHeld(const uint8_t *section) {
    const std::vector<uint8_t> head = decoded(std::vector<uint8_t>(section, section + 4));
    CalendarRecord date;
    SecondsToCalendar(Bytes_u32(head.data(), head.size(), 0), &date);
    return Calendar_dateNumber(date);
}
