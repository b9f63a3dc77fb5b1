// The Setting button's command against the simulated unit: refusals in order, the dialog's OK and Cancel
// round trips, a unit unplugged while the dialog is open, and a write the unit refuses.
#include "app/ConfigureUnit.h"

#include "app/ConfigDialog.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SettingsUnit.h"
#include "tests/support/UnitFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs act on the settings dialog once it is open (modal); the test fails when no dialog opens while
// ConfigureUnit runs. Returns whether the dialog was seen.
class DialogDriver {
public:
    // Arms the first check at construction, so the driver must exist before ConfigureUnit is
    // called; the check can only fire once an event loop runs, which while ConfigureUnit blocks is
    // the dialog's own modal loop.
    explicit DialogDriver(std::function<void(CConfigDialog *)> act) : act_(std::move(act)) { arm(); }
    // Set only when a CConfigDialog was the active modal widget; the tests compare it with whether
    // the dialog was expected at all.
    bool seen = false;

private:
    void arm() {
        // A zero-delay single shot runs on the next pass of whichever event loop is running; tying
        // it to context_ ties its life to the driver's.
        QTimer::singleShot(0, &context_, [this] {
            // Yields nullptr both when no modal widget is up and when the modal widget is some
            // other kind, such as a message box.
            auto *dialog = qobject_cast<CConfigDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                // ConfigureUnit has not reached the dialog yet, or never will; bounded retries.
                if (++tries_ < 50) {
                    arm();
                }
                return;
            }
            seen = true;
            // The action runs inside the modal loop; clicking OK or Cancel there ends the dialog
            // so ConfigureUnit can return.
            act_(dialog);
        });
    }
    std::function<void(CConfigDialog *)> act_;
    int tries_ = 0;
    // Declared last so it is destroyed first, before act_, and a pending check can never call a
    // destroyed action.
    QObject context_;  // a timer still armed when the driver goes is dropped with it
};

// The tests pass 1 to accept and 2 to cancel; qobject_cast yields nullptr if that control is not a
// push button.
void clickButton(CConfigDialog *dialog, int id) {
    QTest::mouseClick(qobject_cast<QPushButton *>(dialog->Control(id)), Qt::LeftButton);
}

struct ConfigureFixture {
    UnitFixture unit;
    ScriptedPrompt prompt;

    // Level defaults to 300 when a case gives none.
    explicit ConfigureFixture(const SettingsRecord &record, const ExtendedBlock *extended = nullptr,
                              uint32_t level = 300) {
        // The record must be in the simulated unit before connect, because the connection reads it
        // from there.
        PutSettingsUnit(unit.unit.get(), record, extended, level);
        // EXPECT rather than ASSERT: a failed connect is recorded, and the fixture is still built.
        EXPECT_TRUE(unit.connect());
    }
    // Counts every write command the unit has received, those made while connecting included.
    size_t writes() const { return unit.commands(CMD_WRITE).size(); }
};

