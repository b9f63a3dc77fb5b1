// The settings edit state behind the dialog and the command line, and the configure command's refusals
// and writes against the simulated unit.
#include "settings/CarrierTable.h"
#include "settings/ConfigureSteps.h"
#include "settings/SettingsEdit.h"

#include "tests/support/SettingsUnit.h"
#include "tests/support/UnitFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Collects the seven visibility flags of a SettingsEdit so that one comparison checks them all;
// the defaulted == compares them member by member.
struct Shown {
    bool zone, day, night, twelveHour, frequency, miles, network;
    bool operator==(const Shown &) const = default;
};

Shown shownOf(const SettingsEdit &e) {
    return {e.zoneShown, e.dayShown, e.nightShown, e.twelveHourShown, e.frequencyShown, e.milesShown, e.networkShown};
}

// Each case makes a record of its form, may alter it before SettingsEdit_open, and pairs it with a
// marked or unmarked extended block. In these cases the network control follows the marker for
// forms 1 and 4, and form 3 shows it even when the block is unmarked. Miles appears only in form
// 3, and twelve-hour appears only for the unaltered form-1 record under a brand other than TQA.
// Bands number 12 in forms 1 and 2, 11 in forms 3 to 5, and 0 once form 5's bytes 19..23 are
// cleared.
TEST(SettingsEdit, ControlsShownByFormAndByWhatTheRecordOffers) {
    struct Case {
        const char *name;
        int32_t form;
        const char *brand;
        void (*change)(SettingsRecord *);
        bool extendedMarked;
        int32_t bands;
        Shown shown;
    };
    const Case cases[] = {
        {"form 1", 1, "TQA", nullptr, true, 12, {true, true, true, false, true, false, true}},
        {"form 1, other brand", 1, "XYZ", nullptr, true, 12, {true, true, true, true, true, false, true}},
        {"form 1 zone byte 20",
         1,
         "XYZ",
         [](SettingsRecord *r) { r->bytes[10] = 20; },
         false,
         12,
         {false, true, true, false, true, false, false}},
        {"form 2 no hours",
         2,
         "TQA",
         [](SettingsRecord *r) {
             // 0xFF and 0x80 are -1 and -128 as signed bytes; negative hours mean the unit has no
             // such setting, which hides both the day and the night control.
             r->bytes[24] = 0xFF;
             r->bytes[25] = 0x80;
         },
         true,
         12,
         {true, false, false, false, true, false, true}},
        {"form 3", 3, "TQA", nullptr, false, 11, {true, true, true, false, true, true, true}},
        {"form 3 radar type 0",
         3,
         "TQA",
         [](SettingsRecord *r) { r->bytes[52] = 0; },
         false,
         11,
         {true, true, true, false, false, true, true}},
        {"form 4 display not offered",
         4,
         "TQA",
         [](SettingsRecord *r) { r->bytes[16] = 0x60; },
         true,
         11,
         {true, true, true, false, false, false, true}},
        {"form 4 without extended block", 4, "TQA", nullptr, false, 11, {true, true, true, false, true, false, false}},
        {"form 5 no bands",
         5,
         "TQA",
         [](SettingsRecord *r) { std::memset(r->bytes + 19, 0, 5); },
         true,
         0,
         {true, true, true, false, false, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRecord record = MakeUnitSettings(c.form);
        if (c.change != nullptr) {
            c.change(&record);
        }
        const ExtendedBlock extended = MakeUnitExtended(c.extendedMarked);
        SettingsEdit edit;
        ASSERT_TRUE(SettingsEdit_open(&edit, &record, &extended, c.form, c.brand));
        EXPECT_EQ(edit.bands.count, c.bands);
        EXPECT_EQ(shownOf(edit), c.shown);
    }
    SettingsEdit edit;
    const SettingsRecord record = MakeUnitSettings(1);
    // Forms 0 and 6 and a null record are refused; a null extended block is accepted, and is
    // passed for form 3 further down.
    EXPECT_FALSE(SettingsEdit_open(&edit, &record, nullptr, 0, "TQA"));
    EXPECT_FALSE(SettingsEdit_open(&edit, &record, nullptr, 6, "TQA"));
    EXPECT_FALSE(SettingsEdit_open(&edit, nullptr, nullptr, 3, "TQA"));
}

TEST(SettingsEdit, CarrierRowComesFromTheStoredApnAndFillsTheLockedTexts) {
    struct Case {
        const char *apn;
        int32_t row;
        const char *user;
        bool editable;
    };
    // An APN of no operator's was typed under "Others": it opens there with the stored user, editable.
    const Case cases[] = {{"orangeworld", 1, "orange", false}, {"my.own.apn", 22, "someone", true}, {"", 22, "", true}};
    // The block keeps the APN at offset 0 and the user at 74, each in 50 bytes. A listed APN
    // selects its row, and that row's locked user replaces the stored one in network[], while
    // stored[] keeps the block's own texts. CarrierTable_rowForApn gives row 0 for an unlisted
    // APN, but the edit opens one under the last row. An empty APN also opens there, but with an
    // empty user.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.apn);
        ExtendedBlock extended = MakeUnitExtended();
        PutText(extended.bytes, kExtendedBlockSize, 0, 50, c.apn);
        PutText(extended.bytes, kExtendedBlockSize, 74, 50, "someone");
        const SettingsRecord record = MakeUnitSettings(4);
        SettingsEdit edit;
        ASSERT_TRUE(SettingsEdit_open(&edit, &record, &extended, 4, "TQA"));
        EXPECT_EQ(edit.carrierRow, c.row);
        EXPECT_EQ(edit.network[NETWORK_USER], c.user);
        EXPECT_EQ(edit.stored[NETWORK_USER], "someone");
        EXPECT_EQ(edit.stored[NETWORK_APN], c.apn);
        // The port text comes from the block's stored number, which the texts written above leave
        // untouched.
        EXPECT_EQ(edit.network[NETWORK_PORT], "9000");
        EXPECT_EQ(SettingsEdit_carrierEditable(&edit), c.editable);
    }
}

// A row outside the operator table selects the nearest row of it: the first below it, "Others" past its end.
TEST(SettingsEdit, ARowOutsideTheTableSelectsTheNearestRow) {
    const SettingsRecord record = MakeUnitSettings(3);
    // -1 lies below the table, and kCarrierRowCount and kCarrierRowCount + 7 lie past its end, so
    // they become row 0 and the last row.
    for (const int32_t row : {-1, kCarrierRowCount, kCarrierRowCount + 7}) {
        SCOPED_TRACE(row);
        SettingsEdit edit;
        ASSERT_TRUE(SettingsEdit_open(&edit, &record, nullptr, 3, "TQA"));
        SettingsEdit_selectCarrier(&edit, row);
        const int32_t nearest = row < 0 ? 0 : kCarrierRowCount - 1;
        EXPECT_EQ(edit.carrierRow, nearest);
        EXPECT_EQ(edit.network[NETWORK_APN], CarrierTable[nearest].apn);
        EXPECT_EQ(SettingsEdit_carrierEditable(&edit), nearest == kCarrierRowCount - 1);
    }
}

// The network checks run in the order APN, user, password, server, port; the limits are bytes in GBK.
TEST(SettingsEdit, NetworkChecksInOrderWithTheirMessagesAndNothingStored) {
    // These test the limit in bytes, not characters: 26 GBK bytes fit form 3's 27, but 28 do not,
    // although both are far fewer than 27 characters.
    const std::string apn27(27, 'a'), apn28(28, 'a'), apn49(49, 'a'), apn50(50, 'a');
    const std::string han13 = "中文中文中文中文中文中文中";  // 13 characters, 26 bytes in GBK
    const std::string han14 = han13 + "文";                  // 28 bytes in GBK
    struct Case {
        const char *name;
        int32_t form;
        std::string texts[kNetworkFieldCount];  // APN, user, password, server, port
        const char *message;                    // null: stored
    };
    // Form 3 allows 27 bytes of APN and form 4, which keeps its texts in the extended block,
    // allows 49. A field that is too long is reported before any later check, even a check on text
    // that GBK cannot hold.
    const Case cases[] = {
        {"form 3, APN of 27", 3, {apn27, "u", "p", "s", "80"}, nullptr},
        {"form 3, APN of 28", 3, {apn28, "u", "p", "s", "80"}, "APN设置出错！"},
        {"form 4, APN of 28", 4, {apn28, "u", "p", "s", "80"}, nullptr},
        {"form 4, APN of 49", 4, {apn49, "u", "p", "s", "80"}, nullptr},
        {"form 4, APN of 50", 4, {apn50, "u", "p", "s", "80"}, "APN设置出错！"},
        {"user of 28", 3, {"a", apn28, "p", "s", "80"}, "用户名出错！"},
        {"password of 28", 3, {"a", "u", apn28, "s", "80"}, "密码出错！"},
        {"server of 20", 4, {"a", "u", "p", std::string(20, 's'), "80"}, "服务器出错！"},
        {"port of 7", 5, {"a", "u", "p", "s", "1234567"}, "端口出错！"},
        {"APN and port too long: APN first", 3, {apn28, "u", "p", "s", "1234567"}, "APN设置出错！"},
        {"Chinese APN of 26 bytes", 3, {han13, "u", "p", "s", "80"}, nullptr},
        {"Chinese APN of 28 bytes", 3, {han14, "u", "p", "s", "80"}, "APN设置出错！"},
        {"user GBK cannot hold", 3, {"a", "\xF0\x9F\x98\x80", "p", "s", "80"}, "用户名出错！"},
        // The unit keeps a text up to its first NUL: one inside (a password file may hold one) would cut it.
        {"password holding a NUL", 3, {"a", "u", std::string("pa\0ss", 5), "s", "80"}, "密码出错！"},
        {"APN too long before a server GBK cannot hold",
         3,
         {apn28, "u", "p", "\xF0\x9F\x98\x80", "80"},
         "APN设置出错！"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsRecord before = MakeUnitSettings(c.form);
        const ExtendedBlock extendedBefore = MakeUnitExtended();
        SettingsRecord record = before;
        ExtendedBlock extended = extendedBefore;
        SettingsEdit edit;
        ASSERT_TRUE(SettingsEdit_open(&edit, &record, &extended, c.form, "TQA"));
        // On the editable last row the typed texts stay as typed, instead of being replaced by an
        // operator's locked texts.
        SettingsEdit_selectCarrier(&edit, 22);
        // Flipping a band makes every accepted store change the record, and lets a refusal show
        // that not even the band change is written.
        edit.bandEnabled[0] = !edit.bandEnabled[0];
        for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
            // NetworkField(field) turns the loop counter back into the enum; the loop needs
            // APN..PORT to be consecutive and in the order of texts[].
            SettingsEdit_setNetworkUtf8(&edit, NetworkField(field), c.texts[field]);
        }
        const int result = SettingsEdit_store(&edit, &record, &extended, true);
        const char *message = SettingsEdit_networkMessage(result);
        if (c.message == nullptr) {
            EXPECT_EQ(result, NETWORK_STORED);
            EXPECT_NE(0, memcmp(record.bytes, before.bytes, kSettingsRecordSize));
            continue;
        }
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, c.message);
        // A refused store leaves both the record and the extended block byte for byte as they
        // were.
        EXPECT_EQ(0, memcmp(record.bytes, before.bytes, kSettingsRecordSize));
        EXPECT_EQ(0, memcmp(extended.bytes, extendedBefore.bytes, kExtendedBlockSize));
    }
}

