// The unit device against the simulated unit: connecting through the port opener, the device information
// of classic, "502" and blank units, the settings record forms, the acceptance check and a refused unit,
// the log records, and the progress accounting fed by transport events.
#include "common_k27/KV_Machine.h"
#include "common_k27/UnitDevice.h"
#include "online/ClientTable.h"
#include "tests/support/UnitFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kGpsDate = 1709596800;    // 2024-03-05
constexpr uint32_t kVoiceDate = 1710000000;  // 2024-03-09
constexpr uint32_t kRadarDate = 1700000000;  // 2023-11-14

// GBK update-tool presence texts.
const std::string kTextNoBlock = "\xB4\xED";
const std::string kTextPresent = "\xD3\xD0";

// Compares only year, month and day, so the time of day a stored word carries never matters here.
void expectDate(const CalendarRecord &date, int year, int month, int day) {
    EXPECT_EQ(date.year, year);
    EXPECT_EQ(date.month, month);
    EXPECT_EQ(date.day, day);
}

// Each byte is its index plus 9, wrapping at 256, so a shifted or partial copy fails the
// byte-for-byte comparison in the classic test; the record marker is then written over the filler
// at its offset.
ExtendedBlock makeExtended() {
    ExtendedBlock block{};
    for (size_t i = 0; i < kExtendedBlockSize; ++i) {
        block.bytes[i] = uint8_t(i + 9);
    }
    Bytes_writeU32(block.bytes, kExtendedBlockSize, kExtendedMarkerOffset, kRecordMarker);
    return block;
}

}  // namespace

// Both null arguments are accepted; with no port opener installed, connecting and reading flash
// fail without a unit.
TEST(UnitDevice, CreateStartsWithoutUnitAndUnrecognisedSettings) {
    SinkLog sink;
    UnitDevice *device = UnitDevice_create(nullptr, nullptr, &RecordingSink, &sink);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->transport, nullptr);
    EXPECT_EQ(device->settingsVersion, -1);
    EXPECT_FALSE(UnitDevice_isConnected(device));
    EXPECT_FALSE(KV_Machine_connect(device, kSimUnitPath));  // no opener installed
    uint8_t buffer[256];
    EXPECT_FALSE(KV_Machine_readFlash(device, 0, buffer, sizeof buffer, 0));
    UnitDevice_free(device);
    // A null device counts as not connected.
    EXPECT_FALSE(UnitDevice_isConnected(nullptr));
}

// The fixture's opener refuses any path but the simulated unit's, and the refusal leaves the
// device without a unit.
TEST(UnitDevice, ConnectOpensThePathAndAPathThatCannotBeOpenedLeavesNoUnit) {
    UnitFixture f;
    EXPECT_FALSE(KV_Machine_connect(f.device, "/dev/hidraw-other"));
    EXPECT_FALSE(UnitDevice_isConnected(f.device));
    EXPECT_TRUE(f.connect());
    EXPECT_TRUE(UnitDevice_isConnected(f.device));
    // A second connection replaces the first handle and reads everything again.
    EXPECT_TRUE(f.connect());
    EXPECT_TRUE(UnitDevice_isConnected(f.device));
    // Three opens are counted: the refused path plus two connections.
    EXPECT_EQ(f.opener->opens, 3);
    // The refused path sends no command, so the boot version is asked once per successful
    // connection.
    EXPECT_EQ(f.commands(CMD_BOOT_VERSION).size(), 2u);
}

// Boot 1010 assumes 0x800000 bytes of flash without asking, while boot 1011 sends one flash-size
// command and takes the simulated unit's 0x400000; the boot version is copied into the transport
// too.
TEST(UnitDevice, FlashSizeIsAskedFromBoot1011On) {
    struct Case {
        uint32_t bootVersion;
        uint32_t expectedFlashSize;
        size_t flashSizeCommands;
    };
    for (const Case &c : {Case{1010, 0x800000, 0}, Case{1011, 0x400000, 1}}) {
        SCOPED_TRACE(c.bootVersion);
        UnitFixture f(0x400000, c.bootVersion);
        ASSERT_TRUE(f.connect());
        EXPECT_EQ(f.device->bootVersion, c.bootVersion);
        EXPECT_EQ(f.device->transport->bootVersion, c.bootVersion);
        EXPECT_EQ(f.device->flashSize, c.expectedFlashSize);
        EXPECT_EQ(f.commands(CMD_FLASH_SIZE).size(), c.flashSizeCommands);
    }
}

