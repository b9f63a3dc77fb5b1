// Texts of packages and units as they are shown: every control character (C0, DEL, C1) escaped, everything
// else as it is.
#include "common_k27/ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, ControlCharactersAreEscapedAndNothingElseChanges) {
    struct Case {
        std::string text;
        std::string shown;
        bool control;
    };
    const Case cases[] = {
        {"TQA demo", "TQA demo", false},
        {"北京 \\ ~", "北京 \\ ~", false},
        {"a\nPort  99", "a\\x0aPort  99", true},
        {"\x1b[31mred\r", "\\x1b[31mred\\x0d", true},
        {std::string("nul\0end", 7), "nul\\x00end", true},
        {"del\x7f", "del\\x7f", true},
        {"c1 \xc2\x9b"
         "2J \xc2\x80",
         "c1 \\u009b2J \\u0080", true},
        {"\xc2\xa0 no-break space", "\xc2\xa0 no-break space", false},
        {"", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ShownText_escaped(c.text), c.shown) << c.shown;
        EXPECT_EQ(ShownText_hasControl(c.text), c.control) << c.shown;
    }
    // A GBK text is converted first: its two-byte characters are no controls.
    EXPECT_EQ(ShownText_fromGbk("\xB1\xB1\xBE\xA9\x1b"), "北京\\x1b");
}

}  // namespace
