// The window in each of its languages. The translation a locale picks; then, under Simplified Chinese and under
// English (the translator installed for each test), every window and dialog opened and every visible widget
// read: under Chinese no English word is left outside the product's names, numbers and what a unit or the
// tool's tables supplied, under English no Chinese character; and no text is cut off. The program runs once at
// 1x and once at 2x (Languages.AtTwiceTheScale).
#include "app/AboutDlg.h"
#include "app/ConfigDialog.h"
#include "app/DialogProvince.h"
#include "app/HistoryDialog.h"
#include "app/ui/QtPrompt.h"
#include "app/ui/WindowLanguage.h"
#include "app/ui/WindowText.h"
#include "base/GbkText.h"
#include "job/ServiceCommands.h"
#include "job/UpdateAdvice.h"
#include "job/UpdateJob.h"
#include "online/VersionCheck.h"
#include "settings/CarrierTable.h"
#include "settings/ConfigureSteps.h"
#include "settings/SettingsEdit.h"
#include "tests/support/SettingsUnit.h"
#include "tests/support/UnitFixture.h"
#include "tests/support/WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace {

// Names of the product and its parts, units, and the letters that name radar bands: not words of a language.
const QStringList kNames = {QStringLiteral("CSV"), QStringLiteral("UTC"), QStringLiteral("Torvane"),
                            QStringLiteral("K27"), QStringLiteral("GPS"), QStringLiteral("APN"),
                            QStringLiteral("TQA"), QStringLiteral("USB"), QStringLiteral("OLED"),
                            QStringLiteral("Alt"), QStringLiteral("dkv"), QStringLiteral("txt"),
                            QStringLiteral("bin"), QStringLiteral("Kb")};
const QRegularExpression kBandName(QStringLiteral("^(X|Ku|K|Ka|KA|MTR|Mtr)[0-9]*$"));

// A word of two or more Latin letters (digits may follow the first letter).
const QRegularExpression kLatinWord(QStringLiteral("[A-Za-z][A-Za-z0-9']+"));
// Chinese characters and the full-width punctuation that goes with them.
const QRegularExpression kChinese(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

// A text a widget shows, and which widget.
struct Shown {
    QString text;
    const QWidget *widget;
    QString what;
};

QString describe(const QWidget *widget) {
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
}

// Every text the window top and its visible widgets show: the title, labels, buttons, group boxes, every item
// of a list, the progress bar's text and every tooltip.
std::vector<Shown> shownTexts(const QWidget *top) {
    std::vector<Shown> texts{{top->windowTitle(), top, QStringLiteral("title")}};
    QList<const QWidget *> widgets{top};
    for (const QWidget *child : top->findChildren<const QWidget *>()) {
        if (child->isVisibleTo(top)) {
            widgets << child;
        }
    }
    for (const QWidget *widget : widgets) {
        const auto add = [&](const QString &text, const char *what) {
            if (!text.isEmpty()) {
                texts.push_back({text, widget, QString::fromLatin1(what)});
            }
        };
        add(widget->toolTip(), "tooltip");
        if (auto *label = qobject_cast<const QLabel *>(widget)) {
            add(label->text(), "text");
        } else if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            add(button->text(), "text");
        } else if (auto *group = qobject_cast<const QGroupBox *>(widget)) {
            add(group->title(), "title");
        } else if (auto *list = qobject_cast<const QComboBox *>(widget)) {
            for (int i = 0; i < list->count(); ++i) {
                add(list->itemText(i), "item");
            }
        } else if (auto *bar = qobject_cast<const CTextProgressCtrl *>(widget)) {
            add(bar->text(), "text");
        }
    }
    return texts;
}