TEST(UnitDevice, ClassicUnitInformationAndLogRecords) {
    UnitFixture f;
    BlockAreas areas;
    // This 0x3000 is the 12288 that appears as the update size in the log below.
    areas.updateToolSize = 0x3000;
    const MainSettingBlock block = MakeMainSetting(BoardId("K27A"), 305, areas);
    const ExtendedBlock extended = makeExtended();
    f.putMainSetting(kMainSettingAddressClassic, block, &extended);
    const SettingsRecord record = MakeSettingsRecord(4);
    f.put(kSettingsAddressClassic, std::vector<uint8_t>(record.bytes, record.bytes + kSettingsRecordSize));
    f.putClient(kClientAddressClassic, "TQA Navigation");
    // The voice date sits four bytes into its area, while the radar mute and GPS dates sit at the
    // start of theirs.
    f.putU32(areas.voiceAddress + 4, kVoiceDate);
    f.putU32(areas.radarMuteAddress, kRadarDate);
    f.putU32(areas.gpsAddress, kGpsDate);

    LogCapture capture;
    ASSERT_TRUE(f.connect());

    UnitDevice *d = f.device;
    EXPECT_EQ(d->layout502, 0u);
    EXPECT_EQ(0, memcmp(d->mainSetting.bytes, block.bytes, kMainSettingBlockSize));
    EXPECT_EQ(0, memcmp(d->extendedBlock.bytes, extended.bytes, kExtendedBlockSize));
    EXPECT_EQ(0, memcmp(d->settingsRecord.bytes, record.bytes, kSettingsRecordSize));
    EXPECT_EQ(d->settingsVersion, 4);
    expectDate(d->gpsDate, 2024, 3, 5);
    expectDate(d->voiceDate, 2024, 3, 9);
    expectDate(d->radarMuteDate, 2023, 11, 14);
    ASSERT_EQ(f.acceptance.clients.size(), 1u);
    // Only the 14 characters and the zero after them are compared; the rest of the recorded client
    // record is not checked.
    EXPECT_EQ(f.acceptance.clients[0].substr(0, 15), std::string("TQA Navigation\0", 15));
    // Dates are read with mode 1 from the areas the block names.
    const std::vector<CommandBlock> reads = f.commands(CMD_READ);
    ASSERT_GE(reads.size(), 3u);
    // param1 holds the address in 256-byte units, and the voice date is the third read from the
    // end.
    EXPECT_EQ(reads[reads.size() - 3].param1 * 256, areas.voiceAddress);
    EXPECT_EQ(reads[reads.size() - 3].mode, 1);

    const std::vector<std::string> expected = {
        "502:0",
        "boot:1046",
        "flash size:8388608",
        "main setting version:2",
        "broad name:K27A",
        "program version:305",
        "client:TQA Navigation",
        "gps version:20240305;size:65536",
        "voice version:20240309;size:77824",
        "radar mute version:20231114;size:4096",
        "update version:" + kTextPresent + ";size:12288",
        "server version:8192;size:12288",
    };
    // The twelve lines are logged under the function name as it is spelt, in this order, with the
    // block's area sizes and the dates as eight-digit numbers.
    EXPECT_EQ(LogCapture::messages("KV_Machine_getDeveiceInfo"), expected);
    // Every captured record is tagged with the same file name.
    for (const LogRecord &r : LogCapture::records()) {
        EXPECT_EQ(r.file, "KV_Machine");
    }
}

