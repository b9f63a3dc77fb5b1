// Dialogs on small screens: this program runs on offscreen screens whose available areas are smaller than the
// province and settings dialogs at their fonts (tests/CMakeLists.txt writes the screens' description): a small
// primary screen, a wide and short one and a tiny one. Every dialog stays inside the available area of its
// owner's screen, the province boxes keep their places on the map, and on a screen too small even for the
// smallest font a dialog still opens, at that font.
#include "app/ConfigDialog.h"
#include "app/DialogProvince.h"
#include "app/TorvaneDlg.h"
#include "app/ui/DialogUnits.h"
#include "app/ui/QtPrompt.h"
#include "package/ProvinceTable.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SettingsUnit.h"
#include "tests/support/VirtualWindowServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace {

QSize available() {
    return QGuiApplication::primaryScreen()->availableGeometry().size();
}

bool fits(const QSize &size) {
    return size.width() <= available().width() && size.height() <= available().height();
}

QScreen *screenNamed(const char *name) {
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == QLatin1String(name)) {
            return screen;
        }
    }
    return nullptr;
}

// Ends the program with a failure when what runs in its scope has not returned within its bound: a dialog that
// never stops fitting itself would otherwise hang the test run instead of failing it.
class ReturnsWithin {
public:
    ReturnsWithin(int seconds, const char *what)
        : watch_([this, seconds, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return returned_; })) {
                  std::fprintf(stderr, "%s did not return within %d s\n", what, seconds);
                  std::_Exit(1);
              }
          }) {}
    ~ReturnsWithin() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            returned_ = true;
        }
        ended_.notify_all();
        watch_.join();
    }
    ReturnsWithin(const ReturnsWithin &) = delete;
    ReturnsWithin &operator=(const ReturnsWithin &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool returned_ = false;
    std::thread watch_;
};

// The dialogs a window of the tool opens, each made over owner and shown: the province dialog and the settings
// dialog of forms 1, 3 and 4 (their band lists differ), with the controls that must stay inside them.
struct OpenedDialog {
    const char *name;
    std::function<std::unique_ptr<QDialog>(QWidget *owner)> open;
    std::vector<const char *> controls;  // object names
    bool scrolls = false;                // too large for a screen even at its smallest font, it scrolls instead
};

std::vector<OpenedDialog> dialogsOfTheTool(ScriptedPrompt *prompt, const QPixmap *map) {
    std::vector<OpenedDialog> dialogs;
    dialogs.push_back({"province dialog",
                       [prompt, map](QWidget *owner) -> std::unique_ptr<QDialog> {
                           return std::make_unique<CDialogProvince>(*map, prompt, owner);
                       },
                       {"button1"},
                       true});
    for (int32_t form : {1, 3, 4}) {
        dialogs.push_back({form == 1   ? "settings dialog, form 1"
                           : form == 3 ? "settings dialog, form 3"
                                       : "settings dialog, form 4",
                           [prompt, form](QWidget *owner) -> std::unique_ptr<QDialog> {
                               // Setup keeps pointers to the records: they live as long as the dialog.
                               static SettingsRecord record;
                               static ExtendedBlock extended;
                               static MainSettingBlock mainSetting;
                               record = MakeUnitSettings(form);
                               extended = MakeUnitExtended();
                               mainSetting = MakeMainSetting(BoardId("K27A"), 20261201);
                               auto dialog = std::make_unique<CConfigDialog>(owner, prompt);
                               EXPECT_TRUE(
                                   dialog->Setup("Setting", 1046, form, "TQA", &extended, &mainSetting, &record));
                               return dialog;
                           },
                           {"ctl1", "ctl2"}});
    }
    return dialogs;
}

// A window shown on screen, the owner of the dialogs opened there.
void showOn(QWidget *owner, QScreen *screen) {
    owner->setScreen(screen);
    owner->setGeometry(QRect(screen->availableGeometry().topLeft() + QPoint(10, 10), QSize(120, 60)));
    owner->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner));
}

}  // namespace

