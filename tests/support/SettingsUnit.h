// Test support for the settings commands: settings records of each form filled the way a unit fills them,
// an extended block with network settings, and a simulated unit's flash holding them with a main-setting
// block of a chosen settings level (classic layout).
#pragma once

#include "base/Bytes.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitRecords.h"
#include "sim/SimUnit.h"
#include "tests/support/UnitFixture.h"

#include <cstring>
#include <fstream>
#include <string>

// Band counts of a form 3..5 record (X, Ku, K, Ka, Laser, Mtr).
struct BandCounts {
    int8_t x = 1, ku = 1, k = 3, ka = 5, laser = 1, mtr = 0;
};

inline void PutText(uint8_t *bytes, size_t size, size_t offset, size_t width, const char *text) {
    Bytes_writeText(bytes, size, offset, width, text, strlen(text));
}

// A record of form 1..5 as a unit keeps it: time zone 8, daytime 7, nighttime 19, alternate band enables,
// forms 3..5 with the band counts, Ka ranges, the frequency display offered and radar type 1, form 3 with
// Vodafone's network settings. Bytes not named keep the pattern of MakeSettingsRecord.
inline SettingsRecord MakeUnitSettings(int32_t form, const BandCounts &counts = {}) {
    SettingsRecord record = MakeSettingsRecord(form);
    uint8_t *b = record.bytes;
    if (form <= 2) {
        b[8] = 0x00;
        b[10] = 8;
        for (int i = 0; i < 12; ++i) {
            b[11 + i] = uint8_t(i % 2);
        }
        b[24] = 7;
        b[25] = 19;
    } else {
        memcpy(b + 4, "K27A", 4);
        Bytes_writeU32(b, kSettingsRecordSize, 8, 20261201);
        b[16] = 0x80;
        b[17] = 0x00;
        b[18] = form == 5 ? 0xE8 : 8;
        const int8_t groups[5] = {counts.x, counts.ku, counts.k, counts.ka, counts.laser};
        for (int i = 0; i < 5; ++i) {
            b[19 + i] = uint8_t(groups[i]);
        }
        for (int i = 0; i < 22; ++i) {
            b[24 + i] = uint8_t(i % 2);
        }
        b[46] = uint8_t(counts.mtr);
        b[50] = 7;
        b[51] = 19;
        b[52] = 1;
        const uint32_t ranges = SettingsRecord_markerOffset(form) + 4;
        for (uint32_t band = 0; band < 22 && ranges + 4 * band + 4 <= kSettingsRecordSize; ++band) {
            Bytes_writeU16(b, kSettingsRecordSize, ranges + 4 * band, uint16_t(33700 + 100 * band));
            Bytes_writeU16(b, kSettingsRecordSize, ranges + 4 * band + 2, uint16_t(33800 + 100 * band));
        }
        if (form == 3) {
            PutText(b, kSettingsRecordSize, 53, 28, "airtelnet.es");
            PutText(b, kSettingsRecordSize, 81, 20, "gps.example.net");
            PutText(b, kSettingsRecordSize, 101, 7, "8080");
            PutText(b, kSettingsRecordSize, 108, 28, "vodafone");
            PutText(b, kSettingsRecordSize, 136, 28, "vodafone");
        }
    }
    SettingsRecord_updateChecksum(&record, form);
    return record;
}

// An extended block with Orange's network settings, server "gps.example.net" port 9000, and its marker.
inline ExtendedBlock MakeUnitExtended(bool marked = true) {
    ExtendedBlock block{};
    PutText(block.bytes, kExtendedBlockSize, 0, 50, "orangeworld");
    PutText(block.bytes, kExtendedBlockSize, 50, 20, "gps.example.net");
    Bytes_writeU32(block.bytes, kExtendedBlockSize, 70, 9000);
    PutText(block.bytes, kExtendedBlockSize, 74, 50, "orange");
    PutText(block.bytes, kExtendedBlockSize, 124, 50, "orange");
    if (marked) {
        Bytes_writeU32(block.bytes, kExtendedBlockSize, kExtendedMarkerOffset, kRecordMarker);
    }
    return block;
}

// Puts a classic-layout unit into the simulated flash: main-setting block with the settings level (offset
// 13), the extended block behind it when given, and the settings record at 0x11000.
inline void PutSettingsUnit(SimUnit *unit, const SettingsRecord &record, const ExtendedBlock *extended,
                            uint32_t settingsLevel = 300) {
    MainSettingBlock block = MakeMainSetting(BoardId("K27A"), 20261201);
    MainSettingBlock_setWord(&block, MAIN_SETTING_SETTINGS_LEVEL, settingsLevel);
    MainSettingBlock_store(&block, unit->flash.data() + kMainSettingAddressClassic, 256);
    if (extended != nullptr) {
        ExtendedBlock_store(extended, unit->flash.data() + kExtendedAddressClassic, 256);
    }
    memcpy(unit->flash.data() + kSettingsAddressClassic, record.bytes, kSettingsRecordSize);
}

// Writes the whole flash of a unit set up in memory as the image file path, the unit a command then opens.
inline void SaveUnitImage(const SimUnit &unit, const std::string &path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(unit.flash.data()), std::streamsize(unit.flash.size()));
}