// Both a 502 block and a classic block are present; the device must take the board name, client
// and settings from the 502 addresses and ignore the classic ones.
TEST(UnitDevice, Layout502UnitIsReadFromItsOwnAddresses) {
    UnitFixture f;
    BlockAreas areas;
    areas.voiceAddress = 0x23000;
    areas.radarMuteAddress = 0x36000;
    areas.gpsAddress = 0x37000;
    f.putMainSetting(kMainSettingAddress502, MakeMainSetting(BoardId("TQA7"), 7, areas));
    f.putMainSetting(kMainSettingAddressClassic, MakeMainSetting(BoardId("OLD1"), 1));
    const SettingsRecord record = MakeSettingsRecord(5);
    f.put(kSettingsAddress502, std::vector<uint8_t>(record.bytes, record.bytes + kSettingsRecordSize));
    f.putClient(kClientAddress502, "TQA 502 client");
    f.putClient(kClientAddressClassic, "classic client");
    f.putU32(areas.gpsAddress, kGpsDate);

    ASSERT_TRUE(f.connect());
    EXPECT_EQ(f.device->layout502, 1u);
    char text[64];
    EXPECT_STREQ(KV_Machine_boardNameText(f.device, text, sizeof text), "TQA7");
    EXPECT_STREQ(KV_Machine_clientName(f.device, text, sizeof text), "TQA 502 client");
    EXPECT_EQ(f.device->settingsVersion, 5);
    expectDate(f.device->gpsDate, 2024, 3, 5);
    const std::vector<uint32_t> addresses = f.readAddresses();
    const std::vector<uint32_t> firstReads(addresses.begin(), addresses.begin() + 4);
    // Reading starts at 0x1E000, as on a blank unit, but goes on to 0x1E100 instead of 0x16000.
    EXPECT_EQ(firstReads, (std::vector<uint32_t>{0x1E000, 0x1E100, 0x19000, 0x1F000}));
    // 0x16000, the second read of a blank unit, is never asked on a 502 unit.
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0x16000u), 0);
}

TEST(UnitDevice, BlankUnitUsesTheFixedLayout) {
    UnitFixture f;
    f.putU32(kFixedVoiceAddress + 4, kVoiceDate);
    f.putU32(kFixedRadarMuteAddress, kRadarDate);
    f.putU32(kFixedGpsAddress, kGpsDate);
    LogCapture capture;
    ASSERT_TRUE(f.connect());

    // With no settings record recognised, the version stays at -1, as on a fresh device.
    EXPECT_EQ(f.device->settingsVersion, -1);
    expectDate(f.device->voiceDate, 2024, 3, 9);
    expectDate(f.device->radarMuteDate, 2023, 11, 14);
    expectDate(f.device->gpsDate, 2024, 3, 5);
    const std::vector<uint32_t> addresses = f.readAddresses();
    // Seven reads in this order, with 0x16000 read twice; the three dates come from the fixed
    // addresses.
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x1E000, 0x16000, 0x11000, 0x18000, 0xDE000, 0x16000, 0x2DE000}));
    // The log shows the block's sizes (none), not the fixed layout's.
    const std::vector<std::string> lines = LogCapture::messages("KV_Machine_getDeveiceInfo");
    ASSERT_EQ(lines.size(), 12u);
    // Board name and client are empty, and every size is 0, because the blank block names no
    // areas.
    EXPECT_EQ(lines[4], "broad name:");
    EXPECT_EQ(lines[6], "client:");
    EXPECT_EQ(lines[7], "gps version:20240305;size:0");
    EXPECT_EQ(lines[8], "voice version:20240309;size:0");
    EXPECT_EQ(lines[9], "radar mute version:20231114;size:0");
    EXPECT_EQ(lines[10], "update version:" + kTextNoBlock + ";size:0");
    EXPECT_EQ(lines[11], "server version:0;size:0");
}

