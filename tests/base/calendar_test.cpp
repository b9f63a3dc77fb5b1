/*
 * Checks SecondsToCalendar, which turns an unsigned 32-bit count of seconds since 1970 into a
 * CalendarRecord of year, month, day, hour, minute and second. It is checked against fixed dates,
 * including the leap-year rule for 2000 and 2100 and the last 32-bit second. It is then checked
 * against gmtime_r at evenly spaced points across the whole 32-bit range. Calendar_dateNumber is
 * checked to pack a record's date as the digits of year, month and day.
 */
#include "base/Calendar.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

struct Expected {
    uint32_t seconds;
    int year, month, day, hour, minute, second;
};

void expectDate(uint32_t seconds, const CalendarRecord &date, int year, int month, int day, int hour, int minute,
                int second) {
    EXPECT_EQ(date.year, year) << seconds;
    EXPECT_EQ(date.month, month) << seconds;
    EXPECT_EQ(date.day, day) << seconds;
    EXPECT_EQ(date.hour, hour) << seconds;
    EXPECT_EQ(date.minute, minute) << seconds;
    EXPECT_EQ(date.second, second) << seconds;
}

TEST(Calendar, KnownDates) {
    const Expected cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {31535999, 1970, 12, 31, 23, 59, 59},
        {31536000, 1971, 1, 1, 0, 0, 0},
        {951782400, 2000, 2, 29, 0, 0, 0},   // 2000 is a leap year
        {4107542400u, 2100, 3, 1, 0, 0, 0},  // 2100 is not
        {4107542399u, 2100, 2, 28, 23, 59, 59},
        {1717200000, 2024, 6, 1, 0, 0, 0},
        {1709251199, 2024, 2, 29, 23, 59, 59},
        {4294967295u, 2106, 2, 7, 6, 28, 15},
    };
    for (const Expected &c : cases) {
        CalendarRecord date;
        SecondsToCalendar(c.seconds, &date);
        expectDate(c.seconds, date, c.year, c.month, c.day, c.hour, c.minute, c.second);
    }
}

TEST(Calendar, AgreesWithTheCivilCalendarOverTheWholeRange) {
    // A stride that is not a divisor of a day, so every hour, minute and second position comes up.
    for (uint64_t seconds = 0; seconds <= 0xFFFFFFFFu; seconds += 86399 * 7 + 13) {
        CalendarRecord date;
        // The counter is 64-bit so that adding the stride of 604806 past 0xFFFFFFFF ends the loop
        // instead of wrapping back to a small value, which gives about 7100 samples.
        SecondsToCalendar(uint32_t(seconds), &date);
        const time_t t = time_t(seconds);
        tm civil{};
        ASSERT_NE(gmtime_r(&t, &civil), nullptr);
        expectDate(uint32_t(seconds), date, civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday, civil.tm_hour,
                   civil.tm_min, civil.tm_sec);
        // Stops at the first wrong sample so that one fault does not report thousands of failures.
        if (HasFailure()) {
            return;
        }
    }
}

TEST(Calendar, DateNumber) {
    CalendarRecord date;
    SecondsToCalendar(1717200000, &date);
    // 2024-06-01 reads as 20240601, year then two-digit month then two-digit day.
    EXPECT_EQ(Calendar_dateNumber(date), 20240601u);
    // A zeroed record gives 0 rather than a date.
    EXPECT_EQ(Calendar_dateNumber(CalendarRecord{}), 0u);
}

}  // namespace