TEST(ConfigureUnit, RefusalsComeInOrderBeforeTheDialog) {
    struct Case {
        const char *name;
        int32_t form;  // -1: no settings record
        uint32_t level;
        int8_t radarType;
        std::vector<PromptAnswer> answers;
        std::vector<std::string> messages;
        bool dialog;
    };
    const std::string question =
        "Can not identify the radar type,will use the default configuration, are you sure continue?";
    // Trace: "level 420, radar type unknown, No" passes the first two checks, asks the question,
    // gets No and stops without a dialog; forms 1 and 2 with the same byte 52 reach the dialog
    // without being asked.
    const Case cases[] = {
        {"not initialised", -1, 421, -1, {}, {"Please start the machine to initialization parameter!!!!!"}, false},
        {"level 421", 3, 421, -1, {}, {"Please upgrade the current update tool!"}, false},
        {"level 420, radar type unknown, No", 3, 420, -1, {PROMPT_ANSWER_NO}, {question}, false},
        {"form 4 radar type unknown, Yes", 4, 420, -1, {PROMPT_ANSWER_YES}, {question}, true},
        {"form 1 with a negative byte 52", 1, 420, -1, {}, {}, true},
        {"form 2 with a negative byte 52", 2, 0, -1, {}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A form of -1 still builds a form 3 record, which is then spoiled below.
        SettingsRecord record = MakeUnitSettings(c.form > 0 ? c.form : 3);
        record.bytes[52] = uint8_t(c.radarType);
        // The checksum is recomputed after byte 52 changes so that only the intended refusal
        // triggers; the XOR of byte 0 comes after it, so in the -1 case the checksum no longer
        // matches.
        SettingsRecord_updateChecksum(&record, c.form > 0 ? c.form : 3);
        if (c.form < 0) {
            record.bytes[0] ^= 0xFF;
        }
        ConfigureFixture f(record, nullptr, c.level);
        f.prompt.answers.assign(c.answers.begin(), c.answers.end());
        // Cancels whenever the dialog does open, so even the cases that reach it must end with no
        // write.
        DialogDriver driver([](CConfigDialog *dialog) { clickButton(dialog, 2); });
        ConfigureUnit(nullptr, &f.prompt, f.unit.device);
        EXPECT_EQ(driver.seen, c.dialog);
        EXPECT_EQ(f.prompt.messages(), c.messages);
        // Every prompt shown is checked: the radar question is Yes/No with the "Update Tool"
        // caption, and any other message is an error box with OK and no caption.
        for (const PromptRecord &asked : f.prompt.asked) {
            const bool isQuestion = asked.text == question;
            EXPECT_EQ(asked.icon, isQuestion ? PROMPT_ICON_QUESTION : PROMPT_ICON_ERROR);
            EXPECT_EQ(asked.buttons, isQuestion ? PROMPT_BUTTONS_YES_NO : PROMPT_BUTTONS_OK);
            EXPECT_EQ(asked.caption, isQuestion ? "Update Tool" : "");
        }
        EXPECT_EQ(f.writes(), 0u);
    }
    // No device at all is refused before anything else, with the message's leading spaces kept.
    ScriptedPrompt prompt;
    ConfigureUnit(nullptr, &prompt, nullptr);
    EXPECT_EQ(prompt.messages(), std::vector<std::string>{"   No hardware connected!"});
}

TEST(ConfigureUnit, OkWritesWhatTheDialogShowsAndTheUnitKeepsIt) {
    struct Case {
        int32_t form;
        bool extended;
        size_t zoneOffset;
        size_t dayOffset;
        size_t firstBandOffset;
    };
    // Offsets depend on form: form 1 keeps zone, day and first band at 10, 24 and 11, the other
    // forms at 18, 50 and 24; only form 3 runs without an extended block.
    const Case cases[] = {{1, true, 10, 24, 11}, {3, false, 18, 50, 24}, {4, true, 18, 50, 24}, {5, true, 18, 50, 24}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        const ExtendedBlock extended = MakeUnitExtended();
        ConfigureFixture f(MakeUnitSettings(c.form), c.extended ? &extended : nullptr);
        DialogDriver driver([](CConfigDialog *dialog) {
            qobject_cast<QComboBox *>(dialog->Control(IDC_ZONE_LIST))->setEditText(QStringLiteral("-7"));
            qobject_cast<QLineEdit *>(dialog->Control(IDC_DAY_EDIT))->setText(QStringLiteral("5"));
            qobject_cast<QCheckBox *>(dialog->Control(IDC_FIRST_BAND))->click();
            qobject_cast<QComboBox *>(dialog->Control(IDC_COMPANY_LIST))->setCurrentIndex(22);
            qobject_cast<QLineEdit *>(dialog->Control(IDC_APN_EDIT))->setText(QStringLiteral("my.apn"));
            qobject_cast<QLineEdit *>(dialog->Control(IDC_SERVER_EDIT))->setText(QStringLiteral("x.example.org"));
            clickButton(dialog, 1);
        });
        ConfigureUnit(nullptr, &f.prompt, f.unit.device);
        ASSERT_TRUE(driver.seen);
        ASSERT_EQ(f.prompt.messages(), std::vector<std::string>{"Configuration success!"});
        EXPECT_EQ(f.prompt.asked[0].caption, "Update Tool");
        EXPECT_EQ(f.prompt.asked[0].icon, PROMPT_ICON_INFORMATION);
        // Exactly one finish command follows the write.
        EXPECT_EQ(f.unit.commands(CMD_FINISH).size(), 1u);

        // A fresh connection reads back exactly what the device now holds, with the edits in place.
        const SettingsRecord held = f.unit.device->settingsRecord;
        const ExtendedBlock heldExtended = f.unit.device->extendedBlock;
        UnitFixture again;
        // A fresh simulated unit gets a copy of the first unit's flash, so the readback comes from
        // what was stored, not from the device's copy in memory.
        std::copy(f.unit.unit->flash.begin(), f.unit.unit->flash.end(), again.unit->flash.begin());
        ASSERT_TRUE(again.connect());
        ASSERT_EQ(again.device->settingsVersion, c.form);
        EXPECT_EQ(0, memcmp(again.device->settingsRecord.bytes, held.bytes, kSettingsRecordSize));
        const SettingsRecord &r = again.device->settingsRecord;
        int32_t zone = 0;
        // ASSERT because the zone cannot be compared when it cannot be decoded from the record.
        ASSERT_TRUE(SettingsRecord_timeZone(&r, c.form, &zone));
        EXPECT_EQ(zone, -7);
        EXPECT_EQ(r.bytes[c.dayOffset], 5);
        EXPECT_EQ(r.bytes[c.firstBandOffset], 1);
        char apn[64];
        char server[64];
        // Form 3 keeps its network texts in the settings record; the other forms read them from
        // the extended block, which must then exist.
        if (c.form == 3) {
            SettingsRecord_networkText(&r, 3, NETWORK_APN, apn, sizeof apn);
            SettingsRecord_networkText(&r, 3, NETWORK_SERVER, server, sizeof server);
        } else {
            ASSERT_TRUE(c.extended);
            EXPECT_EQ(0, memcmp(again.device->extendedBlock.bytes, heldExtended.bytes, kExtendedBlockSize));
            ExtendedBlock_networkText(&again.device->extendedBlock, NETWORK_APN, apn, sizeof apn);
            ExtendedBlock_networkText(&again.device->extendedBlock, NETWORK_SERVER, server, sizeof server);
        }
        EXPECT_STREQ(apn, "my.apn");
        EXPECT_STREQ(server, "x.example.org");
        // The main-setting block is written back unchanged.
        EXPECT_EQ(0, memcmp(again.device->mainSetting.bytes, f.unit.device->mainSetting.bytes, kMainSettingBlockSize));
    }
}

TEST(ConfigureUnit, CancelWritesAndSaysNothing) {
    ConfigureFixture f(MakeUnitSettings(3));
    // Snapshot of flash and command count before the dialog: Cancel must send no further command,
    // not even a read, change no byte and show no prompt.
    const std::vector<uint8_t> flash(f.unit.unit->flash.begin(), f.unit.unit->flash.end());
    const size_t commands = f.unit.unit->commands.size();
    DialogDriver driver([&](CConfigDialog *dialog) {
        qobject_cast<QCheckBox *>(dialog->Control(IDC_FIRST_BAND))->click();
        clickButton(dialog, 2);
    });
    ConfigureUnit(nullptr, &f.prompt, f.unit.device);
    ASSERT_TRUE(driver.seen);
    EXPECT_TRUE(f.prompt.asked.empty());
    EXPECT_EQ(f.unit.unit->commands.size(), commands);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), f.unit.unit->flash.begin(), f.unit.unit->flash.end()));
}

