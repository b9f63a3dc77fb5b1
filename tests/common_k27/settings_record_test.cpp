/*
 * Tests the settings-record helpers form by form, and the stored layout of the main-setting and
 * extended blocks. Each SettingsRecord call takes a form number. Forms 1 to 5 carry a checksum
 * word at offset 0 over a form-dependent length. Forms 3 to 5 also keep the marker word at the
 * offset equal to that length, inside the summed bytes. Forms 0, 6 and -1 are refused, and refused
 * calls leave the bytes and outputs as they were. The block tests store a block as a leading
 * checksum word plus its body in a 256-byte unit, and load it back only when the sum and the
 * marker hold.
 */
#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitRecords.h"

#include "base/Bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A record of the given form as a unit would store it: a body pattern, the marker, the checksum.
SettingsRecord recordOfForm(int32_t form) {
    // Zero-initialised, so the checksum slot and any bytes below the body offset start at 0; the
    // pattern i*7+3 puts a different value at neighbouring bytes, so a sum over the wrong span
    // would not match.
    SettingsRecord record{};
    for (size_t i = kSettingsBodyOffset; i < kSettingsRecordSize; ++i) {
        record.bytes[i] = uint8_t(i * 7 + 3);
    }
    // Forms 0 to 2 have marker offset 0 and get no marker; the marker must go in before the
    // checksum is computed, because for forms 3 to 5 it lies inside the summed span.
    if (SettingsRecord_markerOffset(form) != 0) {
        Bytes_writeU32(record.bytes, kSettingsRecordSize, SettingsRecord_markerOffset(form), kRecordMarker);
    }
    SettingsRecord_updateChecksum(&record, form);
    return record;
}

TEST(SettingsRecord, ChecksumLengthAndMarkerPerForm) {
    // Indexed by form: the checksum length and the marker offset coincide for forms 3 to 5, and
    // forms 0 and 6 have neither, which the later tests treat as unknown forms.
    const uint32_t lengths[] = {0, 24, 72, 170, 64, 111, 0};
    const uint32_t markers[] = {0, 0, 0, 170, 64, 111, 0};
    for (int32_t form = 0; form <= 6; ++form) {
        EXPECT_EQ(SettingsRecord_checksumLength(form), lengths[form]) << form;
        EXPECT_EQ(SettingsRecord_markerOffset(form), markers[form]) << form;
    }
    EXPECT_EQ(SettingsRecord_checksumLength(-1), 0u);
}

TEST(SettingsRecord, DetectsEachFormFromItsChecksumAndMarker) {
    for (int32_t form = 1; form <= 5; ++form) {
        const SettingsRecord record = recordOfForm(form);
        // The stored checksum is the plain byte sum starting at offset 4, e.g. 24 bytes (offsets 4
        // to 27) for form 1.
        EXPECT_EQ(Bytes_u32(record.bytes, kSettingsRecordSize, 0),
                  Bytes_sum(record.bytes + 4, SettingsRecord_checksumLength(form)));
        EXPECT_EQ(SettingsRecord_detectForm(&record), form) << form;
    }
    // The sum of form 4 without its marker matches no form.
    SettingsRecord noMarker = recordOfForm(4);
    // Clearing the marker and then recomputing the checksum leaves the missing marker as the only
    // defect, so the -1 comes from the marker check alone.
    Bytes_writeU32(noMarker.bytes, kSettingsRecordSize, 64, 0);
    SettingsRecord_updateChecksum(&noMarker, 4);
    EXPECT_EQ(SettingsRecord_detectForm(&noMarker), -1);
    // Erased flash is no record.
    SettingsRecord erased;
    memset(erased.bytes, 0xFF, sizeof erased.bytes);
    EXPECT_EQ(SettingsRecord_detectForm(&erased), -1);
    EXPECT_EQ(SettingsRecord_detectForm(nullptr), -1);
}

TEST(SettingsRecord, ChecksumIsNotWrittenForAnUnknownForm) {
    SettingsRecord record = recordOfForm(2);
    const SettingsRecord before = record;
    // Forms 0, 6 and -1 return false, and the memcmp below proves that not even the checksum word
    // was touched.
    EXPECT_FALSE(SettingsRecord_updateChecksum(&record, 0));
    EXPECT_FALSE(SettingsRecord_updateChecksum(&record, 6));
    EXPECT_FALSE(SettingsRecord_updateChecksum(&record, -1));
    EXPECT_EQ(memcmp(record.bytes, before.bytes, kSettingsRecordSize), 0);
}