// The text as read: without the mnemonic's ampersand.
QString read(const QString &text) {
    QString plain = text;
    return plain.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// What the unit line shows of the virtual unit: its board, port and image, all given by the unit.
const QStringList kUnitFacts = {QStringLiteral("K27A"), QStringLiteral("virtual"), QStringLiteral("unit.img")};

// Under Chinese: each English word left in text once what was supplied is taken out.
QStringList englishWords(QString text, const QStringList &supplied) {
    for (const QString &given : supplied) {
        text.remove(given);
    }
    QStringList words;
    for (auto it = kLatinWord.globalMatch(read(text)); it.hasNext();) {
        const QString word = it.next().captured();
        if (!kNames.contains(word) && !kBandName.match(word).hasMatch()) {
            words << word;
        }
    }
    return words;
}

// Where a widget's text does not fit the room the widget gives it: "" when it fits.
QString cutOff(const QWidget *widget) {
    const QFontMetrics metrics(widget->font());
    const auto tooWide = [&](const QString &text, int room) {
        const int needed = metrics.size(0, read(text)).width();  // the widest of its lines
        return needed > room ? QStringLiteral("needs %1 pixels, has %2").arg(needed).arg(room) : QString();
    };
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) {
            return QString();
        }
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(room.width());
            return needed > room.height()
                       ? QStringLiteral("needs %1 lines of pixels, has %2").arg(needed).arg(room.height())
                       : QString();
        }
        return tooWide(label->text(), room.width());
    }
    if (auto *box = qobject_cast<const QCheckBox *>(widget)) {
        const int needed = box->sizeHint().width();
        return needed > box->width() ? QStringLiteral("needs %1 pixels, has %2").arg(needed).arg(box->width())
                                     : QString();
    }
    if (auto *button = qobject_cast<const QPushButton *>(widget)) {
        const int margin = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return tooWide(button->text(), button->width() - margin - icon);
    }
    if (auto *group = qobject_cast<const QGroupBox *>(widget)) {
        return tooWide(group->title(), group->width() - metrics.height());
    }
    if (auto *list = qobject_cast<const QComboBox *>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                                          list);
        return tooWide(list->currentText(), field.width());
    }
    if (auto *bar = qobject_cast<const CTextProgressCtrl *>(widget)) {
        return tooWide(bar->shownText(), bar->width());
    }
    return QString();
}

// Reads every text of the window top in the language: chinese or English, supplied being what a unit, the user
// or the tool's tables gave it.
void expectInLanguage(const QWidget *top, bool chinese, const QStringList &supplied = {}) {
    const std::vector<Shown> texts = shownTexts(top);
    ASSERT_FALSE(texts.empty());
    for (const Shown &shown : texts) {
        const std::string where = describe(shown.widget).toStdString() + " " + shown.what.toStdString() + ": " +
                                  shown.text.toStdString();
        if (chinese) {
            EXPECT_EQ(englishWords(shown.text, supplied).join(QLatin1Char(' ')).toStdString(), "") << where;
        } else {
            QString text = shown.text;
            for (const QString &given : supplied) {
                text.remove(given);
            }
            EXPECT_FALSE(text.contains(kChinese)) << where;
        }
    }
    QList<const QWidget *> widgets{top};
    for (const QWidget *child : top->findChildren<const QWidget *>()) {
        if (child->isVisibleTo(top)) {
            widgets << child;
        }
    }
    for (const QWidget *widget : widgets) {
        EXPECT_EQ(cutOff(widget).toStdString(), "") << describe(widget).toStdString();
    }
}

// The operators' names of the carrier table: names, the same in every language (its last row is a word).
QStringList operatorNames() {
    QStringList names;
    for (int32_t row = 0; row + 1 < kCarrierRowCount; ++row) {
        names << QString::fromStdString(GbkText_shown(CarrierTable[row].name));
    }
    return names;
}

// Shows a message box of the desktop tool's prompt and reads it while it is open.
void expectBoxInLanguage(QWidget *owner, const std::string &text, const std::string &caption, PromptIcon icon,
                         PromptButtons buttons, bool chinese) {
    SCOPED_TRACE(text);
    bool read = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        expectInLanguage(box, chinese);
        read = true;
        box->reject();
    });
    QtPrompt prompt(owner);
    (void)prompt.MessageBox(text, caption, icon, buttons);
    EXPECT_TRUE(read);
}

struct Language {
    const char *locale;
    bool chinese;
};

}  // namespace

