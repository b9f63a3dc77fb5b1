// The province question and the province dialog, driven through their real widgets; every message box is
// answered by a scripted prompt.
#include "app/DialogProvince.h"
#include "app/ProvincePrompt.h"
#include "tests/support/ScriptedPrompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Expected window title of the dialog and expected caption of every box the dialog asks through
// its prompt.
const std::string kCaption = "省份选择";
// First question ProvincePrompt_run asks, with caption "Update Tool" and Yes/No buttons; the tests
// show that No ends the run with the national package and no dialog, and Yes opens the dialog.
const std::string kQuestion =
    "进入省份选择界面（更新分省全部类型数据包）请选择‘是’；直接升级全国数据包测速照相类精简包(无生活安全提示数据类)"
    "请选择‘否’，建议选择‘是’！";
// Box with only an OK button, asked when a click tries to tick a 13th province; the click is
// undone.
const std::string kTooMany = "已经选择12个省份，分省数据包最多只能选择12个省份！请取消勾选省份后再选择。";
// Box asked at OK when neither a province nor the national package is ticked; the dialog stays
// open.
const std::string kNone = "至少需选择一个省数据或者选择全国包！";
// Box asked at OK when more than kProvinceMaxSelected provinces were ticked through setChecked,
// which bypasses the click checks.
const std::string kOverLimit = "最多只能选择12个省分更新！";

// Expected text of label static1039 for a given count. It follows ticks made by clicks; a
// setChecked tick does not move it, as the national package test shows.
std::string countText(int count) {
    return "分省全部类型数据包，最多可自行勾选(12)个省数据，超过无法升级，请在地图上勾选。已勾选(" +
           std::to_string(count) + ")省份。";
}

// Yes/No question asked at OK when 1 to 11 provinces are ticked, for example fewQuestion(3) for
// three ticks. Yes accepts the dialog and No keeps it open with its ticks.
std::string fewQuestion(int count) {
    return "只选择了" + std::to_string(count) +
           "个省份，最多可以选择12个省份，更好的体验建议选满12个省份，确定不选择直接更新？";
}

// A 717 x 593 picture in four coloured quarters, so a test can tell where the dialog drew which part.
QPixmap quarteredMap() {
    // The right and bottom quarters take the remainder of each halving, so an odd size is still
    // filled: with a width of 717, w is 358 and the right quarters are 359 wide.
    QPixmap map(kProvinceMapWidth, kProvinceMapHeight);
    QPainter painter(&map);
    const int w = kProvinceMapWidth / 2;
    const int h = kProvinceMapHeight / 2;
    painter.fillRect(0, 0, w, h, QColor(200, 0, 0));
    painter.fillRect(w, 0, kProvinceMapWidth - w, h, QColor(0, 200, 0));
    painter.fillRect(0, h, w, kProvinceMapHeight - h, QColor(0, 0, 200));
    painter.fillRect(w, h, kProvinceMapWidth - w, kProvinceMapHeight - h, QColor(200, 200, 0));
    return map;
}

// Province check boxes are named by index plus 2000, so index 0 is checkbox2000 and index 33 is
// checkbox2033; the national package box has its own name.
QCheckBox *province(QDialog &dialog, int index) {
    return dialog.findChild<QCheckBox *>(QStringLiteral("checkbox%1").arg(2000 + index));
}

QCheckBox *national(QDialog &dialog) {
    return dialog.findChild<QCheckBox *>(QStringLiteral("checkbox1042"));
}

// Reads the count label that countText describes.
std::string shownCount(QDialog &dialog) {
    return dialog.findChild<QLabel *>(QStringLiteral("static1039"))->text().toStdString();
}