TEST(SettingsRecord, IdentityComesFromTheFormsOwnPlace) {
    SettingsRecord record{};
    Bytes_writeU32(record.bytes, kSettingsRecordSize, 4, 0x37415154);  // "TQA7"
    Bytes_writeU32(record.bytes, kSettingsRecordSize, 8, 20240601);
    Bytes_writeU32(record.bytes, kSettingsRecordSize, 28, 0x3330564D);  // "MV03"
    Bytes_writeU32(record.bytes, kSettingsRecordSize, 32, 1234);
    // Forms 3 to 5 read board and version from offsets 4 and 8, while form 2 reads them from 28
    // and 32; form 1 and -1 fail without writing the outputs, as board keeping 7 shows.
    for (int32_t form = 3; form <= 5; ++form) {
        uint32_t board = 0, version = 0;
        ASSERT_TRUE(SettingsRecord_identity(&record, form, &board, &version));
        EXPECT_EQ(board, 0x37415154u);
        EXPECT_EQ(version, 20240601u);
    }
    uint32_t board = 0, version = 0;
    ASSERT_TRUE(SettingsRecord_identity(&record, 2, &board, &version));
    EXPECT_EQ(board, 0x3330564Du);
    EXPECT_EQ(version, 1234u);
    board = 7;
    EXPECT_FALSE(SettingsRecord_identity(&record, 1, &board, &version));
    EXPECT_FALSE(SettingsRecord_identity(&record, -1, &board, &version));
    EXPECT_EQ(board, 7u);
}

TEST(SettingsRecord, FlagBitsReplaceOnlyTheirBit) {
    struct Case {
        int32_t form;
        SettingsFlag flag;
        int offset;  // -1: the form has no such flag
        uint8_t bit;
    } cases[] = {
        {1, SETTINGS_FLAG_TWELVE_HOUR, 8, 0x20},
        {2, SETTINGS_FLAG_FREQUENCY_DISPLAY, 8, 0x40},
        {1, SETTINGS_FLAG_FREQUENCY_OFFERED, -1, 0},
        {2, SETTINGS_FLAG_MILES, -1, 0},
        {3, SETTINGS_FLAG_TWELVE_HOUR, 16, 0x20},
        {4, SETTINGS_FLAG_FREQUENCY_DISPLAY, 16, 0x40},
        {5, SETTINGS_FLAG_FREQUENCY_OFFERED, 16, 0x80},
        {3, SETTINGS_FLAG_MILES, 17, 0x80},
        {4, SETTINGS_FLAG_MILES, -1, 0},
        {5, SETTINGS_FLAG_MILES, -1, 0},
        {0, SETTINGS_FLAG_TWELVE_HOUR, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.form << " flag " << c.flag);
        // Each case runs on an all-zero and an all-0xFF record, and the setter always asks for the
        // opposite of the background, so exactly one bit must flip; e.g. form 3 miles on 0xFF
        // turns byte 17 into 0x7F.
        for (uint8_t background : {uint8_t(0x00), uint8_t(0xFF)}) {
            SettingsRecord record;
            memset(record.bytes, background, sizeof record.bytes);
            const SettingsRecord before = record;
            if (c.offset < 0) {
                EXPECT_EQ(SettingsRecord_flag(&record, c.form, c.flag), -1);
                EXPECT_FALSE(SettingsRecord_setFlag(&record, c.form, c.flag, background == 0));
                EXPECT_EQ(memcmp(record.bytes, before.bytes, kSettingsRecordSize), 0);
                continue;
            }
            EXPECT_EQ(SettingsRecord_flag(&record, c.form, c.flag), background ? 1 : 0);
            const bool on = background == 0;
            ASSERT_TRUE(SettingsRecord_setFlag(&record, c.form, c.flag, on));
            EXPECT_EQ(SettingsRecord_flag(&record, c.form, c.flag), on ? 1 : 0);
            EXPECT_EQ(record.bytes[c.offset], uint8_t(background ^ c.bit));
            // Restoring the one byte and comparing the whole record proves nothing else changed.
            record.bytes[c.offset] = background;
            EXPECT_EQ(memcmp(record.bytes, before.bytes, kSettingsRecordSize), 0);
        }
    }
}

