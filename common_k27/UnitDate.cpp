/*
 * Decides whether a unit's date record carries a date at all; present dates become a
 * year-month-day number or digit text, while absent ones become 0 or the empty text.
 */
#include "common_k27/UnitDate.h"

#include "base/TextUtil.h"

bool UnitDate_isAbsent(const CalendarRecord &date) {
    if (date.year == 0) {
        return true;
    }
    // The calendar conversion is one-to-one down to the second, so only the erased word gives this record.
    CalendarRecord erased{};
    SecondsToCalendar(kUnitDateErasedWord, &erased);
    return date.year == erased.year && date.month == erased.month && date.day == erased.day &&
           date.hour == erased.hour && date.minute == erased.minute && date.second == erased.second;
}

uint32_t UnitDate_number(const CalendarRecord &date) {
    return UnitDate_isAbsent(date) ? 0 : Calendar_dateNumber(date);
}

const char *UnitDate_text(const CalendarRecord &date, char *destination, size_t capacity) {
    // Zero capacity leaves no room even for the terminating NUL, so the buffer is not touched.
    if (capacity == 0) {
        return destination;
    }
    destination[0] = '\0';
    if (!UnitDate_isAbsent(date)) {
        Text_format(destination, capacity, "%d%02d%02d", int(date.year), int(date.month), int(date.day));
    }
    return destination;
}