// On each small screen the province dialog fits the screen's available area; its map is one picture with its
// boxes and names on it, shrunk only as far as every province's name stays whole beside its box, and scrolled
// when even that is larger than the screen.
TEST(SmallScreen, ProvinceMapScalesAsOnePictureOrScrollsWithEveryNameWhole) {
    ASSERT_LE(available().width(), 640) << "the screen description was not picked up";
    QPixmap map(kProvinceMapWidth, kProvinceMapHeight);
    map.fill(Qt::white);
    ScriptedPrompt prompt;
    for (const char *name : {"small", "800x600-2x", "wide-short", "tiny"}) {
        SCOPED_TRACE(name);
        QScreen *screen = screenNamed(name);
        ASSERT_NE(screen, nullptr) << "the screen description was not picked up";
        QWidget owner;
        ASSERT_NO_FATAL_FAILURE(showOn(&owner, screen));
        CDialogProvince dialog(map, &prompt, &owner);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(screen->availableGeometry().contains(dialog.frameGeometry()))
            << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y() << " " << dialog.width() << "x"
            << dialog.height();
        const QWidget *page = dialog.findChild<QWidget *>(QStringLiteral("mapPage"));
        ASSERT_NE(page, nullptr);
        // Each box sits where its dialog units put it on the stretched map, to within a pixel or two of rounding,
        // and its name fits beside it.
        const double scaleX = page->width() / double(kProvinceDialogWidth);
        const double scaleY = page->height() / double(kProvinceDialogHeight);
        for (int i = 0; i < kProvinceCount; ++i) {
            const ProvinceInfo &p = kProvinceTable[i];
            const QCheckBox *box = dialog.findChild<QCheckBox *>(QStringLiteral("checkbox%1").arg(p.checkboxId));
            ASSERT_NE(box, nullptr);
            EXPECT_NEAR(box->x(), p.x * scaleX, 2.0) << p.latinName;
            EXPECT_NEAR(box->y(), p.y * scaleY, 2.0) << p.latinName;
            EXPECT_TRUE(page->rect().contains(box->geometry())) << p.latinName;
            EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), box->width()) << p.latinName;
            EXPECT_LE(box->sizeHint().width(), box->width()) << p.latinName;
        }
        const QPushButton *ok = dialog.findChild<QPushButton *>(QStringLiteral("button1"));
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(page->rect().contains(ok->geometry()));
    }
}

TEST(SmallScreen, SettingsDialogFitsWithItsButtons) {
    ScriptedPrompt prompt;
    for (int32_t form : {1, 3, 4}) {
        SCOPED_TRACE(form);
        SettingsRecord record = MakeUnitSettings(form);
        ExtendedBlock extended = MakeUnitExtended();
        MainSettingBlock mainSetting = MakeMainSetting(BoardId("K27A"), 20261201);
        CConfigDialog dialog(nullptr, &prompt);
        ASSERT_TRUE(dialog.Setup("Setting", 1046, form, "TQA", &extended, &mainSetting, &record));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(fits(dialog.frameGeometry().size())) << dialog.width() << "x" << dialog.height();
        for (int id : {1, 2}) {
            const QWidget *button = dialog.Control(id);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(dialog.rect().contains(button->geometry())) << id;
        }
    }
}

// A check box shrinks with its text: where a dialog's font is made smaller to fit the screen, its boxes are drawn
// no taller than a line of their text, and whole inside the control.
TEST(SmallScreen, CheckBoxesShrinkWithTheirTexts) {
    QScreen *screen = screenNamed("800x600-2x");
    ASSERT_NE(screen, nullptr) << "the screen description was not picked up";
    ScriptedPrompt prompt;
    QWidget owner;
    ASSERT_NO_FATAL_FAILURE(showOn(&owner, screen));
    SettingsRecord record = MakeUnitSettings(3);
    ExtendedBlock extended = MakeUnitExtended();
    MainSettingBlock mainSetting = MakeMainSetting(BoardId("K27A"), 20261201);
    CConfigDialog dialog(&owner, &prompt);
    ASSERT_TRUE(dialog.Setup("Setting", 1046, 3, "TQA", &extended, &mainSetting, &record));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_LT(dialog.font().pointSizeF(), QApplication::font().pointSizeF()) << "the dialog fits without shrinking";
    const QList<QCheckBox *> boxes = dialog.findChildren<QCheckBox *>();
    ASSERT_FALSE(boxes.isEmpty());
    for (const QCheckBox *box : boxes) {
        SCOPED_TRACE(box->text().toStdString());
        const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box);
        EXPECT_LE(indicator, box->fontMetrics().height());
        EXPECT_LE(indicator, box->height());
    }
}