// OK writes only into the unit the dialog was filled from: unplugged, or another unit plugged in meanwhile
// (the window reconnects its device to whatever unit arrives), nothing is written and the user is told.
TEST(ConfigureUnit, OkAfterTheUnitWasUnpluggedOrReplacedWritesNothing) {
    // The other unit's network settings (kept in the extended block in form 4) are its own.
    ExtendedBlock otherNetwork = MakeUnitExtended();
    // Puts "other.apn" at offset 0 of the other unit's extended block, so its network settings
    // differ from the first unit's own.
    PutText(otherNetwork.bytes, kExtendedBlockSize, 0, 50, "other.apn");
    struct Case {
        const char *name;
        bool replaced;
        int32_t form;
        const ExtendedBlock *otherExtended;
        uint32_t otherLevel;
    };
    const Case cases[] = {
        {"unplugged", false, 3, nullptr, 420},
        {"another unit plugged in", true, 3, nullptr, 420},
        {"another unit with other network settings only", true, 4, &otherNetwork, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool replaced = c.replaced;
        const ExtendedBlock ownNetwork = MakeUnitExtended();
        // The first unit gets its own extended block only in the form 4 case, where the other unit
        // has one too.
        ConfigureFixture f(MakeUnitSettings(c.form), c.otherExtended != nullptr ? &ownNetwork : nullptr);
        ConfigureFixture other(MakeUnitSettings(c.form), c.otherExtended, c.otherLevel);
        const std::vector<uint8_t> flash(f.unit.unit->flash.begin(), f.unit.unit->flash.end());
        const std::vector<uint8_t> otherFlash(other.unit.unit->flash.begin(), other.unit.unit->flash.end());
        const size_t commands = f.unit.unit->commands.size();
        // Captures locals by reference; this is safe only because the action runs inside
        // ConfigureUnit, while they are still alive.
        DialogDriver driver([&](CConfigDialog *dialog) {
            qobject_cast<QCheckBox *>(dialog->Control(IDC_FIRST_BAND))->click();
            // Detaching the transport while the dialog is open stands for unplugging the unit.
            KV_Hid_detach(f.unit.device->transport);
            if (replaced) {
                // The same device object is reconnected to the other unit at the same path, as the
                // window does when a new unit arrives.
                UnitDevice_setPortOpener(f.unit.device, other.unit.opener);
                ASSERT_TRUE(KV_Machine_connect(f.unit.device, kSimUnitPath));
            }
            clickButton(dialog, 1);
        });
        ConfigureUnit(nullptr, &f.prompt, f.unit.device);
        ASSERT_TRUE(driver.seen);
        EXPECT_EQ(f.prompt.messages(), std::vector<std::string>{"   No hardware connected!"});
        // The ternary yields PROMPT_ICON_NONE when nothing was asked, so the expectation fails
        // instead of indexing an empty vector.
        EXPECT_EQ(f.prompt.asked.empty() ? PROMPT_ICON_NONE : f.prompt.asked[0].icon, PROMPT_ICON_ERROR);
        EXPECT_EQ(f.unit.unit->commands.size(), commands);
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), f.unit.unit->flash.begin(), f.unit.unit->flash.end()));
        // The other unit must also see no write and keep every flash byte.
        EXPECT_EQ(other.unit.commands(CMD_WRITE).size(), 0u);
        EXPECT_TRUE(std::equal(otherFlash.begin(), otherFlash.end(), other.unit.unit->flash.begin(),
                               other.unit.unit->flash.end()));
    }
}

TEST(ConfigureUnit, ARefusedWriteIsReportedAsAFailure) {
    ConfigureFixture f(MakeUnitSettings(3));
    DialogDriver driver([&](CConfigDialog *dialog) {
        // The fault is injected only once the dialog is up, so the reads made while connecting and
        // filling the dialog are untouched; it targets the write command with a bad-checksum
        // status.
        SimUnit_injectFault(f.unit.unit.get(), {SIM_FAULT_STATUS, CMD_WRITE, 0, SIM_STATUS_BAD_CHECKSUM});
        clickButton(dialog, 1);
    });
    ConfigureUnit(nullptr, &f.prompt, f.unit.device);
    ASSERT_TRUE(driver.seen);
    // Exactly one prompt: the failure box replaces the success message rather than following it.
    ASSERT_EQ(f.prompt.asked.size(), 1u);
    EXPECT_EQ(f.prompt.asked[0].text, "Configuration failed!\nThe settings record was not written to the unit.");
    EXPECT_EQ(f.prompt.asked[0].caption, "Update Tool");
    EXPECT_EQ(f.prompt.asked[0].icon, PROMPT_ICON_ERROR);
}

}  // namespace
