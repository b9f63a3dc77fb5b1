// Dialogs on a small screen: this program runs on an offscreen screen whose available area is smaller than
// the province dialog at its font (tests/CMakeLists.txt writes the screen's description). Every dialog
// stays inside the available area, and the province boxes keep their places on the map.
#include "package/DialogProvince.h"
#include "package/ProvinceTable.h"
#include "settings/ConfigDialog.h"
#include "support/ScriptedPrompt.h"
#include "support/SettingsUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QSize available() {
    return QGuiApplication::primaryScreen()->availableGeometry().size();
}

bool fits(const QSize &size) {
    return size.width() <= available().width() && size.height() <= available().height();
}

}  // namespace

TEST(SmallScreen, ProvinceDialogShrinksWithItsMap) {
    ASSERT_LE(available().width(), 640) << "the screen description was not picked up";
    QPixmap map(kProvinceMapWidth, kProvinceMapHeight);
    map.fill(Qt::white);
    ScriptedPrompt prompt;
    CDialogProvince dialog(map, &prompt);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(fits(dialog.frameGeometry().size())) << dialog.width() << "x" << dialog.height();
    EXPECT_TRUE(QRect(QPoint(0, 0), available()).contains(dialog.frameGeometry()));
    // Each box sits where its dialog units put it on the stretched map, to within a pixel or two of rounding.
    const double scaleX = dialog.width() / double(kProvinceDialogWidth);
    const double scaleY = dialog.height() / double(kProvinceDialogHeight);
    for (int i = 0; i < kProvinceCount; ++i) {
        const ProvinceInfo &p = kProvinceTable[i];
        const QCheckBox *box = dialog.findChild<QCheckBox *>(QStringLiteral("checkbox%1").arg(p.checkboxId));
        ASSERT_NE(box, nullptr);
        EXPECT_NEAR(box->x(), p.x * scaleX, 2.0) << p.latinName;
        EXPECT_NEAR(box->y(), p.y * scaleY, 2.0) << p.latinName;
        EXPECT_TRUE(dialog.rect().contains(box->geometry())) << p.latinName;
    }
    const QPushButton *ok = dialog.findChild<QPushButton *>(QStringLiteral("button1"));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(dialog.rect().contains(ok->geometry()));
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