// The main window on a small screen at twice the scale fits the screen's available area with the frame the
// window manager draws around it: its title bar is on the screen.
TEST(SmallScreen, MainWindowFitsWithItsFrame) {
    ScriptedPrompt prompt;
    CTorvaneDlg window(VirtualWindowServices(&prompt, "", "", "/tmp/"));
    // Before it is shown the window asks for a place with room for a frame, as a window manager that puts the
    // window itself where it was told (X11's static gravity) needs.
    const QRect area = window.screen()->availableGeometry();
    const QMargins room = DialogUnits_frameMargins(nullptr);
    EXPECT_GT(room.top(), 0);
    EXPECT_TRUE(area.contains(window.geometry().marginsAdded(room)))
        << window.geometry().x() << "," << window.geometry().y() << " " << window.width() << "x" << window.height();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect frame = window.frameGeometry();
    EXPECT_GT(frame.height(), window.height()) << "the platform draws no frame";
    EXPECT_TRUE(window.screen()->availableGeometry().contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " on "
        << window.screen()->availableGeometry().width() << "x" << window.screen()->availableGeometry().height();
}

// On a wide and short screen only the height is short: each dialog shrinks until its frame fits under the
// screen's bottom, with its buttons inside it.
TEST(SmallScreen, DialogsFitAWideShortScreenWithTheirFrames) {
    QScreen *screen = screenNamed("wide-short");
    ASSERT_NE(screen, nullptr) << "the screen description was not picked up";
    QPixmap map(kProvinceMapWidth, kProvinceMapHeight);
    map.fill(Qt::white);
    ScriptedPrompt prompt;
    QWidget owner;
    ASSERT_NO_FATAL_FAILURE(showOn(&owner, screen));
    for (const OpenedDialog &d : dialogsOfTheTool(&prompt, &map)) {
        SCOPED_TRACE(d.name);
        std::unique_ptr<QDialog> dialog = d.open(&owner);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_EQ(dialog->screen(), screen);
        EXPECT_TRUE(screen->availableGeometry().contains(dialog->frameGeometry()))
            << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y() << " "
            << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height();
        for (const char *name : d.controls) {
            const QWidget *control = dialog->findChild<QWidget *>(QLatin1String(name));
            ASSERT_NE(control, nullptr) << name;
            // A dialog that scrolls has its controls on the page it scrolls.
            const QWidget *on = d.scrolls ? control->parentWidget() : dialog.get();
            EXPECT_TRUE(on->rect().contains(control->geometry())) << name;
        }
    }
}

// On a screen too small even at the smallest font each dialog still opens, at that font.
TEST(SmallScreen, DialogsOpenAtTheSmallestFontOnATinyScreen) {
    QScreen *screen = screenNamed("tiny");
    ASSERT_NE(screen, nullptr) << "the screen description was not picked up";
    QPixmap map(kProvinceMapWidth, kProvinceMapHeight);
    map.fill(Qt::white);
    ScriptedPrompt prompt;
    QWidget owner;
    ASSERT_NO_FATAL_FAILURE(showOn(&owner, screen));
    for (const OpenedDialog &d : dialogsOfTheTool(&prompt, &map)) {
        SCOPED_TRACE(d.name);
        std::unique_ptr<QDialog> dialog;
        {
            ReturnsWithin bound(60, "opening a dialog on the tiny screen");
            dialog = d.open(&owner);
            dialog->show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        if (d.scrolls) {
            EXPECT_TRUE(screen->availableGeometry().contains(dialog->frameGeometry()));
        } else {
            EXPECT_EQ(dialog->font().pointSizeF(), 4.0);
            EXPECT_FALSE(screen->availableGeometry().contains(dialog->frameGeometry()));
        }
    }
}

// A dialog that just fits keeps its font; one pixel less room in either direction makes it smaller.
TEST(DialogFitting, TheFontShrinksOnlyWhenTheDialogDoesNotFit) {
    QFont font = QApplication::font();
    font.setPointSize(8);
    const QSize whole = DialogUnits_size(DialogUnits_ofFont(font), kProvinceDialogWidth, kProvinceDialogHeight);
    struct Case {
        const char *name;
        QSize room;
        bool shrinks;
    };
    const Case cases[] = {
        {"exactly its size", whole, false},
        {"a pixel narrower", whole - QSize(1, 0), true},
        {"a pixel shorter", whole - QSize(0, 1), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QFont fitting = DialogUnits_fittingFont(font, kProvinceDialogWidth, kProvinceDialogHeight, c.room);
        const QSize size = DialogUnits_size(DialogUnits_ofFont(fitting), kProvinceDialogWidth, kProvinceDialogHeight);
        EXPECT_EQ(fitting.pointSizeF() < 8.0, c.shrinks) << fitting.pointSizeF();
        EXPECT_LE(size.width(), c.room.width());
        EXPECT_LE(size.height(), c.room.height());
    }
}

// The Open and Save dialogs on an 800x600 screen at twice the scale fit its available area with their buttons.
TEST(SmallScreen, FileDialogsFitWithTheirButtons) {
    QScreen *screen = screenNamed("800x600-2x");
    ASSERT_NE(screen, nullptr) << "the screen description was not picked up";
    QWidget owner;
    ASSERT_NO_FATAL_FAILURE(showOn(&owner, screen));
    QtPrompt prompt(&owner);
    const PromptFileRequest request{"Update File(*.dkv)|*.dkv|All File(*.*)|*.*||", "file"};
    const std::function<std::string()> dialogs[] = {[&] { return prompt.OpenFile(request); },
                                                    [&] { return prompt.SaveFile(request); }};
    for (const auto &run : dialogs) {
        bool looked = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || looked) {
                return;
            }
            looked = true;
            EXPECT_TRUE(screen->availableGeometry().contains(dialog->frameGeometry()))
                << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height();
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->isVisible()) {
                    EXPECT_TRUE(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())))
                        << button->text().toStdString();
                }
            }
            dialog->reject();
        });
        poll.start();
        EXPECT_EQ(run(), "");
        EXPECT_TRUE(looked);
    }
}
