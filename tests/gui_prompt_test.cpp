// The desktop prompt's filter conversion: the tool's "Name|patterns||" form becomes Qt's filter list.
#include "app/QtPrompt.h"

#include <gtest/gtest.h>

TEST(QtPromptFilter, ToolFormBecomesQtForm)
{
    const struct {
        const char *filter;
        const char *expected;
    } cases[] = {
        {"Update File(*.dkv)|*.dkv|All File(*.*)|*.*||", "Update File(*.dkv) (*.dkv);;All File(*.*) (*.*)"},
        {"txt File(*.txt)|*.txt|All File(*.*)|*.*||", "txt File(*.txt) (*.txt);;All File(*.*) (*.*)"},
        {"Two(*.a;*.b)|*.a;*.b||", "Two(*.a;*.b) (*.a *.b)"},
        {"Name without patterns|", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QtPrompt_filter(c.filter), c.expected) << c.filter;
    }
}
