/*
 * Converts an unsigned count of seconds since 1970-01-01 00:00 into calendar fields: whole years
 * are subtracted first, then whole months of the year reached, and the remainder gives day, hour,
 * minute and second. Calendar_dateNumber packs a record's date into one decimal number.
 */
#include "base/Calendar.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint8_t kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool isLeapYear(uint32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

}  // namespace

void SecondsToCalendar(uint32_t seconds, CalendarRecord *out) {
    uint32_t remaining = seconds;
    uint32_t year = 1970;
    for (;;) {
        const uint32_t yearLength = (isLeapYear(year) ? 366u : 365u) * kSecondsPerDay;
        if (remaining < yearLength) {
            break;
        }
        remaining -= yearLength;
        ++year;
    }
    const uint8_t *months = kMonthDays[isLeapYear(year) ? 1 : 0];
    uint32_t month = 1;
    // December is never subtracted, so whatever remains of the year stays in month 12.
    while (month < 12 && remaining >= months[month - 1] * kSecondsPerDay) {
        remaining -= months[month - 1] * kSecondsPerDay;
        ++month;
    }
    out->year = uint16_t(year);
    out->month = uint8_t(month);
    // Days count from 1. For example, 2678400 seconds is exactly January's 31 days, so the result
    // is month 2 with remaining 0, which gives day 1 at 00:00:00.
    out->day = uint8_t(remaining / kSecondsPerDay + 1);
    out->hour = uint8_t(remaining % kSecondsPerDay / 3600);
    out->minute = uint8_t(remaining % 3600 / 60);
    out->second = uint8_t(remaining % 60);
}

uint32_t Calendar_dateNumber(const CalendarRecord &date) {
    return uint32_t(date.year) * 10000 + uint32_t(date.month) * 100 + date.day;
}