TEST(SettingsRecord, TimeZoneReadsOnlyZonesTheUnitKnows) {
    // Forms 1 and 2 read byte 10, and forms 3 to 5 read byte 18, as a signed value accepted only
    // in -12..13 (0xF4 is -12, while 0xF3, which is -13, is refused). Form 5 uses only the low
    // five bits, sign-extended: 0x74 has low bits 0x14 = 20, which gives -12, and 0x10 gives -16,
    // which is out of range.
    struct Case {
        int32_t form;
        size_t offset;
        uint8_t stored;
        bool present;
        int32_t zone;
    } cases[] = {
        {1, 10, 20, false, 0},    {1, 10, 0xF4, true, -12}, {2, 10, 13, true, 13},   {2, 10, 0xF3, false, 0},
        {3, 18, 14, false, 0},    {4, 18, 0xFF, true, -1},  {5, 18, 0x1F, true, -1}, {5, 18, 0xED, true, 13},
        {5, 18, 0x74, true, -12}, {5, 18, 0x10, false, 0},  {5, 18, 0xEE, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.form << " byte " << int(c.stored));
        SettingsRecord record{};
        record.bytes[c.offset] = c.stored;
        int32_t zone = 99;
        EXPECT_EQ(SettingsRecord_timeZone(&record, c.form, &zone), c.present);
        EXPECT_EQ(zone, c.present ? c.zone : 99);
    }
    int32_t zone = 0;
    SettingsRecord record{};
    EXPECT_FALSE(SettingsRecord_timeZone(&record, -1, &zone));
}

TEST(SettingsRecord, TimeZoneWriteKeepsTheUnitsBitsInForm5) {
    // Form 5 replaces only the low five bits and keeps the upper three, so 0xA3 with zone 0
    // becomes 0xA0. The other forms store the whole low byte without a range check, so zone 300
    // (0x12C) is stored as 0x2C.
    struct Case {
        int32_t form;
        size_t offset;
        uint8_t before;
        int32_t zone;
        uint8_t after;
    } cases[] = {
        {5, 18, 0xED, 13, 0xED}, {5, 18, 0xE0, -1, 0xFF},  {5, 18, 0x00, -12, 0x14}, {5, 18, 0xA3, 0, 0xA0},
        {4, 18, 0xE0, -1, 0xFF}, {1, 10, 0x55, -12, 0xF4}, {3, 18, 0x00, 300, 0x2C},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.form << " zone " << c.zone);
        SettingsRecord record{};
        record.bytes[c.offset] = c.before;
        ASSERT_TRUE(SettingsRecord_setTimeZone(&record, c.form, c.zone));
        EXPECT_EQ(record.bytes[c.offset], c.after);
        // Every other byte must still be zero, so the setter writes only its own offset.
        for (size_t i = 0; i < kSettingsRecordSize; ++i) {
            if (i != c.offset) {
                ASSERT_EQ(record.bytes[i], 0) << i;
            }
        }
    }
    SettingsRecord record{};
    EXPECT_FALSE(SettingsRecord_setTimeZone(&record, 6, 1));
}