// Clicks a check box where the user would: on its indicator.
void click(QCheckBox *box) {
    // A fatal gtest assertion in a helper returns only from the helper, so the calling test goes
    // on after a missing box and reports the failure.
    ASSERT_NE(box, nullptr);
    QStyleOptionButton option;
    option.initFrom(box);
    // Clicking the indicator's centre goes through the same mouse path as a user, so the dialog's
    // click handlers run, unlike setChecked.
    QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

void clickOk(QDialog &dialog) {
    // button1 is the OK button; clicking it runs the dialog's OK rules, which may ask the scripted
    // prompt.
    QPushButton *ok = dialog.findChild<QPushButton *>(QStringLiteral("button1"));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
}

// A shown dialog over the quartered map, with its own scripted prompt.
struct ShownDialog {
    // Members are built in declaration order, so the map and the prompt exist before the dialog is
    // constructed from them and are destroyed after it.
    QPixmap map = quarteredMap();
    ScriptedPrompt prompt;
    CDialogProvince dialog{map, &prompt};

    ShownDialog() {
        dialog.show();
        // EXPECT rather than ASSERT, because a fatal assertion cannot end a test from a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    // Boxes are clicked in the order given, and the order matters: once 12 are ticked, any later
    // province is refused.
    void tick(std::initializer_list<int> indexes) {
        for (int index : indexes) {
            click(province(dialog, index));
        }
    }

    // Indexes come back in ascending order, so the expected vectors in the tests are written
    // ascending.
    std::vector<int> ticked() {
        std::vector<int> indexes;
        for (int i = 0; i < kProvinceCount; ++i) {
            if (province(dialog, i)->isChecked()) {
                indexes.push_back(i);
            }
        }
        return indexes;
    }
};

}  // namespace

TEST(ProvinceArtwork, ResourcesLoadWithTheirSizes) {
    const struct {
        const char *path;
        int width;  // 0: any size
        int height;
    } cases[] = {
        {":/torvane/map.png", kProvinceMapWidth, kProvinceMapHeight},
        {":/torvane/banner.png", 0, 0},
        {":/torvane/icons/app.png", 0, 0},
        {":/torvane/icons/close.png", 0, 0},
        {":/torvane/icons/update.png", 0, 0},
        {":/torvane/icons/open.png", 0, 0},
        {":/torvane/icons/setting.png", 0, 0},
    };
    // A width of 0 skips the size check and only requires the resource to load.
    for (const auto &c : cases) {
        QPixmap picture(QString::fromLatin1(c.path));
        EXPECT_FALSE(picture.isNull()) << c.path;
        if (c.width != 0) {
            EXPECT_EQ(picture.size(), QSize(c.width, c.height)) << c.path;
        }
    }
}

TEST(ProvinceDialog, TextsDecodeCleanly) {
    ShownDialog shown;
    EXPECT_EQ(shown.dialog.windowTitle().toStdString(), kCaption);
    EXPECT_EQ(shownCount(shown.dialog), countText(0));
    EXPECT_EQ(shown.dialog.findChild<QLabel *>(QStringLiteral("static1040"))->text().toStdString(),
              "建议使用:分省全部类型数据包。");
    EXPECT_EQ(national(shown.dialog)->text().toStdString(), "全国数据包测速照相类精简包(无生活安全提示数据类)");
    EXPECT_EQ(shown.dialog.findChild<QPushButton *>(QStringLiteral("button1"))->text().toStdString(), "确定");
    // Names follow the check box indexes, so names[i] belongs to the box with index i.
    const char *names[kProvinceCount] = {"北京", "上海", "天津", "重庆", "黑龙江", "吉林", "辽宁", "内蒙古", "河北",
                                         "山西", "陕西", "山东", "新疆", "西藏",   "青海", "甘肃", "宁夏",   "河南",
                                         "江苏", "湖北", "浙江", "安徽", "福建",   "江西", "湖南", "贵州",   "四川",
                                         "广东", "云南", "广西", "海南", "香港",   "台湾", "澳门"};
    for (int i = 0; i < kProvinceCount; ++i) {
        EXPECT_EQ(province(shown.dialog, i)->text().toStdString(), names[i]) << i;
    }
}

TEST(ProvinceDialog, ControlsSitAtTheirDialogUnits) {
    ShownDialog shown;
    // Dialog base units from the dialog's font, worked out here on their own.
    QFontMetrics metrics(shown.dialog.font());
    // The horizontal advance of the 52 letters divided by 26 is the width of one letter pair, and
    // (pair + 1) / 2 rounds half of it up. For example, 364 / 26 = 14, and (14 + 1) / 2 = 7.
    int averageWidth =
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) /
        2;
    int height = metrics.height();
    // Dialog units become pixels as a quarter of averageWidth across and an eighth of the line
    // height down, rounded half up. With averageWidth 7 and a height of 16, x = 12 gives 21 and y
    // = 185 gives 370.
    auto pixels = [&](int x, int y, int w, int h) {
        auto round = [](double v) { return static_cast<int>(v + 0.5); };
        return QRect(round(x * averageWidth / 4.0), round(y * height / 8.0), round(w * averageWidth / 4.0),
                     round(h * height / 8.0));
    };
    // The map with its controls is one page of the dialog's whole size in its units (shown scrolled when the
    // screen cannot show it whole).
    const QWidget *page = shown.dialog.findChild<QWidget *>(QStringLiteral("mapPage"));
    ASSERT_NE(page, nullptr);
    // Only the size is compared: the page's position depends on scrolling when the screen is too
    // small.
    EXPECT_EQ(page->size(), pixels(0, 0, 624, 342).size());
    // A province's box starts at its place, as high, and at least as wide: a name longer than the box runs on.
    for (int i = 0; i < kProvinceCount; ++i) {
        const ProvinceInfo &p = kProvinceTable[i];
        const QRect box = province(shown.dialog, i)->geometry();
        const QRect place = pixels(p.x, p.y, p.width, p.height);
        EXPECT_EQ(box.topLeft(), place.topLeft()) << p.latinName;
        EXPECT_EQ(box.height(), place.height()) << p.latinName;
        // Width is a lower bound only, because a box may grow so a long name is not cut.
        EXPECT_GE(box.width(), place.width()) << p.latinName;
    }
    EXPECT_EQ(national(shown.dialog)->geometry(), pixels(15, 319, 221, 10));
    EXPECT_EQ(shown.dialog.findChild<QPushButton *>(QStringLiteral("button1"))->geometry(), pixels(271, 318, 82, 24));
    EXPECT_EQ(shown.dialog.findChild<QLabel *>(QStringLiteral("static1040"))->geometry(), pixels(8, 22, 160, 11));
    // The count text starts at its place and is at least as wide; it may run on so its count stays readable.
    QRect count = shown.dialog.findChild<QLabel *>(QStringLiteral("static1039"))->geometry();
    QRect place = pixels(7, 6, 373, 11);
    EXPECT_EQ(count.topLeft(), place.topLeft());
    EXPECT_EQ(count.height(), place.height());
    EXPECT_GE(count.width(), place.width());
}

