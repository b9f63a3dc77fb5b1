// The desktop prompt: the filter conversion from the tool's "Name|patterns||" form to Qt's filter list, and
// the message boxes it shows (answer buttons in the question's language, width for the caption).
#include "app/QtPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

TEST(QtPromptFilter, ToolFormBecomesQtForm)
{
    const struct {
        const char *filter;
        const char *expected;
    } cases[] = {
        // A name that already shows its patterns reads once.
        {"Update File(*.dkv)|*.dkv|All File(*.*)|*.*||", "Update File(*.dkv);;All File(*.*)"},
        {"txt File(*.txt)|*.txt|All File(*.*)|*.*||", "txt File(*.txt);;All File(*.*)"},
        {"Plain|*.dkv||", "Plain (*.dkv)"},
        // Qt reads patterns separated by blanks, so a name showing ";" gets them once more in Qt's form.
        {"Two(*.a;*.b)|*.a;*.b||", "Two(*.a;*.b) (*.a *.b)"},
        {"Name without patterns|", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QtPrompt_filter(c.filter), c.expected) << c.filter;
    }
}

namespace {

// Shows a box through the prompt; look runs on the box once it is up, then the box is answered with its
// escape (or only) button.
PromptAnswer showAndLook(const std::string &text, const std::string &caption, PromptButtons buttons,
                         const std::function<void(QMessageBox *)> &look)
{
    QtPrompt prompt(nullptr);
    bool looked = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || looked) {
            return;
        }
        looked = true;
        look(box);
        QAbstractButton *answer = box->escapeButton() != nullptr ? box->escapeButton() : box->button(QMessageBox::Ok);
        answer->click();
    });
    timer.start();
    const PromptAnswer answer = prompt.MessageBox(text, caption, PROMPT_ICON_NONE, buttons);
    EXPECT_TRUE(looked);
    return answer;
}

}  // namespace

TEST(QtPromptMessageBox, ChineseQuestionGetsChineseButtons)
{
    const struct {
        const char *text;
        const char *yes;
        const char *no;
    } cases[] = {
        {"\xe7\xa1\xae\xe5\xae\x9a\xe4\xb8\x8d\xe9\x80\x89\xe6\x8b\xa9\xe7\x9b\xb4\xe6\x8e\xa5\xe6\x9b\xb4\xe6\x96\xb0\xef\xbc\x9f",
         "\xe6\x98\xaf", "\xe5\x90\xa6"},  // 确定不选择直接更新？ gets 是 and 否
        {"Already the newest version,Updated or Not?", "&Yes", "&No"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const PromptAnswer answer = showAndLook(c.text, "", PROMPT_BUTTONS_YES_NO, [&](QMessageBox *box) {
            EXPECT_EQ(box->button(QMessageBox::Yes)->text().toStdString(), c.yes);
            EXPECT_EQ(box->button(QMessageBox::No)->text().toStdString(), c.no);
        });
        EXPECT_EQ(answer, PROMPT_ANSWER_NO);
    }
}

TEST(QtPromptMessageBox, BoxIsWideEnoughForItsCaption)
{
    const struct {
        const char *text;
        const char *caption;
        PromptButtons buttons;
    } cases[] = {
        {"Error", "Update Tool", PROMPT_BUTTONS_OK},
        {"", "", PROMPT_BUTTONS_OK},  // the default caption
        {"Yes?", "A caption much longer than the short text of its box", PROMPT_BUTTONS_YES_NO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caption);
        const std::string caption = c.caption[0] != '\0' ? c.caption : PROMPT_DEFAULT_CAPTION;
        showAndLook(c.text, c.caption, c.buttons, [&](QMessageBox *box) {
            EXPECT_EQ(box->windowTitle().toStdString(), caption);
            EXPECT_GE(box->width(), QtPrompt::CaptionWidth(caption));
        });
    }
}