TEST(SettingsEdit, ChineseTextIsStoredAsGbkBytes) {
    SettingsRecord record = MakeUnitSettings(3);
    SettingsEdit edit;
    ASSERT_TRUE(SettingsEdit_open(&edit, &record, nullptr, 3, "TQA"));
    SettingsEdit_selectCarrier(&edit, 22);
    ASSERT_TRUE(SettingsEdit_setNetworkUtf8(&edit, NETWORK_APN, "中文"));
    ASSERT_EQ(SettingsEdit_store(&edit, &record, nullptr, true), NETWORK_STORED);
    // Form 3's APN field starts at byte 53; the four GBK bytes of the two characters are followed
    // by a NUL.
    EXPECT_EQ(0, memcmp(record.bytes + 53, "\xD6\xD0\xCE\xC4\0", 5));
}

TEST(SettingsEdit, StoreWritesShownSettingsOnlyAndKeepsTheRest) {
    struct Case {
        const char *name;
        int32_t form;
        void (*change)(SettingsRecord *);
        std::vector<std::pair<size_t, uint8_t>> expected;  // record offset, byte after the store
    };
    // The expected bytes follow from the edits below. Zone -3 is 0xFD as a signed byte, day hour
    // 260 keeps its low byte 4, and night hour 23 stays 23. Forms 1 and 2 hold the hours at 24 and
    // 25 and form 3 at 50 and 51. Form 2 keeps the zone at 10, while forms 3 and 5 use 18.
    const Case cases[] = {
        // Zone 20 is no time zone: the control is hidden and the byte stays.
        {"form 1", 1, [](SettingsRecord *r) { r->bytes[10] = 20; }, {{10, 20}, {11, 1}, {12, 1}, {24, 4}, {25, 23}}},
        {"form 2", 2, nullptr, {{10, 0xFD}, {8, 0x40}, {24, 4}, {25, 23}}},
        {"form 3", 3, nullptr, {{18, 0xFD}, {17, 0x80}, {16, 0xC0}, {24, 1}, {50, 4}, {51, 23}}},
        // Form 5 keeps the unit's bits 5..7 of the zone byte.
        {"form 5", 5, nullptr, {{18, 0xFD}, {16, 0xC0}, {17, 0x00}}},
        // Negative hours mean the unit has no such setting: kept.
        {"form 4 without hours",
         4,
         [](SettingsRecord *r) {
             r->bytes[50] = 0xFF;
             r->bytes[51] = 0xF0;
         },
         {{50, 0xFF}, {51, 0xF0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRecord record = MakeUnitSettings(c.form);
        if (c.change != nullptr) {
            c.change(&record);
        }
        const SettingsRecord before = record;
        SettingsEdit edit;
        ASSERT_TRUE(SettingsEdit_open(&edit, &record, nullptr, c.form, "TQA"));
        for (int32_t i = 0; i < edit.bands.count; ++i) {
            edit.bandEnabled[i] = true;
        }
        edit.zone = -3;
        edit.dayHour = 260;  // stored as its low byte
        edit.nightHour = 23;
        edit.frequency = true;
        edit.miles = true;
        edit.twelveHour = true;
        ASSERT_EQ(SettingsEdit_store(&edit, &record, nullptr, true), NETWORK_STORED);
        for (const auto &[offset, value] : c.expected) {
            EXPECT_EQ(record.bytes[offset], value) << "offset " << offset;
        }
        // Form 5 keeps bits 5..7 of the zone byte (0xE8 before): -3 is 0x1D in five bits.
        if (c.form == 5) {
            // The kept bits 5..7 of 0xE8 are 0xE0, and 0xE0 | 0x1D = 0xFD.
            EXPECT_EQ(record.bytes[18], 0xFD);
        }
        // Bytes the dialog does not own are left as they were.
        for (size_t offset : {size_t(9), size_t(60), size_t(200), size_t(255)}) {
            EXPECT_EQ(record.bytes[offset], before.bytes[offset]) << "offset " << offset;
        }
    }
}

// The checks run in a fixed order: no unit, then no valid settings record, then level 421 refused
// (420 and 0 pass), then a negative radar-type byte 52 in forms 3 and 5. Forms 1 and 2 pass with a
// negative byte 52. The cases overlap, so a later refusal only shows once the earlier checks pass;
// the damaged record at level 421, for example, reports NOT_INITIALISED rather than TOOL_TOO_OLD.
TEST(ConfigureSteps, RefusalsInOrder) {
    struct Case {
        const char *name;
        bool connected;
        int32_t form;
        uint32_t level;
        int8_t radarType;
        int32_t expected;
    };
    const Case cases[] = {
        {"no unit", false, 3, 421, -1, CONFIGURE_NO_UNIT},
        {"no settings record before level", true, -1, 421, -1, CONFIGURE_NOT_INITIALISED},
        {"level 421", true, 3, 421, -1, CONFIGURE_TOOL_TOO_OLD},
        {"level 420, form 3 with negative radar type", true, 3, 420, -1, CONFIGURE_ASK_RADAR_TYPE},
        {"form 5 with negative radar type", true, 5, 0, -128, CONFIGURE_ASK_RADAR_TYPE},
        {"form 3 radar type 0", true, 3, 420, 0, CONFIGURE_READY},
        {"form 1 byte 52 negative", true, 1, 420, -1, CONFIGURE_READY},
        {"form 2 byte 52 negative", true, 2, 420, -1, CONFIGURE_READY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UnitFixture f;
        // A non-positive form builds a form-1 record, which is spoiled below.
        SettingsRecord record = MakeUnitSettings(c.form > 0 ? c.form : 1);
        record.bytes[52] = uint8_t(c.radarType);
        // The checksum is recomputed after byte 52 is set, so only the flip of byte 0 below spoils
        // the record.
        SettingsRecord_updateChecksum(&record, c.form > 0 ? c.form : 1);
        if (c.form < 0) {
            record.bytes[0] ^= 0xFF;  // no form matches
        }
        PutSettingsUnit(f.unit.get(), record, nullptr, c.level);
        ASSERT_TRUE(f.connect());
        // The unit is detached after a successful connect, so the device still holds what it read
        // but has no unit to talk to.
        if (!c.connected) {
            KV_Hid_detach(f.device->transport);
        }
        EXPECT_EQ(ConfigureSteps_check(f.device), c.expected);
    }
    EXPECT_EQ(ConfigureSteps_check(nullptr), CONFIGURE_NO_UNIT);
    EXPECT_STREQ(ConfigureSteps_checkText(CONFIGURE_NO_UNIT), "   No hardware connected!");
    EXPECT_STREQ(ConfigureSteps_checkText(CONFIGURE_NOT_INITIALISED),
                 "Please start the machine to initialization parameter!!!!!");
    EXPECT_STREQ(ConfigureSteps_checkText(CONFIGURE_TOOL_TOO_OLD), "Please upgrade the current update tool!");
    EXPECT_STREQ(ConfigureSteps_checkText(CONFIGURE_ASK_RADAR_TYPE),
                 "Can not identify the radar type,will use the default configuration, are you sure continue?");
}

TEST(ConfigureSteps, WritesReadsBackAndReportsTheFailedStep) {
    struct Case {
        const char *name;
        uint8_t failingWrite;  // 0: no refused write; else 1 + writes accepted before the refusal
        bool refusedOnReread;  // the re-read finds a unit this build does not serve
        int32_t expected;
        size_t writes;  // write commands the unit saw
    };
    // A refused write stops the sequence. Refusing the first write (the settings record) leaves
    // one write seen, and refusing the second (the main setting) leaves two. A re-read refused
    // through the fixture's acceptance answer fails only after both writes.
    const Case cases[] = {
        {"written", 0, false, CONFIGURE_WRITTEN, 2},
        {"settings record refused", 1, false, CONFIGURE_RECORD_FAILED, 1},
        {"main setting refused", 2, false, CONFIGURE_MAIN_SETTING_FAILED, 2},
        {"re-read refused", 0, true, CONFIGURE_REREAD_FAILED, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UnitFixture f;
        const ExtendedBlock extended = MakeUnitExtended();
        PutSettingsUnit(f.unit.get(), MakeUnitSettings(4), &extended);
        ASSERT_TRUE(f.connect());
        ASSERT_EQ(f.device->settingsVersion, 4);
        SettingsRecord record = f.device->settingsRecord;
        ExtendedBlock edited = f.device->extendedBlock;
        // Byte 50 and the server text are changed so that the written data differs from what the
        // unit held.
        record.bytes[50] = 9;
        PutText(edited.bytes, kExtendedBlockSize, 50, 20, "new.example.net");
        if (c.failingWrite != 0) {
            // The status fault hits the write at zero-based index failingWrite - 1 with status 5,
            // and strikes only that one reply.
            SimUnit_injectFault(f.unit.get(), {SIM_FAULT_STATUS, CMD_WRITE, uint32_t(c.failingWrite - 1), 5});
        }
        // An answer of 0 makes the fixture refuse the unit found on the re-read.
        f.acceptance.answer = c.refusedOnReread ? 0 : 1;
        EXPECT_EQ(ConfigureSteps_write(f.device, &record, &edited), c.expected);
        const std::string text = ConfigureSteps_resultText(c.expected);
        // rfind from position 0 returns 0 only when the text starts with the prefix.
        EXPECT_EQ(text.rfind(c.expected == CONFIGURE_WRITTEN ? "Configuration success!" : "Configuration failed!\n", 0),
                  0u)
            << text;
        if (c.expected == CONFIGURE_WRITTEN) {
            // The unit's copy carries a recomputed form-4 checksum, so the local record is given
            // one too before the byte comparison.
            SettingsRecord_updateChecksum(&record, 4);
            EXPECT_EQ(0, memcmp(f.device->settingsRecord.bytes, record.bytes, kSettingsRecordSize));
            EXPECT_EQ(0, memcmp(f.device->extendedBlock.bytes, edited.bytes, kExtendedBlockSize));
            EXPECT_EQ(f.commands(CMD_FINISH).size(), 1u);
        }
        EXPECT_EQ(f.commands(CMD_WRITE).size(), c.writes);  // nothing written after a refused write
    }
}

// The unit goes right after acknowledging the last write: the read-back finds no settings record, and that
// is the read-back failing, not a success with nothing to show.
TEST(ConfigureSteps, AUnitGoneAfterTheLastWriteIsAFailedReadBack) {
    // The twin counts the reports that the two writes move. The real unit is then told to vanish
    // after that many, so it acknowledges both writes and is gone when the configure command reads
    // it back.
    const ExtendedBlock extended = MakeUnitExtended();
    // The reports the two writes move, counted on a twin of the unit.
    uint64_t writeReports = 0;
    {
        UnitFixture twin;
        PutSettingsUnit(twin.unit.get(), MakeUnitSettings(4), &extended);
        ASSERT_TRUE(twin.connect());
        const uint64_t before = twin.unit->reportsMoved;
        ASSERT_TRUE(KV_Machine_writeSettingsRecord(&twin.device->settingsRecord, twin.device));
        ASSERT_TRUE(KV_Machine_writeMainSetting(nullptr, twin.device->layout502, twin.device, &extended));
        writeReports = twin.unit->reportsMoved - before;
    }
    UnitFixture f;
    PutSettingsUnit(f.unit.get(), MakeUnitSettings(4), &extended);
    ASSERT_TRUE(f.connect());
    const SettingsRecord record = f.device->settingsRecord;
    SimUnit_vanishAfter(f.unit.get(), writeReports);
    EXPECT_EQ(ConfigureSteps_write(f.device, &record, &extended), CONFIGURE_REREAD_FAILED);
    EXPECT_EQ(f.commands(CMD_WRITE).size(), 2u);
    EXPECT_EQ(ConfigureSteps_resultText(CONFIGURE_REREAD_FAILED),
              "Configuration failed!\nThe unit's information could not be read again.");
}

TEST(ConfigureSteps, NothingIsWrittenToAnUnpluggedUnit) {
    UnitFixture f;
    PutSettingsUnit(f.unit.get(), MakeUnitSettings(3), nullptr);
    ASSERT_TRUE(f.connect());
    const SettingsRecord record = f.device->settingsRecord;
    // Detaching after connect leaves the device holding its record while no command can reach the
    // unit.
    KV_Hid_detach(f.device->transport);
    // Counting after connect means any command the write sent would raise the count.
    const size_t commands = f.unit->commands.size();
    EXPECT_EQ(ConfigureSteps_write(f.device, &record, nullptr), CONFIGURE_UNPLUGGED);
    EXPECT_EQ(f.unit->commands.size(), commands);
    EXPECT_EQ(ConfigureSteps_resultText(CONFIGURE_UNPLUGGED), "");
}

}  // namespace