// Each form puts the board and program words at its own offset; the test checks which form is
// recognised and whether the record's identity reaches the main setting block.
TEST(UnitDevice, SettingsRecordForms) {
    const uint32_t recordBoard = BoardId("REC5");
    const uint32_t blockBoard = BoardId("BLK1");
    struct Case {
        const char *name;
        int32_t form;  // form the record is made for; 0: a checksum no form gives
        bool validBlock;
        int32_t expectedVersion;
        uint32_t expectedBoard;
        uint32_t expectedProgram;
    };
    const Case cases[] = {
        {"form 5", 5, false, 5, recordBoard, 55},
        {"form 4", 4, false, 4, recordBoard, 55},
        {"form 3", 3, false, 3, recordBoard, 55},
        {"form 2", 2, false, 2, recordBoard, 55},
        {"form 2 beside a valid block", 2, true, 2, blockBoard, 9},
        {"form 1", 1, false, 1, 0, 0},
        {"no form", 0, false, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UnitFixture f;
        SettingsRecord record = MakeSettingsRecord(c.form);
        // Form 2 keeps its identity at offset 28, the other forms at offset 4; the program word
        // follows the board word.
        const size_t identity = c.form == 2 ? 28 : 4;
        Bytes_writeU32(record.bytes, kSettingsRecordSize, identity, recordBoard);
        Bytes_writeU32(record.bytes, kSettingsRecordSize, identity + 4, 55);
        if (c.form == 0) {
            // Without a checksum that any form gives, no form is recognised, so the version stays
            // -1 and the identity words are not taken.
            Bytes_writeU32(record.bytes, kSettingsRecordSize, 0, 0x01020304);
        } else {
            // Updated after the identity words are written, so the checksum covers the final
            // bytes.
            SettingsRecord_updateChecksum(&record, c.form);
        }
        f.put(kSettingsAddressClassic, std::vector<uint8_t>(record.bytes, record.bytes + kSettingsRecordSize));
        // A valid main setting block takes precedence over the record's identity, giving board
        // BLK1 and program 9 for form 2.
        if (c.validBlock) {
            f.putMainSetting(kMainSettingAddressClassic, MakeMainSetting(blockBoard, 9));
        }
        ASSERT_TRUE(f.connect());
        EXPECT_EQ(f.device->settingsVersion, c.expectedVersion);
        EXPECT_EQ(MainSettingBlock_word(&f.device->mainSetting, MAIN_SETTING_BOARD_NAME), c.expectedBoard);
        EXPECT_EQ(MainSettingBlock_word(&f.device->mainSetting, MAIN_SETTING_PROGRAM_VERSION), c.expectedProgram);
        // The record is kept exactly as read, whatever form, if any, was recognised.
        EXPECT_EQ(0, memcmp(f.device->settingsRecord.bytes, record.bytes, kSettingsRecordSize));
    }
}

TEST(UnitDevice, RefusedUnitIsRejectedAndClosed) {
    UnitFixture f;
    f.putU32(kFixedGpsAddress, kGpsDate);
    ASSERT_TRUE(f.connect());
    expectDate(f.device->gpsDate, 2024, 3, 5);

    // The GPS word is changed so that a second read would show a different date.
    f.putU32(kFixedGpsAddress, kRadarDate);
    f.acceptance.answer = 0;
    LogCapture capture;
    // With the acceptance answer at 0, the unit is refused: one reject command is sent, the handle
    // is closed, and nothing is logged.
    EXPECT_FALSE(KV_Machine_getDeveiceInfo(f.device));
    EXPECT_EQ(f.commands(CMD_REJECT).size(), 1u);
    EXPECT_TRUE(f.unit->rejected);
    EXPECT_FALSE(UnitDevice_isConnected(f.device));
    // The old GPS date shows that the refusal comes before the dates are read.
    expectDate(f.device->gpsDate, 2024, 3, 5);  // not read again
    EXPECT_TRUE(LogCapture::records().empty());
    // Nothing is served any more: no write reaches the unit.
    const uint8_t data[4] = {1, 2, 3, 4};
    const size_t commandsBefore = f.unit->commands.size();
    // The write fails and the unit's command count does not change.
    EXPECT_FALSE(KV_Machine_writeArea(f.device, 0x100000, data, sizeof data, 0, 0));
    EXPECT_EQ(f.unit->commands.size(), commandsBefore);
}

TEST(UnitDevice, BuildAcceptanceRuleRefusesAnotherKnownBrand) {
    struct Case {
        const char *client;
        bool served;
    };
    for (const Case &c : {Case{ClientTable[2], false}, Case{"TQA GPS", true}, Case{"Unknown Maker", true}}) {
        SCOPED_TRACE(c.client);
        UnitFixture f;
        // The fixture's device is replaced by one built with the acceptance rule, so the opener
        // must be installed again.
        UnitDevice_free(f.device);
        f.device = UnitDevice_create(&IsClientAccepted, nullptr, &RecordingSink, &f.sink);
        UnitDevice_setPortOpener(f.device, f.opener);
        f.putClient(kClientAddressClassic, c.client);
        EXPECT_EQ(f.connect(), c.served);
        EXPECT_EQ(UnitDevice_isConnected(f.device), c.served);
        // Only the refused client gets a reject command.
        EXPECT_EQ(f.commands(CMD_REJECT).size(), c.served ? 0u : 1u);
    }
}

TEST(UnitDevice, FailedClientReadIsJudgedAsErasedRecord) {
    UnitFixture f;
    f.putClient(kClientAddressClassic, "TQA");
    // Reads of a blank unit: 0x1E000, 0x16000, settings, then the client record.
    SimUnit_injectFault(f.unit.get(), SimFault{SIM_FAULT_DROP_REPLY, CMD_READ, 3, 0});
    // The dropped reply does not fail the connection; the client record is judged as erased flash.
    ASSERT_TRUE(f.connect());
    ASSERT_EQ(f.acceptance.clients.size(), 1u);
    EXPECT_EQ(f.acceptance.clients[0], std::string(kClientRecordSize, '\xFF'));
    char name[64];
    // An all-0xFF record gives an empty name.
    EXPECT_STREQ(KV_Machine_clientName(f.device, name, sizeof name), "");
}

// The name ends at a zero or at two 0xFF bytes in a row; a single 0xFF stays in the name, and the
// text is cut to the capacity less one, at most 255 bytes.
TEST(UnitDevice, ClientNameEndsAtZeroOrDoubleErasedByte) {
    struct Case {
        const char *name;
        std::string record;
        size_t capacity;
        std::string expected;
    };
    const Case cases[] = {
        {"zero", std::string("TQA\0xyz", 7), 64, "TQA"},
        {"double 0xFF", "AB\xFF\xFF", 64, "AB"},
        {"single 0xFF kept",
         "AB\xFF"
         "C\xFF\xFF",
         64,
         "AB\xFF"
         "C"},
        {"all erased", std::string(256, '\xFF'), 64, ""},
        {"destination full", "ABCDEFGH", 4, "ABC"},
        {"255 bytes at most", std::string(256, 'Q'), 300, std::string(255, 'Q')},
    };
    UnitFixture f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case, so the zero after a shorter record ends the name instead of
        // bytes left over from the previous case.
        memset(f.device->clientRecord.bytes, 0, kClientRecordSize);
        memcpy(f.device->clientRecord.bytes, c.record.data(), c.record.size());
        std::vector<char> out(c.capacity);
        EXPECT_EQ(std::string(KV_Machine_clientName(f.device, out.data(), out.size())), c.expected);
    }
}

