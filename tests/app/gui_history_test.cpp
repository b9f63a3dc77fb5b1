// The window keeps the shop's record: an update from the window is a row of the history, and the right-click menu's
// "History" shows the jobs in a table, texts escaped, and exports them as CSV whole or not at all.
#include "app/HistoryDialog.h"
#include "base/Log.h"
#include "history/HistoryFormat.h"
#include "job/AbandonedUpdates.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/UnitHold.h"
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
#include <mutex>
#include <string>
#include <vector>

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

// The log's records while a test listens (any thread).
struct LogListener {
    static std::mutex &lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &records() {
        static std::vector<std::string> r;
        return r;
    }
    static void sink(uint32_t, const char *, int32_t, const char *, uint32_t, int32_t, const char *message) {
        std::lock_guard<std::mutex> guard(lock());
        records().push_back(message);
    }
    LogListener() { Log_setSink(&sink, 0); }
    ~LogListener() {
        Log_setSink(&Log_consoleSink, 0);
        std::lock_guard<std::mutex> guard(lock());
        records().clear();
    }
    std::vector<std::string> heard() const {
        std::lock_guard<std::mutex> guard(lock());
        return records();
    }
};

// An update abandoned by closing the window (Yes to "Close anyway?") while it writes the unit leaves a trace: a log
// line, and, when that unit is connected again, the warning under the unit line, from the history or, with no
// history kept, from the window's own mark. Another unit gets no warning, and a successful update takes it away.
class AbandonedUpdateWindow : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The window's state (the history by default and the mark) in the test's own folder.
        const char *state = getenv("XDG_STATE_HOME");
        savedState_ = state != nullptr ? state : "";
        setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    }
    void TearDown() override {
        WindowTest::TearDown();
        unsetenv(kHistoryVariable);
        setenv("XDG_STATE_HOME", savedState_.c_str(), 1);
    }
    // A new window on the unit at image_, once it is connected; the warning it shows ("" when hidden).
    std::string warningOfNewWindow() {
        window_.reset();
        start();
        EXPECT_TRUE(waitFor([this] { return window_->IsConnected(); }));
        const QLabel *line = child<QLabel>("unfinishedLine");
        return line->isHidden() ? std::string() : line->toolTip().toStdString();
    }
    std::string markPath() const { return path("state") + "/torvane/" + kAbandonedFileName; }

    std::string savedState_;
};

TEST_F(AbandonedUpdateWindow, IsToldWhenTheUnitIsConnectedAgainUntilItIsUpdated) {
    const std::string package = demoPackage();
    const std::string unit = image_;
    for (const bool history : {true, false}) {
        SCOPED_TRACE(history ? "from the history" : "from the window's mark");
        setenv(kHistoryVariable, history ? path("history.db").c_str() : kHistoryOff, 1);
        plug(DatedUnitImage());
        if (!history) {
            // A mark file too large to be one names the unit: it is not believed.
            std::ofstream(markPath()) << "path " << unit << "\n" << std::string(kAbandonedFileLimit, '#') << "\n";
        }
        EXPECT_EQ(warningOfNewWindow(), "");

        // The update is held while it writes the unit, and the user closes the window and says Yes.
        LogListener log;
        UnitHold hold(image_ + ".hold");
        setenv("TORVANE_TEST_UNIT_FAULTS", (image_ + "?stop-after-reports=2000,hold").c_str(), 1);
        window_.reset();
        start();
        unsetenv("TORVANE_TEST_UNIT_FAULTS");
        prompt_.paths.push_back(package);
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        QTest::mouseClick(button("buttonUpdate"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&hold] { return hold.waitHeld(0); }));
        prompt_.answers = {PROMPT_ANSWER_YES};
        window_->close();
        ASSERT_FALSE(window_->isVisible());
        const std::vector<std::string> heard = log.heard();
        EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                                [&](const std::string &record) {
                                    return record.find("abandoned") != std::string::npos &&
                                           record.find(unit) != std::string::npos &&
                                           record.find("update the unit again") != std::string::npos;
                                }),
                  1);
        // The closed window cuts the job off from the unit; the unit then answers again and the job ends.
        window_.reset();
        hold.release();
        if (history) {
            // The job's row ends as failed: the job was cut off from the unit before its next report.
            EXPECT_TRUE(waitFor([&] {
                std::vector<HistoryJob> jobs;
                std::string warning;
                return HistoryDialog_read(path("history.db"), &jobs, &warning) && !jobs.empty() &&
                       jobs.front().outcome == kHistoryFailed;
            }));
            EXPECT_EQ(warningOfNewWindow().rfind("Last update failed (", 0), 0u);
        } else {
            EXPECT_EQ(warningOfNewWindow(), "Last update not finished: update it again");
        }
        EXPECT_TRUE(child<QLabel>("unfinishedLine")->isVisibleTo(window_.get()));

        // Another unit has no warning.
        image_ = path("other.img");
        plug(DatedUnitImage());
        EXPECT_EQ(warningOfNewWindow(), "");
        window_.reset();
        unplug();
        image_ = unit;

        // The unit updated whole: the warning goes at once and does not come back.
        EXPECT_NE(warningOfNewWindow(), "");
        prompt_.paths.push_back(package);
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        ASSERT_TRUE(runUpdate());
        EXPECT_EQ(prompt_.messages().back(), "Update Successfully!");
        EXPECT_TRUE(child<QLabel>("unfinishedLine")->isHidden());
        EXPECT_EQ(warningOfNewWindow(), "");
        if (!history) {
            EXPECT_EQ(ProgramRun_readText(markPath()), "");
        }
        window_.reset();
        unplug();
    }
}