TEST(ProvinceDialog, MapIsStretchedOverTheWholeDialogAndTextsAreColoured) {
    ShownDialog shown;
    QWidget *page = shown.dialog.findChild<QWidget *>(QStringLiteral("mapPage"));
    ASSERT_NE(page, nullptr);
    // Grabbing the page renders it off screen at its own size, so sample points are fractions of
    // the page, not of the window.
    QImage drawn = page->grab().toImage();
    ASSERT_EQ(drawn.size(), page->size());
    const int w = drawn.width();
    const int h = drawn.height();
    // Points away from every control, one in each quarter of the stretched map.
    const struct {
        double x;
        double y;
        QColor colour;
    } cases[] = {
        {0.01, 0.30, QColor(200, 0, 0)},
        {0.99, 0.05, QColor(0, 200, 0)},
        {0.01, 0.80, QColor(0, 0, 200)},
        {0.99, 0.99, QColor(200, 200, 0)},
    };
    for (const auto &c : cases) {
        // Fractions are truncated to pixel indexes, so 0.99 of a width stays inside the image.
        EXPECT_EQ(drawn.pixelColor(static_cast<int>(c.x * w), static_cast<int>(c.y * h)), c.colour)
            << c.x << "," << c.y;
    }
    EXPECT_EQ(shown.dialog.findChild<QLabel *>(QStringLiteral("static1039"))->palette().color(QPalette::WindowText),
              QColor(255, 0, 0));
    EXPECT_EQ(shown.dialog.findChild<QLabel *>(QStringLiteral("static1040"))->palette().color(QPalette::WindowText),
              QColor(255, 0, 0));
    EXPECT_EQ(national(shown.dialog)->palette().color(QPalette::WindowText), QColor(0, 255, 0));
}

