// Calendar conversion of the unsigned second counts (since 1970-01-01 00:00, no time zone) found in
// database files and unit records.
#pragma once

#include <cstdint>

struct CalendarRecord {
    uint8_t second;  // 0..59
    uint8_t minute;  // 0..59
    uint8_t hour;    // 0..23
    uint8_t day;     // 1..31
    uint8_t month;   // 1..12
    uint16_t year;   // 1970 and later
};

// Fills every field of *out from the second count, with the tool's own year and month tables.
void SecondsToCalendar(uint32_t seconds, CalendarRecord *out);

// The date as the number year * 10000 + month * 100 + day (0 for an all-zero record).
uint32_t Calendar_dateNumber(const CalendarRecord &date);
