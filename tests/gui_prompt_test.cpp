// The desktop prompt: the filter conversion (the tool's "Name|patterns||" form becomes Qt's filter list) and
// the Save dialog's overwrite question.
#include "app/QtPrompt.h"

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
#include <string>
#include <vector>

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

// The Save dialog with "dump" typed where "dump.file" already exists: the overwrite question names the
// file that will be written, and No keeps the dialog open.
TEST(QtPromptSave, TheOverwriteQuestionIsAskedForTheNameWritten)
{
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
    const std::string chosen = prompt.SaveFile(PromptFileRequest{"bin File(*.bin)|*.bin|All File(*.*)|*.*||", "file"});
    poll.stop();
    EXPECT_EQ(chosen, "");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("dump.file"), std::string::npos) << questions[0];
    std::ifstream in(folder.filePath(QStringLiteral("dump.file")).toStdString());
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "kept");
}
