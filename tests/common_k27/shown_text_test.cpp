// Texts of packages, units and the system as they are shown: every control character (C0, DEL, C1), every
// bidirectional control and every byte that is not valid UTF-8 (or, for a GBK text, not GBK) escaped,
// everything else as it is.
#include "common_k27/ShownText.h"

#include "base/GbkText.h"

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
        {"\x1f\x20", "\\x1f ", true},
        {"c1 \xc2\x9b"
         "2J \xc2\x80",
         "c1 \\u009b2J \\u0080", true},
        {"\xc2\x9f\xc2\xa0 last C1, then a no-break space", "\\u009f\xc2\xa0 last C1, then a no-break space", true},
        {"\xc2\xa0 no-break space", "\xc2\xa0 no-break space", false},
        // The bidirectional controls, and their neighbours that are no controls.
        {"abc\xe2\x80\xae"
         "fdp.exe",
         "abc\\u202efdp.exe", true},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d", true},
        {"\xe2\x81\xa6x\xe2\x81\xa7x\xe2\x81\xa8x\xe2\x81\xa9", "\\u2066x\\u2067x\\u2068x\\u2069", true},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", false},
        {"", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ShownText_escaped(c.text), c.shown) << c.shown;
        EXPECT_EQ(ShownText_hasControl(c.text), c.control) << c.shown;
        EXPECT_EQ(ShownText_escaped(c.shown), c.shown) << "escaping twice changes nothing: " << c.shown;
    }
}

// Bytes that are not UTF-8 are escaped one by one, and what follows them is read afresh: the result is always
// valid UTF-8 (as a JSON writer needs it).
TEST(ShownText, BytesThatAreNotUtf8AreEscapedOneByOne) {
    struct Case {
        const char *label;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"stray bytes", "K27\xff", "K27\\xff"},
        {"lone continuation", "\x80\xbf", "\\x80\\xbf"},
        {"C1 as one byte",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"cut-off character at the end", "ab\xe5\x8c", "ab\\xe5\\x8c"},
        {"cut-off character before ASCII",
         "\xe5\x8c"
         "A",
         "\\xe5\\x8cA"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"smallest three-byte form", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"last before the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"leads that never start a character", "\xc1\xbf\xf5\x80\xf8", "\\xc1\\xbf\\xf5\\x80\\xf8"},
        {"overlong just below U+0800", "\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
        {"a lead past U+10FFFF with its three continuations", "\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
        {"DEL where a continuation is due", "\xe5\x8c\x7f", "\\xe5\\x8c\\x7f"},
        {"a lead where a continuation is due", "\xe5\x8c\xc0\x80", "\\xe5\\x8c\\xc0\\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ShownText_escaped(c.text), c.shown);
        EXPECT_EQ(ShownText_escaped(c.shown), c.shown);
    }
    // Invalid bytes are no control characters: configure leaves them to the GBK conversion, which refuses them.
    EXPECT_FALSE(ShownText_hasControl("K27\xff"));
}

// A GBK text is converted first: its two-byte characters are no controls, and a byte that is no part of a
// GBK character is shown escaped, never dropped nor replaced.
TEST(ShownText, GbkTextsAreConvertedAndWhatIsNotGbkIsEscaped) {
    struct Case {
        const char *label;
        std::string gbk;
        std::string shown;
    };
    const Case cases[] = {
        {"Chinese and ESC", "\xB1\xB1\xBE\xA9\x1b", "北京\\x1b"},
        {"0xFF", "K27\xff", "K27\\xff"},
        {"lead byte cut off", "AB\x9b", "AB\\x9b"},
        {"lead byte before ASCII",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"newline and DEL", "a\nb\x7f", "a\\x0ab\\x7f"},
        // UTF-8 bytes of a C1 control read as GBK are a Chinese character, not a control.
        {"C1 in UTF-8 read as GBK", "\xc2\x9b", "聸"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string shown = ShownText_fromGbk(c.gbk.data(), c.gbk.size());
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(ShownText_escaped(shown), shown);
    }
    EXPECT_EQ(ShownText_fromGbk("\xB1\xB1\xBE\xA9\x1b"), "北京\\x1b");
    EXPECT_EQ(ShownText_fromGbk(nullptr), "");
    EXPECT_EQ(ShownText_fromGbk(std::string("TQA\0\x1b", 5).data(), 5), "TQA") << "a GBK text ends at its NUL";
}

}  // namespace