// Which translation a locale installs: its language where the tool has it, English for any other, the source
// texts for the C and POSIX locales.
TEST(WindowLanguagePick, ByLocale) {
    const struct {
        const char *locale;
        const char *installed;
        const char *open;  // the Open button's text in it
    } cases[] = {
        {"zh_CN", "zh_CN", "打开"}, {"en_US", "en", "Open"}, {"en_GB", "en", "Open"},
        {"fr_FR", "en", "Open"},    {"de_DE", "en", "Open"}, {"C", "", "Open"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        const WindowLanguage language{QLocale(QString::fromLatin1(c.locale))};
        EXPECT_EQ(language.language().toStdString(), c.installed);
        EXPECT_EQ(CTorvaneDlg::tr(kDlgOpen).toStdString(), c.open);
    }
    // The C locale of a program started with LANG=C or POSIX: the source texts.
    const WindowLanguage source{QLocale::c()};
    EXPECT_EQ(source.language().toStdString(), "");
    EXPECT_EQ(WindowText_engine(kUpdateSucceeded).toStdString(), kUpdateSucceeded);
}

// The engine's texts the window shows are all in its list, so none is shown untranslated; a code or a number
// after one is kept, and a text it does not list is shown as it stands.
TEST(WindowLanguagePick, EngineTextsAreListedAndTranslated) {
    std::vector<std::string> engine = {kUpdateOpenFailed,
                                       kUpdateNoFile,
                                       kUpdateFailed,
                                       kUpdateGpsTooLarge,
                                       kUpdateNoSound,
                                       kUpdateSucceeded,
                                       kUpdateProgressUpdating,
                                       GbkText_shown(kUpdateProgressDecompressing),
                                       GbkText_shown(kTextSearchingVersion),
                                       kTextAccessFailed,
                                       kTextDownloadError,
                                       PROMPT_DEFAULT_CAPTION};
    for (int32_t code = -20; code <= 20; ++code) {
        if (const char *advice = UpdateAdvice_forCode(code)) {
            engine.push_back(advice);
        }
    }
    for (int32_t check :
         {CONFIGURE_NO_UNIT, CONFIGURE_NOT_INITIALISED, CONFIGURE_TOOL_TOO_OLD, CONFIGURE_ASK_RADAR_TYPE}) {
        engine.push_back(ConfigureSteps_checkText(check));
    }
    for (int32_t result = -10; result <= 10; ++result) {
        const std::string text = ConfigureSteps_resultText(result);
        if (!text.empty()) {
            engine.push_back(text);
        }
    }
    for (int result = NETWORK_APN_TOO_LONG; result <= NETWORK_PORT_TOO_LONG; ++result) {
        if (const char *message = SettingsEdit_networkMessage(result)) {
            engine.push_back(message);
        }
    }
    engine.push_back(GbkText_shown(ServiceCommand_check(nullptr).text));
    engine.push_back(GbkText_shown(CarrierTable[kCarrierRowCount - 1].name));
    const WindowLanguage chinese{QLocale(QStringLiteral("zh_CN"))};
    for (const std::string &text : engine) {
        EXPECT_TRUE(WindowText_isListed(text)) << text;
        EXPECT_EQ(englishWords(WindowText_engine(text), {}).join(QLatin1Char(' ')).toStdString(), "") << text;
    }
    const struct {
        std::string text;
        const char *shown;
    } kept[] = {
        {std::string(kUpdateFailed) + "  -6", "升级失败！  -6"},
        {std::string(kTextInternetVersion) + "20240601", "网络版本：20240601"},
        {"Update Failed!  x", "Update Failed!  x"},
        {"K27A", "K27A"},
        {"", ""},
    };
    for (const auto &k : kept) {
        EXPECT_EQ(WindowText_engine(k.text).toStdString(), k.shown) << k.text;
    }
    EXPECT_EQ(WindowText_band("Laser Band").toStdString(), "激光频段");
    EXPECT_EQ(WindowText_band("Ka2 Band(34.200~34.600)").toStdString(), "Ka2频段(34.200~34.600)");
    EXPECT_EQ(WindowText_band("Vodafone").toStdString(), "Vodafone");
}

class WindowLanguages : public WindowTest, public testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        language_ = std::make_unique<WindowLanguage>(QLocale(QString::fromLatin1(GetParam().locale)));
        ASSERT_FALSE(language_->language().isEmpty());
    }
    void TearDown() override {
        WindowTest::TearDown();
        language_.reset();
    }
    bool chinese() const { return GetParam().chinese; }

    std::unique_ptr<WindowLanguage> language_;
};

