// Dates of the unit's data as front ends show and compare them: an erased date word is no date.
#include "common_k27/UnitDate.h"

#include <gtest/gtest.h>

#include <string>

TEST(UnitDate, ErasedWordIsAbsent) {
    struct Case {
        const char *name;
        uint32_t word;  // seconds since 1970 as the unit stores them
        bool absent;
        uint32_t number;
        std::string text;
    };
    const Case cases[] = {
        {"erased flash", kUnitDateErasedWord, true, 0, ""},
        {"one second before the erased word", kUnitDateErasedWord - 1, false, 21060207, "21060207"},
        {"a real date", 1709596800u, false, 20240305, "20240305"},  // 2024-03-05 00:00:00
        {"the first second of 1970", 0, false, 19700101, "19700101"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CalendarRecord date{};
        SecondsToCalendar(c.word, &date);
        char text[16];
        EXPECT_EQ(UnitDate_isAbsent(date), c.absent);
        EXPECT_EQ(UnitDate_number(date), c.number);
        EXPECT_EQ(UnitDate_text(date, text, sizeof text), c.text);
    }
}

TEST(UnitDate, NothingReadIsAbsent) {
    const CalendarRecord none{};
    char text[4] = "xyz";
    EXPECT_TRUE(UnitDate_isAbsent(none));
    EXPECT_EQ(UnitDate_number(none), 0u);
    EXPECT_STREQ(UnitDate_text(none, text, sizeof text), "");
    // A buffer too small for the date is cut, never overrun.
    CalendarRecord date{};
    SecondsToCalendar(1709596800u, &date);
    EXPECT_STREQ(UnitDate_text(date, text, sizeof text), "202");
}
