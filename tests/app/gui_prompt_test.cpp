// The desktop prompt: the filter conversion (the tool's "Name|patterns||" form becomes Qt's filter list), the
// message boxes it shows (answer buttons in the question's language, width for the caption) and the Save
// dialog's overwrite question.
#include "app/ui/QtPrompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

TEST(QtPromptFilter, ToolFormBecomesQtForm) {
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
                         const std::function<void(QMessageBox *)> &look) {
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

// A box still open is answered with its escape (or only) button, so that a box left open cannot hold the test;
// 1 when it was open.
int answerIfOpen(QMessageBox *box) {
    if (!box->isVisible()) {
        return 0;
    }
    (box->escapeButton() != nullptr ? box->escapeButton() : box->button(QMessageBox::Ok))->click();
    return 1;
}

}  // namespace

TEST(QtPromptMessageBox, ChineseQuestionGetsChineseButtons) {
    const struct {
        const char *text;
        const char *yes;
        const char *no;
    } cases[] = {
        {"\xe7\xa1\xae\xe5\xae\x9a\xe4\xb8\x8d\xe9\x80\x89\xe6\x8b\xa9\xe7\x9b\xb4\xe6\x8e\xa5\xe6\x9b\xb4\xe6\x96\xb0"
         "\xef\xbc\x9f",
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

TEST(QtPromptMessageBox, BoxIsWideEnoughForItsCaption) {
    const struct {
        const char *text;
        const char *caption;
        PromptButtons buttons;
    } cases[] = {
        {"Error", "Update Tool", PROMPT_BUTTONS_OK},
        {"Write Ok!", "Tips", PROMPT_BUTTONS_OK},  // a short caption over a short text
        {"", "", PROMPT_BUTTONS_OK},               // the default caption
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

// A box its caller dismisses while it is open closes at once and answers as one closed without a button; with
// two boxes open only the inner one goes.
TEST(QtPromptMessageBox, ADismissedBoxClosesAsClosedWithoutAButton) {
    const struct {
        PromptButtons buttons;
        PromptAnswer answer;
    } cases[] = {
        {PROMPT_BUTTONS_YES_NO_DEFAULT_NO, PROMPT_ANSWER_NO},
        {PROMPT_BUTTONS_YES_NO, PROMPT_ANSWER_NO},
        {PROMPT_BUTTONS_OK, PROMPT_ANSWER_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buttons);
        QtPrompt prompt(nullptr);
        QMessageBox *outer = nullptr;
        bool outerOpenAfterInner = false;
        int leftOpen = 0;  // boxes still open after their dismissal
        PromptAnswer inner = PROMPT_ANSWER_OK;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&]() {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            if (outer != nullptr) {
                return;
            }
            outer = box;
            // A timer does not fire again inside its own handler: the inner box is dismissed by another one.
            QTimer dismissInner;
            dismissInner.setInterval(10);
            QObject::connect(&dismissInner, &QTimer::timeout, [&]() {
                auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (open != nullptr && open != outer) {
                    prompt.DismissMessageBox();
                    leftOpen += answerIfOpen(open);
                }
            });
            dismissInner.start();
            inner = prompt.MessageBox("inner", "", PROMPT_ICON_NONE, PROMPT_BUTTONS_YES_NO);
            outerOpenAfterInner = outer->isVisible();
            prompt.DismissMessageBox();
            leftOpen += answerIfOpen(outer);
        });
        timer.start();
        const PromptAnswer answer = prompt.MessageBox("outer", "", PROMPT_ICON_WARNING, c.buttons);
        EXPECT_EQ(inner, PROMPT_ANSWER_NO);
        EXPECT_TRUE(outerOpenAfterInner);
        EXPECT_EQ(leftOpen, 0);
        EXPECT_EQ(answer, c.answer);
        prompt.DismissMessageBox();  // none open: nothing happens
    }
}

// The Save dialog with "dump" typed where "dump.file" already exists: the overwrite question names the
// file that will be written, and No keeps the dialog open.
TEST(QtPromptSave, TheOverwriteQuestionIsAskedForTheNameWritten) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::ofstream(folder.filePath(QStringLiteral("dump.file")).toStdString()) << "kept";
    QtPrompt prompt(nullptr);
    std::vector<std::string> questions;
    bool typed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            questions.push_back(box->text().toStdString());
            box->button(QMessageBox::No)->click();
            return;
        }
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (dialog == nullptr) {
            return;
        }
        if (typed) {
            dialog->reject();
            return;
        }
        typed = true;
        dialog->setDirectory(folder.path());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, QStringLiteral("dump"));
        // Pressed from a call of its own: the question it may bring up runs its own loop, and this poll goes on.
        QTimer::singleShot(0, name, [name] { QTest::keyClick(name, Qt::Key_Return); });
    });
    poll.start(20);
    const std::string chosen = prompt.SaveFile(
        PromptFileRequest{"bin File(*.bin)|*.bin|All File(*.*)|*.*||", "file", ""});
    poll.stop();
    EXPECT_EQ(chosen, "");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("dump.file"), std::string::npos) << questions[0];
    std::ifstream in(folder.filePath(QStringLiteral("dump.file")).toStdString());
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "kept");
}