// The warning reads as a warning on the window's own ground, in a light desktop theme and in a dark one.
TEST_F(AbandonedUpdateWindow, TheWarningReadsInLightAndDarkThemes) {
    setenv(kHistoryVariable, kHistoryOff, 1);
    plug(DatedUnitImage());
    std::string error;
    ASSERT_TRUE(AbandonedUpdates_set(markPath(), JobUnit{"", "", image_}, true, &error)) << error;
    const QPalette before = QApplication::palette();
    QPalette dark(QColor(53, 53, 53), QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    for (const bool isDark : {false, true}) {
        SCOPED_TRACE(isDark ? "dark" : "light");
        QApplication::setPalette(isDark ? dark : before);
        EXPECT_EQ(warningOfNewWindow(), "Last update not finished: update it again");
        const QLabel *line = child<QLabel>("unfinishedLine");
        const QColor text = line->palette().color(QPalette::WindowText);
        const QColor ground = window_->palette().color(QPalette::Window);
        EXPECT_GE(std::abs(text.lightness() - ground.lightness()), 100) << text.name().toStdString();
        EXPECT_NE(text, window_->palette().color(QPalette::WindowText)) << "not told from the unit line";
        // The warning is whole on the line (the window has one unit: no chooser beside it).
        EXPECT_EQ(line->text(), line->toolTip());
    }
    QApplication::setPalette(before);
}

// What the history says of the unit's last job, as the warning tells it: an update cut off (the tool ended before
// the job), failed or not read back the same must be repeated; an update that succeeded or another kind of job
// that failed leaves no warning.
TEST_F(AbandonedUpdateWindow, TheHistorysLastJobAsTheWarningTellsIt) {
    plug(DatedUnitImage());
    struct Case {
        const char *kind;
        const char *outcome;  // "" = the row was never ended
        const char *verify;
        const char *warning;  // how the warning begins; "" = none
    };
    const Case cases[] = {
        {kJobUpdate, "", "", "Last update not finished ("},
        {kJobUpdate, kHistoryFailed, "", "Last update failed ("},
        {kJobUpdate, kHistorySucceeded, "different", "Last update did not read back the same ("},
        {kJobUpdate, kHistorySucceeded, "same", ""},
        {kJobConfigure, kHistoryFailed, "", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.outcome + " " + c.verify);
        const std::string file = path("history") + std::to_string(n++) + ".db";
        setenv(kHistoryVariable, file.c_str(), 1);
        JobHistory store;
        std::string warning;
        ASSERT_TRUE(JobHistory_open(file, &store, &warning)) << warning;
        HistoryJob job;
        job.started = "2026-12-17T16:00:00Z";
        job.kind = c.kind;
        job.unitPath = image_;
        ASSERT_TRUE(JobHistory_begin(&store, &job, &warning)) << warning;
        if (c.outcome[0] != '\0') {
            job.outcome = c.outcome;
            job.verifyResult = c.verify;
            ASSERT_TRUE(JobHistory_end(&store, job, &warning)) << warning;
        }
        JobHistory_close(&store);
        const std::string shown = warningOfNewWindow();
        if (c.warning[0] == '\0') {
            EXPECT_EQ(shown, "");
        } else {
            EXPECT_EQ(shown.rfind(c.warning, 0), 0u) << shown;
            EXPECT_NE(shown.find("2026-12-1"), std::string::npos) << shown;
        }
    }
}

}  // namespace
