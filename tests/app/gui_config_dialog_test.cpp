// The settings dialog on the offscreen platform: caption, band check boxes and their columns, controls
// shown by form, the operator list, the network checks through the OK button, and Cancel.
#include "app/ConfigDialog.h"

#include "TorvaneConfig.h"

#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SettingsUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Every control the visibility check walks. Each id is expected shown unless the case's hidden set
// names it, and the two band templates are always expected hidden.
const std::vector<int> kAllControls = {
    IDC_ZONE_LABEL,  IDC_ZONE_LIST,         IDC_DAY_LABEL, IDC_DAY_EDIT,        IDC_NIGHT_LABEL,    IDC_NIGHT_EDIT,
    IDC_TWELVE_HOUR, IDC_FREQUENCY_DISPLAY, IDC_MILES,     IDC_COMPANY_LABEL,   IDC_COMPANY_LIST,   IDC_APN_LABEL,
    IDC_APN_EDIT,    IDC_USER_LABEL,        IDC_USER_EDIT, IDC_PASSWORD_LABEL,  IDC_PASSWORD_EDIT,  IDC_SERVER_LABEL,
    IDC_SERVER_EDIT, IDC_PORT_LABEL,        IDC_PORT_EDIT, IDC_BAND_TEMPLATE_1, IDC_BAND_TEMPLATE_2};
const std::vector<int> kNetworkControls = {IDC_COMPANY_LABEL, IDC_COMPANY_LIST, IDC_APN_LABEL,      IDC_APN_EDIT,
                                           IDC_USER_LABEL,    IDC_USER_EDIT,    IDC_PASSWORD_LABEL, IDC_PASSWORD_EDIT,
                                           IDC_SERVER_LABEL,  IDC_SERVER_EDIT,  IDC_PORT_LABEL,     IDC_PORT_EDIT};

// A dialog set up on copies of a unit's records, shown.
struct DialogFixture {
    // Records each message the dialog asks instead of showing a box, so tests read the texts
    // through messages() and the icons through asked.
    ScriptedPrompt prompt;
    // The fixture owns these copies and the dialog writes into them. Tests then compare them with
    // memcmp against the records they were built from.
    SettingsRecord record;
    ExtendedBlock extended;
    // Supplies the board "K27A" and program version 20261201 that the caption check expects.
    MainSettingBlock mainSetting = MakeMainSetting(BoardId("K27A"), 20261201);
    // Declared last so it is destroyed first, while the prompt and the records it was given
    // pointers to still exist.
    std::unique_ptr<CConfigDialog> dialog;

    // Setup must succeed before show(). Without show(), isVisible() is false for every control and
    // the visibility and geometry checks below cannot pass.
    DialogFixture(int32_t form, const SettingsRecord &r, const ExtendedBlock &e) : record(r), extended(e) {
        dialog = std::make_unique<CConfigDialog>(nullptr, &prompt);
        EXPECT_TRUE(dialog->Setup("Setting", 1046, form, "TQA", &extended, &mainSetting, &record));
        dialog->show();
    }
    // Yields null when the id's control is of another type. The band loops stop at the first index
    // for which band(i) is null.
    template <typename T>
    T *control(int id) const {
        return qobject_cast<T *>(dialog->Control(id));
    }
    QLineEdit *edit(int id) const { return control<QLineEdit>(id); }
    QCheckBox *band(int i) const { return control<QCheckBox>(IDC_FIRST_BAND + i); }
    // Ids 1 and 2 are the OK and Cancel buttons, which give kConfigDialogOk and
    // kConfigDialogCancel.
    void click(int id) const { QTest::mouseClick(control<QPushButton>(id), Qt::LeftButton); }
    // Clears, then sends key clicks so the edit receives the text as a user's typing would, unlike
    // the setText used in the network checks. The port case relies on this, where "80x81" ends up
    // stored as "8081".
    void type(int id, const QString &text) const {
        edit(id)->clear();
        QTest::keyClicks(edit(id), text);
    }
};

