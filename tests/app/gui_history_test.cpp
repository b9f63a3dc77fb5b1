// The window keeps the shop's record: an update from the window is a row of the history, and the right-click menu's
// "History" shows the jobs in a table, texts escaped, and exports them as CSV whole or not at all.
#include "app/HistoryDialog.h"
#include "history/HistoryFormat.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/WindowFixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Runs act on the widget find gives once it shows (popups and modal dialogs run their own loops); bounded retries.
void whenShown(std::function<QWidget *()> find, std::function<void(QWidget *)> act, int tries = 1000) {
    QTimer::singleShot(20, [find, act, tries] {
        if (QWidget *widget = find()) {
            act(widget);
        } else if (tries > 0) {
            whenShown(find, act, tries - 1);
        }
    });
}

class HistoryWindow : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setenv(kHistoryVariable, path("history.db").c_str(), 1);
    }
    void TearDown() override {
        WindowTest::TearDown();
        unsetenv(kHistoryVariable);
    }
};

TEST_F(HistoryWindow, UpdateIsRecordedAndTheHistoryShownAndExported) {
    plug(DatedUnitImage());
    start();
    ASSERT_TRUE(waitForTitle(kTitleDated));
    const std::string package = demoPackage();
    prompt_.paths.push_back(package);
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    ProvinceAnswer() = [](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    ASSERT_TRUE(waitForTitle(kTitleDemo));

    // A row an edited file could hold: its texts are shown escaped.
    JobHistory store;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(path("history.db"), &store, &warning)) << warning;
    HistoryJob forged;
    forged.started = "2000-01-01T00:00:00Z";
    forged.kind = "update";
    forged.unitSerial = "SN\x1b[2J";
    ASSERT_TRUE(JobHistory_begin(&store, &forged, &warning)) << warning;
    JobHistory_close(&store);

    const std::string csvPath = path("jobs.csv");
    std::vector<std::vector<std::string>> shown;
    bool exported = false;
    whenShown(
        [] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (top->objectName() == "versionMenu" && top->isVisible()) {
                    return top;
                }
            }
            return static_cast<QWidget *>(nullptr);
        },
        [](QWidget *popup) {
            auto *menu = dynamic_cast<QMenu *>(popup);
            QAction *history = menu != nullptr ? menu->findChild<QAction *>("actionHistory") : nullptr;
            ASSERT_NE(history, nullptr);
            // The dialog runs in the menu's loop, as when the user chooses the entry.
            history->trigger();
            menu->close();
        });
    whenShown([] { return dynamic_cast<CHistoryDialog *>(QApplication::activeModalWidget()); },
              [&](QWidget *widget) {
                  auto *dialog = static_cast<CHistoryDialog *>(widget);
                  auto *table = dialog->findChild<QTableWidget *>("historyTable");
                  for (int row = 0; table != nullptr && row < table->rowCount(); ++row) {
                      std::vector<std::string> cells;
                      for (int col = 0; col < table->columnCount(); ++col) {
                          cells.push_back(table->item(row, col) != nullptr ? table->item(row, col)->text().toStdString()
                                                                           : std::string());
                      }
                      shown.push_back(cells);
                  }
                  prompt_.paths = {csvPath, path("no-such-folder") + "/jobs.csv"};
                  QTest::mouseClick(dialog->findChild<QPushButton *>("historyExport"), Qt::LeftButton);
                  exported = true;
                  QTest::mouseClick(dialog->findChild<QPushButton *>("historyExport"), Qt::LeftButton);
                  dialog->accept();
              });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window_->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window_.get(), &event);
    ASSERT_TRUE(waitFor([&] { return exported && QApplication::activeModalWidget() == nullptr; }, 30000));

    ASSERT_EQ(shown.size(), 2u);
    // Newest first: the window's update, then the forged row, interrupted.
    EXPECT_EQ(shown[0][1], "succeeded");
    EXPECT_EQ(shown[0][2], "update");
    EXPECT_EQ(shown[0][4], image_);
    EXPECT_EQ(shown[0][8], "20261120");
    EXPECT_EQ(shown[0][9], package);
    EXPECT_EQ(shown[0][11], "Update Successfully!");
    EXPECT_EQ(shown[1][1], "interrupted");
    EXPECT_EQ(shown[1][3], "SN\\x1b[2J");

    // The file holds the CSV of the rows shown; the export into a missing folder says why and leaves nothing.
    std::vector<HistoryJob> jobs;
    ASSERT_TRUE(HistoryDialog_read(path("history.db"), &jobs, &warning));
    EXPECT_EQ(ProgramRun_readText(csvPath), HistoryFormat_csv(jobs));
    ASSERT_FALSE(prompt_.messages().empty());
    EXPECT_EQ(prompt_.messages().back().rfind("The history could not be written: ", 0), 0u)
        << prompt_.messages().back();
}

}  // namespace