TEST(ProvinceDialog, ThirteenthProvinceIsRefused) {
    ShownDialog shown;
    shown.tick({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_EQ(shownCount(shown.dialog), countText(12));
    EXPECT_TRUE(shown.prompt.asked.empty());

    // The 13th click is undone. It brings up exactly one box, and the count keeps showing 12.
    shown.tick({20});
    EXPECT_FALSE(province(shown.dialog, 20)->isChecked());
    EXPECT_EQ(shown.ticked(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(shownCount(shown.dialog), countText(12));
    ASSERT_EQ(shown.prompt.asked.size(), 1u);
    EXPECT_EQ(shown.prompt.asked[0].text, kTooMany);
    EXPECT_EQ(shown.prompt.asked[0].caption, kCaption);
    EXPECT_EQ(shown.prompt.asked[0].buttons, PROMPT_BUTTONS_OK);

    // Unticking one makes room again.
    shown.tick({0, 20});
    EXPECT_TRUE(province(shown.dialog, 20)->isChecked());
    EXPECT_EQ(shownCount(shown.dialog), countText(12));
    EXPECT_EQ(shown.prompt.asked.size(), 1u);
}

TEST(ProvinceDialog, NationalPackageUnticksProvincesAndAProvinceUnticksIt) {
    ShownDialog shown;
    shown.tick({3, 7, 12, 25, 33});
    EXPECT_EQ(shownCount(shown.dialog), countText(5));

    // Ticking the national package unticks every province and resets the count to 0.
    click(national(shown.dialog));
    EXPECT_TRUE(national(shown.dialog)->isChecked());
    EXPECT_TRUE(shown.ticked().empty());
    EXPECT_EQ(shownCount(shown.dialog), countText(0));

    // Ticking a province unticks the national package.
    shown.tick({14});
    EXPECT_FALSE(national(shown.dialog)->isChecked());
    EXPECT_EQ(shown.ticked(), std::vector<int>{14});
    EXPECT_EQ(shownCount(shown.dialog), countText(1));

    // Unticking the national package changes nothing else, even beside a ticked province.
    click(national(shown.dialog));
    province(shown.dialog, 20)->setChecked(true);
    click(national(shown.dialog));
    EXPECT_FALSE(national(shown.dialog)->isChecked());
    EXPECT_EQ(shown.ticked(), std::vector<int>{20});
    EXPECT_EQ(shownCount(shown.dialog), countText(0));
    EXPECT_TRUE(shown.prompt.asked.empty());
}

TEST(ProvinceDialog, OkRules) {
    std::vector<int> eleven = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<int> twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 33};
    std::vector<int> thirteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const struct {
        const char *name;
        std::vector<int> provinces;
        bool nationalTicked;
        std::vector<PromptAnswer> answers;
        bool accepted;
        // 0 for the national package, 1 for a choice of provinces; checked only when the dialog
        // accepts.
        int32_t mode;
        std::vector<std::string> asked;
        PromptButtons buttons;  // of the box asked, if any
    } cases[] = {
        {"national package", {}, true, {}, true, 0, {}, PROMPT_BUTTONS_OK},
        {"nothing ticked", {}, false, {}, false, 1, {kNone}, PROMPT_BUTTONS_OK},
        {"three, No", {2, 16, 30}, false, {PROMPT_ANSWER_NO}, false, 1, {fewQuestion(3)}, PROMPT_BUTTONS_YES_NO},
        {"three, Yes", {2, 16, 30}, false, {PROMPT_ANSWER_YES}, true, 1, {fewQuestion(3)}, PROMPT_BUTTONS_YES_NO},
        {"eleven, Yes", eleven, false, {PROMPT_ANSWER_YES}, true, 1, {fewQuestion(11)}, PROMPT_BUTTONS_YES_NO},
        {"twelve", twelve, false, {}, true, 1, {}, PROMPT_BUTTONS_OK},
        // Clicks cannot get past 12; a 13th set behind the dialog's back is still refused at OK.
        {"thirteen", thirteen, false, {}, false, 1, {kOverLimit}, PROMPT_BUTTONS_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShownDialog shown;
        for (int index : c.provinces) {
            // More ticks than the limit cannot be made by clicking, so the 13 are set directly to
            // reach the OK check.
            if (c.provinces.size() > kProvinceMaxSelected) {
                province(shown.dialog, index)->setChecked(true);
            } else {
                click(province(shown.dialog, index));
            }
        }
        if (c.nationalTicked) {
            click(national(shown.dialog));
        }
        // Answers are handed out in order, one per box the prompt is asked; an empty list means no
        // Yes/No box is expected.
        shown.prompt.answers.assign(c.answers.begin(), c.answers.end());
        clickOk(shown.dialog);

        EXPECT_EQ(shown.prompt.messages(), c.asked);
        for (const PromptRecord &record : shown.prompt.asked) {
            EXPECT_EQ(record.caption, kCaption);
            EXPECT_EQ(record.buttons, c.buttons);
        }
        // A refused OK leaves the dialog shown and its result at the initial Rejected.
        EXPECT_EQ(shown.dialog.isVisible(), !c.accepted);
        EXPECT_EQ(shown.dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(shown.ticked(), c.provinces);  // a refused OK leaves the ticks as they were
        if (c.accepted) {
            EXPECT_EQ(shown.dialog.provinceMode(), c.mode);
            // Expected selection is 1 at each ticked index and 0 elsewhere; the national package
            // case expects all zeros.
            std::array<int32_t, kProvinceCount> flags{};
            for (int index : c.provinces) {
                flags[index] = 1;
            }
            EXPECT_EQ(shown.dialog.selection(), flags);
        }
    }
}

namespace {

// Runs ProvincePrompt_run with the scripted answers; act runs on the province dialog once it is shown modally.
struct PromptRun {
    // Sentinels (-1, 77, and 5 in every selection slot) show whether ProvincePrompt_run wrote each
    // output.
    int32_t result = -1;
    int32_t mode = 77;
    int32_t selection[kProvinceCount];
    bool dialogShown = false;
    ScriptedPrompt prompt;

    PromptRun(std::vector<PromptAnswer> answers, const std::function<void(CDialogProvince &)> &act) {
        std::fill(std::begin(selection), std::end(selection), 5);
        prompt.answers.assign(answers.begin(), answers.end());
        QPixmap map = quarteredMap();
        // Owned here, so a timer that never fired (no dialog shown) dies with the run.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this, &act]() {
            auto *dialog = qobject_cast<CDialogProvince *>(QApplication::activeModalWidget());
            dialogShown = dialog != nullptr;
            if (dialog == nullptr) {
                return;
            }
            act(*dialog);
            // A dialog the actions failed to end is closed here, so a fault fails the test instead of hanging it.
            leftOpen = dialog->isVisible();
            if (leftOpen) {
                dialog->reject();
            }
        });
        timer.start(0);
        // Runs the whole question-and-dialog flow synchronously; the timer's handler acts on the
        // dialog from inside this call.
        result = ProvincePrompt_run(nullptr, &prompt, map, &mode, selection);
    }

    bool leftOpen = false;
};

}  // namespace

TEST(ProvincePrompt, NoChoosesTheNationalPackageWithoutTheDialog) {
    PromptRun run({PROMPT_ANSWER_NO}, [](CDialogProvince &dialog) { dialog.reject(); });
    // With No, the result is 0, the mode is 0, and every selection slot is cleared to 0 without
    // the dialog opening.
    EXPECT_EQ(run.result, 0);
    EXPECT_FALSE(run.dialogShown);
    EXPECT_EQ(run.mode, 0);
    for (int32_t flag : run.selection) {
        EXPECT_EQ(flag, 0);
    }
    ASSERT_EQ(run.prompt.asked.size(), 1u);
    EXPECT_EQ(run.prompt.asked[0].text, kQuestion);
    EXPECT_EQ(run.prompt.asked[0].caption, "Update Tool");
    EXPECT_EQ(run.prompt.asked[0].buttons, PROMPT_BUTTONS_YES_NO);
}

TEST(ProvincePrompt, YesThenOkHandsBackTheDialogsChoice) {
    // The first Yes answers kQuestion. The second answers fewQuestion(2), asked because only two
    // provinces are ticked at OK.
    PromptRun run({PROMPT_ANSWER_YES, PROMPT_ANSWER_YES}, [](CDialogProvince &dialog) {
        click(province(dialog, 4));
        click(province(dialog, 31));
        clickOk(dialog);
    });
    EXPECT_TRUE(run.dialogShown);
    EXPECT_FALSE(run.leftOpen);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.mode, 1);
    for (int i = 0; i < kProvinceCount; ++i) {
        EXPECT_EQ(run.selection[i], (i == 4 || i == 31) ? 1 : 0) << i;
    }
    EXPECT_EQ(run.prompt.messages(), (std::vector<std::string>{kQuestion, fewQuestion(2)}));
}

TEST(ProvincePrompt, DialogEndedWithoutOkStopsTheJobAndChangesNothing) {
    const struct {
        const char *name;
        std::function<void(CDialogProvince &)> act;
    } cases[] = {
        {"Escape",
         [](CDialogProvince &dialog) {
             click(province(dialog, 9));
             QTest::keyClick(&dialog, Qt::Key_Escape);
         }},
        {"window closed",
         [](CDialogProvince &dialog) {
             click(national(dialog));
             dialog.close();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PromptRun run({PROMPT_ANSWER_YES}, c.act);
        EXPECT_TRUE(run.dialogShown);
        // A dialog ended without OK returns 1 and leaves the mode and every selection slot at
        // their sentinels.
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.mode, 77);
        for (int32_t flag : run.selection) {
            EXPECT_EQ(flag, 5);
        }
        EXPECT_EQ(run.prompt.messages(), std::vector<std::string>{kQuestion});
    }
}

TEST(ProvinceDialog, MapKeepsALightPaletteInADarkTheme) {
    // A dark desktop theme: near-white text on dark ground.
    const QPalette light = QApplication::palette();
    // QPalette(button, window) derives the other roles from these two colours; the text roles and
    // Base are then set by hand to complete a dark theme.
    QPalette dark(QColor(53, 53, 53), QColor(30, 30, 30));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(role, QColor(235, 235, 235));
    }
    dark.setColor(QPalette::Base, QColor(25, 25, 25));
    QApplication::setPalette(dark);
    {
        ShownDialog shown;
        // Names and the OK button read dark on light, whatever the theme; the coloured texts keep their colours.
        for (int i = 0; i < kProvinceCount; ++i) {
            const QPalette palette = province(shown.dialog, i)->palette();
            EXPECT_LT(palette.color(QPalette::WindowText).lightness(), 60) << i;
            EXPECT_GT(palette.color(QPalette::Base).lightness(), 200) << i;
        }
        const QPalette ok = shown.dialog.findChild<QPushButton *>(QStringLiteral("button1"))->palette();
        EXPECT_LT(ok.color(QPalette::ButtonText).lightness(), 60);
        EXPECT_GT(ok.color(QPalette::Button).lightness(), 200);
        EXPECT_EQ(national(shown.dialog)->palette().color(QPalette::WindowText), QColor(0, 255, 0));
        EXPECT_EQ(shown.dialog.findChild<QLabel *>(QStringLiteral("static1039"))->palette().color(QPalette::WindowText),
                  QColor(255, 0, 0));
        // A province's name is drawn in dark pixels over the map.
        QImage drawn = province(shown.dialog, 0)->grab().toImage();
        int darkPixels = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                darkPixels += drawn.pixelColor(x, y).lightness() < 60 ? 1 : 0;
            }
        }
        EXPECT_GT(darkPixels, 0);
    }
    QApplication::setPalette(light);
}