// With TORVANE_SCREENSHOT_DIR set (run under Xvfb with QT_QPA_PLATFORM=xcb), the dialogs shown in the
// README are saved there as settings-formN.png.
void saveScreenshot(QWidget *dialog, int32_t form) {
    const char *folder = getenv("TORVANE_SCREENSHOT_DIR");
    // An unset or empty variable skips the screenshot, so ordinary runs write no files.
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    // Lets pending layout and paint events run so the grabbed image shows the finished dialog.
    QApplication::processEvents();
    // A failed save is reported as a test failure. For example, form 3 gives
    // "<folder>/settings-form3.png".
    EXPECT_TRUE(
        dialog->grab().save(QStringLiteral("%1/settings-form%2.png").arg(QString::fromLocal8Bit(folder)).arg(form)));
}

TEST(ConfigDialog, EachFormsBandsColumnsAndHiddenControls) {
    // firstColumn is the index of the first band placed in the second column, and bands is the
    // number of band check boxes the dialog must create.
    struct Case {
        const char *name;
        int32_t form;
        BandCounts counts;
        bool extendedMarked;
        int bands;
        int firstColumn;
        std::vector<std::string> someLabels;  // the first bands' labels
        std::set<int> hidden;                 // besides the two templates
        bool screenshot = false;
    };
    // The counts set how many bands each group gets. Form 4's {2,1,1,0,0,1} sums to 5 boxes (X1,
    // X2, Ku, K, Mtr), and form 5's {3,2,3,3,1,0} sums to 12. {10,10,10,0,0,0} sums to 30 but
    // yields 22, the most the record holds.
    const Case cases[] = {
        {"form 1",
         1,
         {},
         true,
         12,
         6,
         {"X Band(10.480~10.720)", "Ku Band(13.350~13.540)", "MTR Band(22.700~23.660)"},
         {IDC_TWELVE_HOUR, IDC_MILES},
         true},
        // Form 2 lists the fixed bands of form 1: six in each column.
        {"form 2",
         2,
         {},
         true,
         12,
         6,
         {"X Band(10.480~10.720)", "Ku Band(13.350~13.540)", "MTR Band(22.700~23.660)"},
         {IDC_TWELVE_HOUR, IDC_MILES}},
        {"form 3",
         3,
         {},
         false,
         11,
         7,
         {"X Band", "Ku Band", "MTR Band", "K Band", "K Band", "Ka1 Band(34.200~34.300)"},
         {IDC_TWELVE_HOUR},
         true},
        {"form 4 without extended block",
         4,
         {2, 1, 1, 0, 0, 1},
         false,
         5,
         7,
         {"X1 Band(33.700~33.800)", "X2 Band(33.800~33.900)", "Ku Band", "K Band", "Mtr Band"},
         {IDC_TWELVE_HOUR, IDC_MILES, IDC_COMPANY_LABEL, IDC_COMPANY_LIST, IDC_APN_LABEL, IDC_APN_EDIT, IDC_USER_LABEL,
          IDC_USER_EDIT, IDC_PASSWORD_LABEL, IDC_PASSWORD_EDIT, IDC_SERVER_LABEL, IDC_SERVER_EDIT, IDC_PORT_LABEL,
          IDC_PORT_EDIT}},
        {"form 5, twelve bands",
         5,
         {3, 2, 3, 3, 1, 0},
         true,
         12,
         7,
         {"X1 Band(33.700~33.800)", "X2 Band(33.800~33.900)", "X3 Band(33.900~34.000)", "Ku1 Band(34.000~34.100)"},
         {IDC_TWELVE_HOUR, IDC_MILES},
         true},
        {"form 5, counts past the record's room",
         5,
         {10, 10, 10, 0, 0, 0},
         true,
         22,
         7,
         {"X1 Band(33.700~33.800)"},
         {IDC_TWELVE_HOUR, IDC_MILES}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh dialog from records made for its own form and counts, so no
        // state carries between cases.
        DialogFixture f(c.form, MakeUnitSettings(c.form, c.counts), MakeUnitExtended(c.extendedMarked));
        // The caption joins the caption text, board name, boot number and program version with
        // fixed runs of spaces.
        EXPECT_EQ(f.dialog->windowTitle().toStdString(),
                  "Setting              K27A    Boot:1046     Program Version:20261201");

        std::vector<QCheckBox *> boxes;
        // Collects boxes until band(i) returns null, so the count found is compared with the case
        // instead of being trusted.
        for (int i = 0; f.band(i) != nullptr; ++i) {
            boxes.push_back(f.band(i));
        }
        // ASSERT stops the case here, because the loops below index boxes up to c.bands.
        ASSERT_EQ(int(boxes.size()), c.bands);
        for (size_t i = 0; i < c.someLabels.size(); ++i) {
            EXPECT_EQ(boxes[i]->text().toStdString(), c.someLabels[i]);
        }
        // The hidden templates are the layout reference: their left edges mark the two columns,
        // and the first template's top and height mark the first row.
        const QRect first = f.control<QCheckBox>(IDC_BAND_TEMPLATE_1)->geometry();
        const QRect second = f.control<QCheckBox>(IDC_BAND_TEMPLATE_2)->geometry();
        for (int i = 0; i < c.bands; ++i) {
            SCOPED_TRACE(i);
            const QRect rect = boxes[i]->geometry();
            // With form 3's firstColumn of 7, bands 0 to 6 fill the first column and bands 7 to 10
            // the second.
            const bool secondColumn = i >= c.firstColumn;
            EXPECT_EQ(rect.left(), secondColumn ? second.left() : first.left());
            EXPECT_EQ(rect.height(), first.height());
            // The first band of each column sits level with the template. Every later band sits
            // kBandGapPixels below the bottom of the one above it.
            if (i == 0 || i == c.firstColumn) {
                EXPECT_EQ(rect.top(), first.top());
            } else {
                const QRect above = boxes[i - 1]->geometry();
                EXPECT_EQ(rect.top(), above.top() + above.height() + kBandGapPixels);
            }
            EXPECT_TRUE(boxes[i]->isVisible());
            // The 22-band case checks that the dialog grew tall enough to hold its last row.
            EXPECT_LE(rect.bottom(), f.dialog->height());
            // Alternate enables from the record.
            EXPECT_EQ(boxes[i]->isChecked(), i % 2 == 1);
        }
        // A copy, so the const case data is not changed when the templates are added.
        std::set<int> hidden = c.hidden;
        hidden.insert({IDC_BAND_TEMPLATE_1, IDC_BAND_TEMPLATE_2});
        // Each control must be shown exactly when it is absent from the hidden set.
        for (int id : kAllControls) {
            EXPECT_EQ(f.dialog->Control(id)->isVisible(), hidden.count(id) == 0) << "control " << id;
        }
        // Only forms 1, 3 and 5 with twelve bands are saved.
        if (c.screenshot) {
            saveScreenshot(f.dialog.get(), c.form);
        }
    }
}

TEST(ConfigDialog, OperatorListSelectsByStoredApnAndOthersUnlocksTheEdits) {
    ExtendedBlock extended = MakeUnitExtended();
    // Stores an APN that no operator row carries at the start of the extended block, where the
    // later APN test also reads it.
    PutText(extended.bytes, kExtendedBlockSize, 0, 50, "unknown.apn");
    DialogFixture f(4, MakeUnitSettings(4), extended);
    auto *list = f.control<QComboBox>(IDC_COMPANY_LIST);
    // 23 rows, with "Others" last at index 22.
    ASSERT_EQ(list->count(), 23);
    EXPECT_EQ(list->itemText(0).toStdString(), "Vodafone");
    EXPECT_EQ(list->itemText(6).toStdString(), "Móbil R");
    EXPECT_EQ(list->itemText(22).toStdString(), "Others");
    // No row has the stored APN: it was typed under "Others", which opens with the stored texts, editable.
    EXPECT_EQ(list->currentIndex(), 22);
    EXPECT_EQ(f.edit(IDC_APN_EDIT)->text().toStdString(), "unknown.apn");
    EXPECT_TRUE(f.edit(IDC_APN_EDIT)->isEnabled());
    // Choosing an operator fills every network edit from that row and disables the APN, user and
    // password edits.
    list->setCurrentIndex(0);
    EXPECT_EQ(f.edit(IDC_APN_EDIT)->text().toStdString(), "airtelnet.es");
    EXPECT_EQ(f.edit(IDC_USER_EDIT)->text().toStdString(), "vodafone");
    EXPECT_FALSE(f.edit(IDC_APN_EDIT)->isEnabled());
    EXPECT_EQ(f.edit(IDC_SERVER_EDIT)->text().toStdString(), "gps.example.net");
    EXPECT_EQ(f.edit(IDC_PORT_EDIT)->text().toStdString(), "9000");
    EXPECT_EQ(f.edit(IDC_PASSWORD_EDIT)->echoMode(), QLineEdit::Password);

    // Returning to "Others" re-enables the edits and restores the stored APN instead of keeping
    // row 0's text.
    list->setCurrentIndex(22);
    for (int id : {IDC_APN_EDIT, IDC_USER_EDIT, IDC_PASSWORD_EDIT}) {
        EXPECT_TRUE(f.edit(id)->isEnabled());
    }
    EXPECT_EQ(f.edit(IDC_APN_EDIT)->text().toStdString(), "unknown.apn");
    // Another operator row locks the edits again and replaces the texts with its own.
    list->setCurrentIndex(3);
    EXPECT_EQ(f.edit(IDC_APN_EDIT)->text().toStdString(), "movistar.es");
    EXPECT_FALSE(f.edit(IDC_PASSWORD_EDIT)->isEnabled());
}

TEST(ConfigDialog, NetworkChecksKeepTheDialogOpenWithNothingStored) {
    struct Case {
        const char *name;
        int32_t form;
        int field;  // edit typed into
        QString text;
        const char *message;  // null: OK closes the dialog
    };
    // Limits depend on the form: form 3 takes an APN of 27 characters but refuses 28, while form 4
    // takes 28. A character that GBK cannot encode is refused, but Chinese text is accepted.
    const Case cases[] = {
        {"form 3 APN of 27", 3, IDC_APN_EDIT, QString(27, 'a'), nullptr},
        {"form 3 APN of 28", 3, IDC_APN_EDIT, QString(28, 'a'), "APN设置出错！"},
        {"form 4 APN of 28", 4, IDC_APN_EDIT, QString(28, 'a'), nullptr},
        {"form 3 user of 28", 3, IDC_USER_EDIT, QString(28, 'u'), "用户名出错！"},
        {"form 5 password of 50", 5, IDC_PASSWORD_EDIT, QString(50, 'p'), "密码出错！"},
        {"form 3 server of 20", 3, IDC_SERVER_EDIT, QString(20, 's'), "服务器出错！"},
        {"form 4 port of 7", 4, IDC_PORT_EDIT, QStringLiteral("1234567"), "端口出错！"},
        {"form 3 APN GBK cannot hold", 3, IDC_APN_EDIT, QString::fromUtf8("\xF0\x9F\x98\x80"), "APN设置出错！"},
        {"form 3 Chinese APN", 3, IDC_APN_EDIT, QStringLiteral("中文"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsRecord record = MakeUnitSettings(c.form);
        const ExtendedBlock extended = MakeUnitExtended();
        DialogFixture f(c.form, record, extended);
        // Selects "Others" so the edits are enabled and the text set below is not replaced by an
        // operator row's values.
        f.control<QComboBox>(IDC_COMPANY_LIST)->setCurrentIndex(22);
        // setText puts the whole text in at once, so the check done on OK is what decides the
        // case.
        f.edit(c.field)->setText(c.text);
        f.click(1);
        if (c.message == nullptr) {
            // An accepted text asks nothing, ends the dialog with the OK result and hides it.
            EXPECT_TRUE(f.prompt.messages().empty());
            EXPECT_EQ(f.dialog->result(), kConfigDialogOk);
            EXPECT_FALSE(f.dialog->isVisible());
            continue;
        }
        // Exactly one message, naming the field that failed.
        ASSERT_EQ(f.prompt.messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(f.prompt.asked[0].icon, PROMPT_ICON_NONE);
        EXPECT_TRUE(f.dialog->isVisible());
        // A refused OK leaves both the record and the extended block byte-for-byte as they were
        // built.
        EXPECT_EQ(0, memcmp(f.record.bytes, record.bytes, kSettingsRecordSize));
        EXPECT_EQ(0, memcmp(f.extended.bytes, extended.bytes, kExtendedBlockSize));
    }
}

TEST(ConfigDialog, OkStoresTheControlsAndCancelStoresNothing) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        const SettingsRecord record = MakeUnitSettings(3);
        DialogFixture f(3, record, MakeUnitExtended(false));
        // Bands start checked only at odd indices, so this click turns band 0 on, which is why
        // byte 24 reads 1 after OK.
        f.band(0)->click();
        f.control<QComboBox>(IDC_ZONE_LIST)->setEditText(QStringLiteral("-5"));
        f.type(IDC_DAY_EDIT, QStringLiteral("9"));
        f.type(IDC_NIGHT_EDIT, QStringLiteral("21"));
        f.control<QCheckBox>(IDC_MILES)->click();
        f.control<QCheckBox>(IDC_FREQUENCY_DISPLAY)->click();
        f.type(IDC_SERVER_EDIT, QStringLiteral("new.example.net"));
        f.type(IDC_PORT_EDIT, QStringLiteral("80x81"));  // digits only
        f.click(ok ? 1 : 2);
        EXPECT_EQ(f.dialog->result(), ok ? kConfigDialogOk : kConfigDialogCancel);
        if (!ok) {
            // Cancel writes nothing, even after every control above was changed.
            EXPECT_EQ(0, memcmp(f.record.bytes, record.bytes, kSettingsRecordSize));
            continue;
        }
        // These are the byte offsets where form 3's record keeps the band-0 enable, the signed
        // zone, the two hours, the two display flag bytes, the server, the port, and the APN.
        EXPECT_EQ(f.record.bytes[24], 1);
        EXPECT_EQ(int8_t(f.record.bytes[18]), -5);
        EXPECT_EQ(f.record.bytes[50], 9);
        EXPECT_EQ(f.record.bytes[51], 21);
        EXPECT_EQ(f.record.bytes[17], 0x80);
        EXPECT_EQ(f.record.bytes[16], 0xC0);
        EXPECT_STREQ(reinterpret_cast<const char *>(f.record.bytes + 81), "new.example.net");
        EXPECT_STREQ(reinterpret_cast<const char *>(f.record.bytes + 101), "8081");
        // The APN is written on OK as well, although no edit for it was touched.
        EXPECT_STREQ(reinterpret_cast<const char *>(f.record.bytes + 53), "airtelnet.es");
    }
}

// Each display check box is a setting of its own: one clicked alone changes only its own flag.
TEST(ConfigDialog, EachDisplayCheckBoxStoresItsOwnFlag) {
    struct Case {
        const char *name;
        int clicked;
        bool frequency, miles;
    };
    for (const Case &c : {Case{"Radar Frequency display", IDC_FREQUENCY_DISPLAY, true, false},
                          Case{"Miles Per Hour", IDC_MILES, false, true}}) {
        SCOPED_TRACE(c.name);
        DialogFixture f(3, MakeUnitSettings(3), MakeUnitExtended(false));
        // Checks the label first, so the case name really matches the box being clicked.
        ASSERT_EQ(f.control<QCheckBox>(c.clicked)->text().toStdString(), c.name);
        f.control<QCheckBox>(c.clicked)->click();
        f.click(1);
        ASSERT_EQ(f.dialog->result(), kConfigDialogOk);
        SettingsEdit stored;
        // Reads the flags back through SettingsEdit_open, not by raw byte, so the test does not
        // depend on which bit holds each flag.
        ASSERT_TRUE(SettingsEdit_open(&stored, &f.record, &f.extended, 3, TorvaneConfig::kBuildBrand));
        EXPECT_EQ(stored.frequency, c.frequency);
        EXPECT_EQ(stored.miles, c.miles);
    }
}

// A unit whose APN was typed under "Others": OK after changing only the time zone keeps that APN.
TEST(ConfigDialog, AnOwnApnSurvivesAnOkForAnotherSetting) {
    ExtendedBlock extended = MakeUnitExtended();
    PutText(extended.bytes, kExtendedBlockSize, 0, 50, "my.private.apn");
    DialogFixture f(4, MakeUnitSettings(4), extended);
    // Only the zone changes. The dialog opened on "Others" with the stored APN, as in the
    // operator-list test, and OK must write that APN back unchanged.
    f.control<QComboBox>(IDC_ZONE_LIST)->setEditText(QStringLiteral("3"));
    f.click(1);
    EXPECT_EQ(f.dialog->result(), kConfigDialogOk);
    EXPECT_STREQ(reinterpret_cast<const char *>(f.extended.bytes), "my.private.apn");
}

TEST(ConfigDialog, TheTimeZoneTypedIsTheTimeZoneStored) {
    struct Case {
        const char *typed;
        bool stored;  // false: refused with a message, the dialog stays open and nothing is stored
        int8_t zone;
    };
    // The accepted range is -12 to 13. The values 14 and -13 fall outside it, and "x" is no
    // number.
    const Case cases[] = {{"-1", true, -1}, {"1", true, 1},    {"-12", true, -12}, {"13", true, 13},
                          {"14", false, 0}, {"-13", false, 0}, {"x", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const SettingsRecord record = MakeUnitSettings(3);
        DialogFixture f(3, record, MakeUnitExtended(false));
        // Typed into the focused zone box, as the user does.
        QComboBox *zone = f.control<QComboBox>(IDC_ZONE_LIST);
        // Focus and keystrokes reach the zone box only once the window is active. The ASSERT ends
        // the case if the platform never activates it.
        f.dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.dialog.get()));
        zone->setFocus();
        // The editable list's own line edit receives the keys, as it would for a user typing in
        // the box.
        zone->lineEdit()->clear();
        QTest::keyClicks(zone->lineEdit(), QString::fromLatin1(c.typed));
        f.click(1);
        if (c.stored) {
            EXPECT_EQ(f.dialog->result(), kConfigDialogOk);
            // The zone is stored as a signed byte, so "-12" reads back as -12 through int8_t.
            EXPECT_EQ(int8_t(f.record.bytes[18]), c.zone);
            EXPECT_TRUE(f.prompt.asked.empty());
        } else {
            EXPECT_TRUE(f.dialog->isVisible());
            EXPECT_EQ(f.prompt.messages(), std::vector<std::string>{"Please enter a GPS zone from -12 to 13."});
            EXPECT_EQ(0, memcmp(f.record.bytes, record.bytes, kSettingsRecordSize));
        }
    }
}

TEST(ConfigDialog, AnHourThatIsNoNumberIsAskedFor) {
    DialogFixture f(1, MakeUnitSettings(1), MakeUnitExtended());
    f.edit(IDC_DAY_EDIT)->clear();
    f.click(1);
    // An empty hour gets the integer message, which differs from the range message used for
    // numbers outside 0 to 23.
    EXPECT_EQ(f.prompt.messages(), std::vector<std::string>{"Please enter an integer."});
    EXPECT_TRUE(f.dialog->isVisible());
}

// An hour of the day is 0 to 23. Any other number is refused with a message and nothing is stored: the unit keeps
// a byte, in which 24 would be no hour and -1 would read as "this unit has no such setting" from then on.
TEST(ConfigDialog, TheHoursTypedAreHoursOfTheDay) {
    struct Case {
        int edit;
        const char *typed;
        bool stored;  // false: refused with a message, the dialog stays open and nothing is stored
    };
    const Case cases[] = {{IDC_DAY_EDIT, "0", true},     {IDC_DAY_EDIT, "23", true},   {IDC_DAY_EDIT, "24", false},
                          {IDC_DAY_EDIT, "-1", false},   {IDC_DAY_EDIT, "256", false}, {IDC_NIGHT_EDIT, "23", true},
                          {IDC_NIGHT_EDIT, "24", false}, {IDC_NIGHT_EDIT, "-1", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.edit == IDC_DAY_EDIT ? "daytime " : "nighttime ") + c.typed);
        // Every hour case runs on forms 1 and 3, giving sixteen dialogs in all.
        for (const int32_t form : {1, 3}) {
            SCOPED_TRACE(form);
            const SettingsRecord record = MakeUnitSettings(form);
            DialogFixture f(form, record, MakeUnitExtended(false));
            f.type(c.edit, QString::fromLatin1(c.typed));
            f.click(1);
            const ScreenHour which = c.edit == IDC_DAY_EDIT ? SCREEN_HOUR_DAYTIME : SCREEN_HOUR_NIGHTTIME;
            if (c.stored) {
                EXPECT_EQ(f.dialog->result(), kConfigDialogOk);
                // Starts at -1, so a read that leaves the value untouched cannot pass for a stored
                // hour.
                int32_t hour = -1;
                EXPECT_TRUE(SettingsRecord_screenHour(&f.record, form, which, &hour));
                // The stored hour must equal the typed number, for example "23" giving 23.
                EXPECT_EQ(hour, atoi(c.typed));
                EXPECT_TRUE(f.prompt.asked.empty());
            } else {
                EXPECT_TRUE(f.dialog->isVisible());
                EXPECT_EQ(f.prompt.messages(), std::vector<std::string>{"Please enter an hour from 0 to 23."});
                EXPECT_EQ(0, memcmp(f.record.bytes, record.bytes, kSettingsRecordSize));
            }
        }
    }
}