TEST(UnitDevice, DateText) {
    char text[16];
    CalendarRecord date{};
    // An all-zero record, as when nothing was read, gives an empty text.
    EXPECT_STREQ(KV_Machine_dateText(date, text, sizeof text), "");
    SecondsToCalendar(kGpsDate, &date);
    EXPECT_STREQ(KV_Machine_dateText(date, text, sizeof text), "20240305");
}

TEST(UnitDevice, ProgressReportsAtMostEvery4096BytesAndOnlyOnChange) {
    UnitFixture f;
    // Begin reports the full range of 10000; 4096 bytes alone give no position.
    Progress_begin(f.device, 1000000);
    Progress_add(f.device, 4096);
    EXPECT_EQ(f.sink.events, (std::vector<SinkEvent>{{0, 10000, ""}}));
    // 8192 of 1000000 bytes give 8192 * 10000 / 1000000 = 81.92, reported as 81.
    Progress_add(f.device, 4096);
    EXPECT_EQ(f.sink.events.back(), (SinkEvent{1, 81, ""}));
    // Finish reports the full 10000, whatever has been added so far.
    Progress_finish(f.device);
    EXPECT_EQ(f.sink.events.back(), (SinkEvent{1, 10000, ""}));

    // No report while the total is 0, and never beyond 100 %.
    f.sink.events.clear();
    // Begin reports the range even when the total is 0, but adding with a total of 0 reports
    // nothing.
    Progress_begin(f.device, 0);
    Progress_add(f.device, 100000);
    Progress_begin(f.device, 1000);
    // 5000 of 1000 bytes is held at 10000.
    Progress_add(f.device, 5000);
    EXPECT_EQ(f.sink.events, (std::vector<SinkEvent>{{0, 10000, ""}, {0, 10000, ""}, {1, 10000, ""}}));
    Progress_add(f.device, 5000);  // the same value again: not reported
    EXPECT_EQ(f.sink.events.size(), 3u);

    const std::string longText(300, 'm');
    // The message event carries the current position and only the first 255 characters of the
    // text.
    Progress_message(f.device, longText.c_str());
    EXPECT_EQ(f.sink.events.back(), (SinkEvent{3, 10000, std::string(255, 'm')}));
}