// The main window connected to a unit with a package chosen, its about box, the province dialog and the
// settings dialog of a form 3 unit (every control shown).
TEST_P(WindowLanguages, WindowsAndDialogs) {
    plug(DatedUnitImage());
    start();
    const std::string package = demoPackage();
    prompt_.paths.push_back(package);
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return button("buttonUpdate")->isEnabled(); }));
    expectInLanguage(window_.get(), chinese(),
                     QStringList{QString::fromStdString(package), QStringLiteral("20240305")} + kUnitFacts);
    // The keys the tooltips name work in every language.
    for (const auto &[name, key] : {std::pair{"buttonOpen", "Alt+O"}, std::pair{"buttonSetting", "Alt+S"},
                                    std::pair{"buttonUpdate", "Alt+U"}, std::pair{"buttonClose", "Alt+C"}}) {
        EXPECT_EQ(button(name)->shortcut(), QKeySequence(QString::fromLatin1(key))) << name;
    }

    CAboutDlg about(window_.get());
    about.show();
    expectInLanguage(&about, chinese());

    const QPixmap map(QStringLiteral(":/torvane/map.png"));
    CDialogProvince provinces(map, &prompt_, window_.get());
    provinces.show();
    expectInLanguage(&provinces, chinese());

    // The history's table, its column names with it.
    CHistoryDialog history(window_.get(), &prompt_, {});
    history.show();
    expectInLanguage(&history, chinese());
    const QTableWidget *table = history.findChild<QTableWidget *>(QStringLiteral("historyTable"));
    ASSERT_NE(table, nullptr);
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString name = table->horizontalHeaderItem(column)->text();
        if (chinese()) {
            EXPECT_EQ(englishWords(name, {}).join(QLatin1Char(' ')).toStdString(), "") << name.toStdString();
        } else {
            EXPECT_FALSE(name.contains(QRegularExpression(QStringLiteral("\\p{Han}")))) << name.toStdString();
        }
    }

    for (const int32_t form : {1, 3, 5}) {
        SCOPED_TRACE(form);
        SettingsRecord record = MakeUnitSettings(form);
        ExtendedBlock extended = MakeUnitExtended();
        const MainSettingBlock mainSetting = MakeMainSetting(BoardId("K27A"), 20261201);
        CConfigDialog settings(window_.get(), &prompt_);
        ASSERT_TRUE(settings.Setup(QT_TRANSLATE_NOOP("CConfigDialog", "Setting"), 1046, form, "TQA", &extended,
                                   &mainSetting, &record));
        settings.show();
        QStringList supplied = operatorNames();
        supplied << QStringLiteral("K27A");
        for (QLineEdit *edit : settings.findChildren<QLineEdit *>()) {
            supplied << edit->text();  // what the unit holds, and the operators' settings
        }
        expectInLanguage(&settings, chinese(), supplied);
    }
}

// The boxes the window shows: the province question, a whole update's success, a failure with its code and
// advice, the unit missing, the settings' refusals; then the main window as the update left it.
TEST_P(WindowLanguages, MessageBoxes) {
    plug(DatedUnitImage());
    start();
    const std::string package = demoPackage();
    prompt_.paths.push_back(package);
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    ASSERT_TRUE(runUpdate());
    // The title's date, the package's path and the progress the update left.
    expectInLanguage(window_.get(), chinese(),
                     QStringList{QString::fromStdString(package), QStringLiteral("20261120")} + kUnitFacts);
    const PromptRecord success = prompt_.asked.back();

    ProvinceAnswer() = [this](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        unplug();
        waitFor([this] { return !window_->IsConnected(); });
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    const PromptRecord failure = prompt_.asked.back();
    ASSERT_EQ(failure.icon, PROMPT_ICON_ERROR);
    ASSERT_NE(failure.text.find('\n'), std::string::npos) << failure.text;  // the code's advice below it

    QTest::mouseClick(button("buttonUpdate"), Qt::LeftButton);  // no unit any more
    const PromptRecord noUnit = prompt_.asked.back();

    for (const PromptRecord &box : {success, failure, noUnit}) {
        expectBoxInLanguage(window_.get(), box.text, box.caption, box.icon, box.buttons, chinese());
    }
    const QString question = QCoreApplication::translate(
        "ProvincePrompt",
        "进入省份选择界面（更新分省全部类型数据包）请选择‘是’；直接升级全国数据包测速照相类精简包(无生活安全提示数据类)"
        "请选择‘否’，建议选择‘是’！");
    expectBoxInLanguage(window_.get(), question.toStdString(), "", PROMPT_ICON_NONE, PROMPT_BUTTONS_YES_NO, chinese());
    for (const int result : {NETWORK_APN_TOO_LONG, NETWORK_PORT_TOO_LONG}) {
        expectBoxInLanguage(window_.get(), WindowText_engine(SettingsEdit_networkMessage(result)).toStdString(), "",
                            PROMPT_ICON_NONE, PROMPT_BUTTONS_OK, chinese());
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowLanguages, testing::Values(Language{"zh_CN", true}, Language{"en_US", false}),
                         [](const testing::TestParamInfo<Language> &info) {
                             return std::string(info.param.chinese ? "Chinese" : "English");
                         });