// The caption names the unit's board as the unit reports it: control characters in that name (an escape, a new
// line) are written out, not put into the title bar.
TEST(ConfigDialog, ABoardNameWithControlCharactersIsWrittenOutInTheCaption) {
    ScriptedPrompt prompt;
    SettingsRecord record = MakeUnitSettings(3);
    ExtendedBlock extended = MakeUnitExtended();
    // The board name holds an escape byte and a new line between "K" and "A".
    const MainSettingBlock mainSetting = MakeMainSetting(BoardId("K\x1b\nA"), 20261201);
    CConfigDialog dialog(nullptr, &prompt);
    ASSERT_TRUE(dialog.Setup("Setting", 1046, 3, "TQA", &extended, &mainSetting, &record));
    // Each control byte is written as \x followed by two lowercase hex digits: the escape becomes
    // \x1b and the new line \x0a.
    EXPECT_EQ(dialog.windowTitle().toStdString(),
              "Setting              K\\x1b\\x0aA    Boot:1046     Program Version:20261201");
}

TEST(ConfigDialog, NoRecordShowsNothing) {
    ScriptedPrompt prompt;
    CConfigDialog dialog(nullptr, &prompt);
    MainSettingBlock block{};
    ExtendedBlock extended{};
    // With a null record, RunConfigDialog returns the Cancel result and never shows the dialog.
    EXPECT_EQ(RunConfigDialog("Setting", 1046, 3, "", &extended, &dialog, &block, nullptr), kConfigDialogCancel);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace

// Tab goes through the bands, then the display settings, then the network, then OK and Cancel; every edit and
// list carries a name for screen readers.
TEST(ConfigDialog, TabOrderAndAccessibleNames) {
    DialogFixture f(3, MakeUnitSettings(3), MakeUnitExtended(false));
    std::vector<QWidget *> expected;
    for (int i = 0; f.band(i) != nullptr; ++i) {
        expected.push_back(f.band(i));
    }
    ASSERT_FALSE(expected.empty());
    // After the bands come the display and network controls, then buttons 1 and 2 (OK and Cancel).
    for (int id : std::initializer_list<int>{IDC_ZONE_LIST, IDC_DAY_EDIT, IDC_NIGHT_EDIT, IDC_TWELVE_HOUR,
                                             IDC_FREQUENCY_DISPLAY, IDC_MILES, IDC_COMPANY_LIST, IDC_APN_EDIT,
                                             IDC_USER_EDIT, IDC_PASSWORD_EDIT, IDC_SERVER_EDIT, IDC_PORT_EDIT, 1, 2}) {
        expected.push_back(f.dialog->Control(id));
    }
    // The focus chain, over the controls shown and enabled, from the first band.
    std::vector<QWidget *> chain;
    // The walk starts at the first band and follows nextInFocusChain until it returns to that
    // band.
    QWidget *widget = expected.front();
    do {
        // The dialog's own controls (an editable list's line edit is a part of the list).
        if (widget->parentWidget() == f.dialog.get() && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus)) {
            chain.push_back(widget);
        }
        widget = widget->nextInFocusChain();
    } while (widget != expected.front() && chain.size() < 200);
    // Controls that are hidden or disabled for this form, such as form 3's twelve-hour box, are
    // expected to be skipped by Tab.
    std::vector<QWidget *> wanted;
    for (QWidget *w : expected) {
        if (w->isVisible() && w->isEnabled()) {
            wanted.push_back(w);
        }
    }
    // Only the first wanted.size() stops are compared, so focusable widgets after Cancel are
    // ignored. A chain that is too short still fails.
    chain.resize(std::min(chain.size(), wanted.size()));
    EXPECT_EQ(chain, wanted);
    for (int id :
         std::initializer_list<int>{IDC_ZONE_LIST, IDC_DAY_EDIT, IDC_NIGHT_EDIT, IDC_COMPANY_LIST, IDC_APN_EDIT,
                                    IDC_USER_EDIT, IDC_PASSWORD_EDIT, IDC_SERVER_EDIT, IDC_PORT_EDIT}) {
        // Each edit and list must carry a non-empty accessible name.
        EXPECT_FALSE(f.dialog->Control(id)->accessibleName().isEmpty()) << id;
    }
}

