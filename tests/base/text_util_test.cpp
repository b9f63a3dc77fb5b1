/*
 * Tests the text helpers against edge inputs: field splitting with trimming and a field limit,
 * integer parsing, in-place trimming, bounded formatting and copying, duplication, and case-blind
 * extension matching. The split and commas helpers only build inputs and gather results, and each
 * test stands alone.
 */
#include "base/TextUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies each start and length pair the splitter reports into a string; the default length of 0
// lets the scan run to the NUL.
std::vector<std::string> split(const char *line, int length = 0) {
    const char *starts[kTextMaxFields];
    int lengths[kTextMaxFields];
    const int count = Text_splitFields(starts, lengths, line, length);
    std::vector<std::string> fields;
    for (int i = 0; i < count; ++i) {
        fields.emplace_back(starts[i], size_t(lengths[i]));
    }
    return fields;
}

// Builds count plus one fields. For example, commas(19) gives 20 fields, which the splitter keeps,
// while commas(20) gives 21, which it rejects with no fields at all.
std::string commas(int count) {
    std::string line = "f";
    for (int i = 0; i < count; ++i) {
        line += ",f";
    }
    return line;
}

TEST(TextUtil, SplitFieldsTrimsEachFieldAndRejectsTwentyCommas) {
    using Fields = std::vector<std::string>;
    EXPECT_EQ(split(" a , b\t,\r\nc "), (Fields{"a", "b", "c"}));
    EXPECT_EQ(split("  whole line  "), (Fields{"whole line"}));
    // Empty fields survive, so two commas give three empty strings.
    EXPECT_EQ(split(",,"), (Fields{"", "", ""}));
    EXPECT_EQ(split("a, ,b"), (Fields{"a", "", "b"}));
    EXPECT_EQ(split("a,b,c", 3), (Fields{"a", "b"}));  // only the first 3 characters
    EXPECT_EQ(split("a,b", 50), (Fields{"a", "b"}));   // the scan stops at the NUL
    EXPECT_EQ(split(commas(19).c_str()).size(), 20u);
    EXPECT_EQ(split(commas(19).c_str()).back(), "f");
    EXPECT_TRUE(split(commas(20).c_str()).empty());
    EXPECT_TRUE(split(commas(25).c_str()).empty());
    EXPECT_TRUE(split("").empty());
    EXPECT_TRUE(split(nullptr).empty());
    // A line of blanks trims to one empty field, unlike an empty line, which gives none.
    EXPECT_EQ(split("   "), (Fields{""}));
}

TEST(TextUtil, ParseIntTakesBlanksSignAndDigits) {
    const struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"  -42x", -42},    {"+7", 7},  {"abc", 0}, {"", 0},      {nullptr, 0}, {"\t\r\n 15", 15},
        {"- 5", 0},         {"--3", 0}, {"13", 13}, {"-12", -12}, {"007", 7},   {"2147483647", 2147483647},
        {"4294967295", -1},  // no overflow check: the low 32 bits
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Text_parseInt(c.text), c.value) << (c.text ? c.text : "(null)");
    }
}

TEST(TextUtil, TrimInPlace) {
    char blanks[] = "   ";
    Text_trimLeft(blanks);
    EXPECT_STREQ(blanks, "");
    char left[] = "\t\n x y ";
    Text_trimLeft(left);
    EXPECT_STREQ(left, "x y ");
    char right[] = "a \r\n";
    Text_trimRight(right);
    EXPECT_STREQ(right, "a");
    char inner[] = " a b";
    Text_trimRight(inner);
    EXPECT_STREQ(inner, " a b");
    char onlyBlanks[] = " \t";
    Text_trimRight(onlyBlanks);
    EXPECT_STREQ(onlyBlanks, "");
    Text_trimLeft(nullptr);
    Text_trimRight(nullptr);
}

TEST(TextUtil, FormatAndBoundedCopyClearTheWholeDestination) {
    char buffer[8];
    memset(buffer, 'Q', sizeof buffer);
    // The result is the written length, and every byte after the text is zeroed, so all eight
    // bytes are compared.
    EXPECT_EQ(Text_format(buffer, sizeof buffer, "%d", 42), 2);
    EXPECT_EQ(memcmp(buffer, "42\0\0\0\0\0\0", 8), 0);
    // On truncation the result is negative, but the destination still holds the first seven
    // characters and a NUL.
    EXPECT_LT(Text_format(buffer, sizeof buffer, "%s", "much too long"), 0);
    EXPECT_STREQ(buffer, "much to");
    EXPECT_LT(Text_format(nullptr, 4, "x"), 0);

    memset(buffer, 'Q', sizeof buffer);
    // The stated destination size of 5 cuts the copy to "abcd" plus a NUL, and the bytes past that
    // size keep their 'Q'.
    Text_copyBounded(5, "abcdef", buffer, 10);
    EXPECT_EQ(memcmp(buffer, "abcd\0QQQ", 8), 0);
    Text_copyBounded(sizeof buffer, "abcdef", buffer, 2);
    EXPECT_EQ(memcmp(buffer, "ab\0\0\0\0\0\0", 8), 0);
    Text_copyBounded(sizeof buffer, "xy", buffer, 100);
    EXPECT_STREQ(buffer, "xy");
    memset(buffer, 'Q', sizeof buffer);
    // A zero size or a null source writes nothing, so the first byte stays 'Q'.
    Text_copyBounded(0, "abc", buffer, 3);
    Text_copyBounded(sizeof buffer, nullptr, buffer, 3);
    EXPECT_EQ(buffer[0], 'Q');

    // The copy is allocated for the caller, who releases it with free.
    char *copy = Text_duplicate("dorvani.txt");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "dorvani.txt");
    free(copy);
    EXPECT_EQ(Text_duplicate(nullptr), nullptr);
}

TEST(TextUtil, ExtensionIsTheTextAfterTheLastDot) {
    const struct {
        const char *name;
        const char *extension;
        bool isPackage;
    } cases[] = {
        {"update.dkv", "dkv", true}, {"update..dkv", "dkv", true}, {"dkv", "dkv", true},
        {"UPDATE.DKV", "DKV", true}, {"a.dkv.bak", "bak", false},  {"name.", "", false},
        {"data.Dkv", "Dkv", true},   {"pkg.zip", "zip", false},    {"dkvx", "dkvx", false},
    };
    // With no dot the whole name is the extension, and the match ignores case, so "DKV" and "Dkv"
    // count as packages.
    for (const auto &c : cases) {
        EXPECT_STREQ(Text_extension(c.name), c.extension) << c.name;
        EXPECT_EQ(Text_equalsIgnoreCase(Text_extension(c.name), "dkv"), c.isPackage) << c.name;
    }
    EXPECT_FALSE(Text_equalsIgnoreCase("dkv", nullptr));
    EXPECT_FALSE(Text_equalsIgnoreCase("dk", "dkv"));
}

}  // namespace