TEST(SettingsRecord, ScreenHoursAndRadarType) {
    SettingsRecord record{};
    // Forms 1 and 2 keep the day and night hours at bytes 24 and 25, forms 3 to 5 at bytes 50 and
    // 51, and form 3 keeps the radar type at byte 52.
    record.bytes[24] = 7;
    record.bytes[25] = 0xFF;  // negative: no nighttime setting
    record.bytes[50] = 10;
    record.bytes[51] = 22;
    record.bytes[52] = 0x80;
    int32_t hour = -5;
    EXPECT_TRUE(SettingsRecord_screenHour(&record, 1, SCREEN_HOUR_DAYTIME, &hour));
    EXPECT_EQ(hour, 7);
    hour = -5;
    // 0xFF reads as negative, so the call fails and leaves hour at its prior -5.
    EXPECT_FALSE(SettingsRecord_screenHour(&record, 2, SCREEN_HOUR_NIGHTTIME, &hour));
    EXPECT_EQ(hour, -5);
    EXPECT_TRUE(SettingsRecord_screenHour(&record, 4, SCREEN_HOUR_DAYTIME, &hour));
    EXPECT_EQ(hour, 10);
    EXPECT_TRUE(SettingsRecord_screenHour(&record, 5, SCREEN_HOUR_NIGHTTIME, &hour));
    EXPECT_EQ(hour, 22);

    // The typed number is stored as its low byte, out-of-range values included.
    ASSERT_TRUE(SettingsRecord_setScreenHour(&record, 2, SCREEN_HOUR_NIGHTTIME, 23));
    EXPECT_EQ(record.bytes[25], 23);
    // 0x1234 keeps only its low byte 0x34, and -1 becomes 0xFF.
    ASSERT_TRUE(SettingsRecord_setScreenHour(&record, 3, SCREEN_HOUR_DAYTIME, 0x1234));
    EXPECT_EQ(record.bytes[50], 0x34);
    ASSERT_TRUE(SettingsRecord_setScreenHour(&record, 3, SCREEN_HOUR_NIGHTTIME, -1));
    EXPECT_EQ(record.bytes[51], 0xFF);
    EXPECT_FALSE(SettingsRecord_setScreenHour(&record, 0, SCREEN_HOUR_DAYTIME, 5));

    int32_t type = 0;
    EXPECT_TRUE(SettingsRecord_radarType(&record, 3, &type));
    // Byte 0x80 is read as a signed byte, giving -128.
    EXPECT_EQ(type, -128);
    type = 9;
    EXPECT_FALSE(SettingsRecord_radarType(&record, 2, &type));
    EXPECT_EQ(type, 9);
}

TEST(UnitRecords, MainSettingBlockStoredFormRoundTrip) {
    MainSettingBlock block{};
    for (size_t i = 0; i < kMainSettingBlockSize; ++i) {
        block.bytes[i] = uint8_t(i * 13);
    }
    MainSettingBlock_setWord(&block, MAIN_SETTING_BOARD_NAME, 0x37415154);
    MainSettingBlock_setWord(&block, MAIN_SETTING_SETTINGS_LEVEL, 421);
    MainSettingBlock_setWord(&block, MAIN_SETTING_OLED_SIZE, 0x2000);
    MainSettingBlock_setByte(&block, MAIN_SETTING_ALT_VOICE_FAMILY, 1);
    MainSettingBlock_setWord(&block, MAIN_SETTING_MARKER, kRecordMarker);
    EXPECT_TRUE(MainSettingBlock_hasMarker(&block));
    // The words and bytes land at fixed block offsets: settings level at 13, OLED size at 127, the
    // alternate voice family byte at 22.
    EXPECT_EQ(Bytes_u32(block.bytes, kMainSettingBlockSize, 13), 421u);
    EXPECT_EQ(Bytes_u32(block.bytes, kMainSettingBlockSize, 127), 0x2000u);
    EXPECT_EQ(block.bytes[22], 1);

    std::vector<uint8_t> stored(256, 0xFF);
    ASSERT_TRUE(MainSettingBlock_store(&block, stored.data(), stored.size()));
    // The stored form begins with the sum of the whole block, and the block bytes follow it.
    EXPECT_EQ(Bytes_u32(stored.data(), stored.size(), 0), Bytes_sum(block.bytes, kMainSettingBlockSize));
    EXPECT_EQ(stored[235], 0xFF);  // the rest of the 256-byte unit is left alone

    MainSettingBlock loaded{};
    ASSERT_TRUE(MainSettingBlock_load(&loaded, stored.data(), stored.size()));
    EXPECT_EQ(memcmp(loaded.bytes, block.bytes, kMainSettingBlockSize), 0);
    EXPECT_EQ(MainSettingBlock_word(&loaded, MAIN_SETTING_SETTINGS_LEVEL), 421u);
    EXPECT_EQ(MainSettingBlock_byte(&loaded, MAIN_SETTING_ALT_VOICE_FAMILY), 1);

    char name[8];
    // The board name word comes out as text up to its first zero byte; a 3-byte buffer holds two
    // characters plus the terminator.
    MainSettingBlock_boardNameText(&loaded, name, sizeof name);
    EXPECT_STREQ(name, "TQA7");
    MainSettingBlock_setWord(&loaded, MAIN_SETTING_BOARD_NAME, 0x4241);  // "AB", zero bytes after
    MainSettingBlock_boardNameText(&loaded, name, sizeof name);
    EXPECT_STREQ(name, "AB");
    MainSettingBlock_boardNameText(&block, name, 3);
    EXPECT_STREQ(name, "TQ");

    // A destination one byte shorter than the stored size is refused.
    EXPECT_FALSE(MainSettingBlock_store(&block, stored.data(), kStoredMainSettingSize - 1));
}