// Alt with the first letter of OK or Cancel presses that button wherever the focus is; the zone being typed keeps
// its text.
TEST(ConfigDialog, AltOAndAltCPressTheButtonsAndTypeNothing) {
    struct Case {
        Qt::Key key;
        int result;
    };
    for (const Case c : {Case{Qt::Key_O, kConfigDialogOk}, Case{Qt::Key_C, kConfigDialogCancel}}) {
        SCOPED_TRACE(c.key == Qt::Key_O ? "Alt+O" : "Alt+C");
        DialogFixture f(3, MakeUnitSettings(3), MakeUnitExtended(false));
        // Without an active window, the key event would not reach the focused zone box.
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.dialog.get()));
        auto *zone = f.control<QComboBox>(IDC_ZONE_LIST);
        ASSERT_NE(zone, nullptr);
        zone->setFocus();
        // The zone text is kept so the check can show that Alt+O or Alt+C typed no letter into it.
        const QString before = zone->currentText();
        // The key goes to whatever widget holds focus, which is the zone's line edit, so the
        // mnemonic must work from inside an edit.
        QTest::keyClick(QApplication::focusWidget(), c.key, Qt::AltModifier);
        EXPECT_EQ(zone->currentText().toStdString(), before.toStdString());
        // A mnemonic shows the button pressed for a moment before it clicks.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f.dialog->isVisible(); }, 5000));
        EXPECT_EQ(f.dialog->result(), c.result);
    }
}