TEST(UnitDevice, TransportEventsFollowTheProgressMode) {
    struct Case {
        uint32_t mode;
        std::vector<SinkEvent> expected;
    };
    // 16384 bytes are read; a position report comes once more than 4096 bytes have passed since
    // the last one, so 4160 * 10000 / 16384 = 2539.06 becomes 2539, and likewise 5078 and 7617.
    const Case cases[] = {
        {PROGRESS_MODE_OFF, {}},
        // 64-byte reports: reports at 4160, 8320 and 12480 of 16384 bytes.
        {PROGRESS_MODE_TRANSFER, {{0, 10000, ""}, {1, 2539, ""}, {1, 5078, ""}, {1, 7617, ""}, {1, 10000, ""}}},
        {PROGRESS_MODE_CALLER, {{1, 2539, ""}, {1, 5078, ""}, {1, 7617, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        UnitFixture f;
        ASSERT_TRUE(f.connect());
        if (c.mode == PROGRESS_MODE_CALLER) {
            Progress_begin(f.device, 0x4000);
        }
        f.sink.events.clear();
        Progress_prepare(f.device, c.mode, nullptr);
        std::vector<uint8_t> buffer(0x4000);
        ASSERT_TRUE(KV_Machine_readFlash(f.device, 0x20000, buffer.data(), uint32_t(buffer.size()), 1));
        EXPECT_EQ(f.sink.events, c.expected);
    }
}

TEST(UnitDevice, ReadFlashCopiesOnlyTheAskedLength) {
    UnitFixture f;
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = uint8_t(i * 3);
    }
    f.put(0x30000, pattern);
    ASSERT_TRUE(f.connect());
    std::vector<uint8_t> out(300 + 8, 0xEE);
    // A read of 300 bytes is asked from the unit as two 256-byte units, but only 300 bytes are
    // copied; the eight guard bytes after them keep 0xEE.
    ASSERT_TRUE(KV_Machine_readFlash(f.device, 0x30000, out.data(), 300, 0));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 300),
              std::vector<uint8_t>(pattern.begin(), pattern.begin() + 300));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 300, out.end()), std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(f.commands(CMD_READ).back().param2, 2u);  // 512 bytes asked
    // 0x30080 is not a multiple of 256, which param1's 256-byte units cannot express, and the read
    // fails.
    EXPECT_FALSE(KV_Machine_readFlash(f.device, 0x30080, out.data(), 256, 0));
    // A reply with a bad checksum fails a read that worked before.
    SimUnit_injectFault(f.unit.get(), SimFault{SIM_FAULT_BAD_CHECKSUM, CMD_READ, 0, 0});
    EXPECT_FALSE(KV_Machine_readFlash(f.device, 0x30000, out.data(), 256, 0));
}