TEST(UnitRecords, DamagedStoredBlocksAreRefusedAndLeaveTheCopyAlone) {
    MainSettingBlock block{};
    MainSettingBlock_setWord(&block, MAIN_SETTING_FLASH_SIZE, 0x800000);
    MainSettingBlock_setWord(&block, MAIN_SETTING_MARKER, kRecordMarker);
    std::vector<uint8_t> good(256, 0xFF);
    MainSettingBlock_store(&block, good.data(), good.size());

    std::vector<uint8_t> badSum = good;
    badSum[0] ^= 1;
    std::vector<uint8_t> noMarker = good;
    // The marker sits at block offset 227, stored at 4 + 227; the checksum is recomputed so that
    // only the missing marker makes the load fail.
    noMarker[4 + 227] = 0;
    Bytes_writeU32(noMarker.data(), noMarker.size(), 0, Bytes_sum(noMarker.data() + 4, kMainSettingBlockSize));
    const std::vector<uint8_t> erased(256, 0xFF);
    const std::vector<uint8_t> *damaged[] = {&badSum, &noMarker, &erased};
    for (const std::vector<uint8_t> *stored : damaged) {
        MainSettingBlock copy;
        // The 0x5A fill shows that a refused load writes nothing, checked at the first byte and at
        // one near the end.
        memset(copy.bytes, 0x5A, sizeof copy.bytes);
        EXPECT_FALSE(MainSettingBlock_load(&copy, stored->data(), stored->size()));
        EXPECT_EQ(copy.bytes[0], 0x5A);
        EXPECT_EQ(copy.bytes[230], 0x5A);
    }
    MainSettingBlock copy{};
    // Good content in a buffer one byte short is still refused; the exact stored size is enough.
    EXPECT_FALSE(MainSettingBlock_load(&copy, good.data(), kStoredMainSettingSize - 1));
    EXPECT_TRUE(MainSettingBlock_load(&copy, good.data(), kStoredMainSettingSize));
}

TEST(UnitRecords, ExtendedBlockStoredForm) {
    ExtendedBlock block{};
    memcpy(block.bytes, "movistar.es", 11);
    // The store is allowed without the marker, but loading that stored copy is refused.
    EXPECT_FALSE(ExtendedBlock_hasMarker(&block));
    std::vector<uint8_t> stored(256, 0xFF);
    ASSERT_TRUE(ExtendedBlock_store(&block, stored.data(), stored.size()));
    ExtendedBlock loaded{};
    EXPECT_FALSE(ExtendedBlock_load(&loaded, stored.data(), stored.size()));  // no marker

    Bytes_writeU32(block.bytes, kExtendedBlockSize, kExtendedMarkerOffset, kRecordMarker);
    EXPECT_TRUE(ExtendedBlock_hasMarker(&block));
    ASSERT_TRUE(ExtendedBlock_store(&block, stored.data(), stored.size()));
    // The byte just past the stored extended form is left as it was.
    EXPECT_EQ(stored[kStoredExtendedSize], 0xFF);
    ASSERT_TRUE(ExtendedBlock_load(&loaded, stored.data(), stored.size()));
    EXPECT_EQ(memcmp(loaded.bytes, block.bytes, kExtendedBlockSize), 0);
    // A single flipped bit in the stored copy makes the load refuse it.
    stored[10] ^= 0x40;
    EXPECT_FALSE(ExtendedBlock_load(&loaded, stored.data(), stored.size()));
}

}  // namespace
