// GBK texts shown as UTF-8 and operator texts stored as GBK.
#include "base/GbkText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GbkTextTest, ConvertsBothWays) {
    const std::string gbk = "TQA \xB1\xB1\xBE\xA9";  // "TQA 北京"
    std::string utf8;
    EXPECT_EQ(GbkText_toUtf8(gbk.data(), gbk.size(), &utf8), 1);
    EXPECT_EQ(utf8, "TQA 北京");
    std::string back;
    EXPECT_EQ(GbkText_fromUtf8(utf8.data(), utf8.size(), &back), 1);
    EXPECT_EQ(back, gbk);
}

TEST(GbkTextTest, StopsAtTheTerminatorOrTheLength) {
    const char block[8] = {'T', 'Q', 'A', '\0', 'x', 'y', 'z', 'w'};
    std::string utf8;
    EXPECT_EQ(GbkText_toUtf8(block, sizeof block, &utf8), 1);
    EXPECT_EQ(utf8, "TQA");
    EXPECT_EQ(GbkText_toUtf8(block + 4, 4, &utf8), 1);  // no terminator: the length ends it
    EXPECT_EQ(utf8, "xyzw");
}

TEST(GbkTextTest, ReplacesWhatIsNotGbkAndRefusesWhatGbkCannotHold) {
    struct Case {
        const char *label;
        std::string gbk;
        std::string expected;
    };
    const Case shown[] = {
        {"invalid lead byte",
         "A\xFF"
         "B",
         "A\xEF\xBF\xBD"
         "B"},
        {"lead byte cut off at the end", "AB\xB1", "AB\xEF\xBF\xBD"},
    };
    for (const Case &c : shown) {
        SCOPED_TRACE(c.label);
        std::string utf8;
        EXPECT_EQ(GbkText_toUtf8(c.gbk.data(), c.gbk.size(), &utf8), 0);
        EXPECT_EQ(utf8, c.expected);
    }
    for (const std::string &text : {std::string("\xF0\x9F\x98\x80"), std::string("ab\xC3")}) {  // emoji; cut UTF-8
        std::string gbk = "old";
        EXPECT_EQ(GbkText_fromUtf8(text.data(), text.size(), &gbk), 0);
        EXPECT_TRUE(gbk.empty());
    }
}

// The marking form hands each byte that is not part of a GBK character to its mark, and converts the rest.
TEST(GbkTextTest, MarksEachByteThatIsNotGbk) {
    const auto mark = [](uint8_t byte, std::string *utf8) { *utf8 += "<" + std::to_string(byte) + ">"; };
    std::string utf8;
    const std::string gbk = "\xFF\xB1\xB1\x81\x20\xB1";  // 0xFF, "北", a lead byte before a space, a cut lead byte
    EXPECT_EQ(GbkText_toUtf8Marking(gbk.data(), gbk.size(), mark, &utf8), 0);
    EXPECT_EQ(utf8, "<255>北<129> <177>");
    EXPECT_EQ(GbkText_toUtf8Marking("TQA", 3, mark, &utf8), 1);
    EXPECT_EQ(utf8, "TQA");
    EXPECT_EQ(GbkText_toUtf8Marking("TQA", 3, nullptr, &utf8), 0);
}

}  // namespace
