// The dates of the data a unit carries (gps, voice, radar mute), as a front end shows and compares them.
// A blank unit's date word is erased flash (0xFFFFFFFF); it stands for no date at all, not for a day in
// the year 2106.
#pragma once

#include "base/Calendar.h"

#include <cstddef>
#include <cstdint>

// The date word of erased flash.
inline constexpr uint32_t kUnitDateErasedWord = 0xFFFFFFFFu;

// True when date carries no date: year 0 (nothing was read) or the calendar record of the erased word.
bool UnitDate_isAbsent(const CalendarRecord &date);

// The date as year * 10000 + month * 100 + day; 0 when the date is absent.
uint32_t UnitDate_number(const CalendarRecord &date);

// The date written "%d%02d%02d" (year, month, day) into destination (capacity bytes, NUL-terminated, cut
// to fit); the empty text when the date is absent. Returns destination.
const char *UnitDate_text(const CalendarRecord &date, char *destination, size_t capacity);
