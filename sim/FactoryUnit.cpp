#include "sim/FactoryUnit.h"

#include "base/Bytes.h"
#include "common_k27/HidTransport.h"
#include "settings/NetworkSettings.h"

#include <cstring>

namespace {

constexpr size_t kBrandLimit = 255;

// Factory settings: time zone 8, screen start hours 7 and 19, every band on.
constexpr uint8_t kFactoryZone = 8;
constexpr uint8_t kFactoryDaytime = 7;
constexpr uint8_t kFactoryNighttime = 19;
// Forms 3..5: band counts of the X, Ku, K, Ka and Laser groups, and 22 band switches.
constexpr uint8_t kFactoryBandCounts[5] = {1, 1, 3, 5, 1};
constexpr size_t kBandSwitches = 22;
constexpr uint8_t kFrequencyOffered = 0x80;
constexpr uint8_t kRadarTypeIdentified = 1;
// Band frequency ranges: 33.700 GHz upwards, 100 MHz wide, one after the other.
constexpr uint32_t kFactoryRangeLow = 33700;
constexpr uint32_t kFactoryRangeStep = 100;
constexpr uint32_t kFactoryRangeWidth = 100;

uint32_t boardWord() {
    return Bytes_u32(reinterpret_cast<const uint8_t *>(kFactoryBoard), 4, 0);
}

// The settings record of form: the form's fields set, the rest of its checksummed body zero and the bytes
// past it erased, so that no shorter or longer form's checksum matches it.
void makeSettings(int32_t form, SettingsRecord *record) {
    uint8_t *b = record->bytes;
    std::memset(b, kFlashFiller, kSettingsRecordSize);
    std::memset(b, 0, kSettingsBodyOffset + SettingsRecord_checksumLength(form));
    if (form <= 2) {
        b[10] = kFactoryZone;
        std::memset(b + 11, 1, 12);
        b[24] = kFactoryDaytime;
        b[25] = kFactoryNighttime;
        if (form == 2) {
            Bytes_writeU32(b, kSettingsRecordSize, 28, boardWord());
            Bytes_writeU32(b, kSettingsRecordSize, 32, kFactoryProgramVersion);
        }
    } else {
        Bytes_writeU32(b, kSettingsRecordSize, 4, boardWord());
        Bytes_writeU32(b, kSettingsRecordSize, 8, kFactoryProgramVersion);
        b[16] = kFrequencyOffered;
        b[18] = kFactoryZone;
        std::memcpy(b + 19, kFactoryBandCounts, sizeof kFactoryBandCounts);
        std::memset(b + 24, 1, kBandSwitches);
        b[50] = kFactoryDaytime;
        b[51] = kFactoryNighttime;
        b[52] = kRadarTypeIdentified;
        const uint32_t marker = SettingsRecord_markerOffset(form);
        Bytes_writeU32(b, kSettingsRecordSize, marker, kRecordMarker);
        // Each band's frequency range (lower, upper in 10 kHz) follows the marker, as far as the record
        // holds them.
        for (uint32_t band = 0; band < kBandSwitches && marker + 4 + 4 * band + 4 <= kSettingsRecordSize; ++band) {
            Bytes_writeU16(b, kSettingsRecordSize, marker + 4 + 4 * band,
                           uint16_t(kFactoryRangeLow + kFactoryRangeStep * band));
            Bytes_writeU16(b, kSettingsRecordSize, marker + 6 + 4 * band,
                           uint16_t(kFactoryRangeLow + kFactoryRangeStep * band + kFactoryRangeWidth));
        }
    }
}

}  // namespace

bool FactoryUnit_make(uint32_t flashSize, int32_t form, const std::string &brandGbk, bool network, FactoryUnit *unit) {
    if (unit == nullptr || form < kFactoryFormLowest || form > kFactoryFormHighest || brandGbk.empty() ||
        brandGbk.size() > kBrandLimit || brandGbk.find('\0') != std::string::npos) {
        return false;
    }
    std::memset(unit, 0, sizeof *unit);
    MainSettingBlock_setWord(&unit->mainSetting, MAIN_SETTING_BOARD_NAME, boardWord());
    MainSettingBlock_setWord(&unit->mainSetting, MAIN_SETTING_PROGRAM_VERSION, kFactoryProgramVersion);
    MainSettingBlock_setWord(&unit->mainSetting, MAIN_SETTING_FLASH_SIZE, flashSize);
    MainSettingBlock_setWord(&unit->mainSetting, MAIN_SETTING_MARKER, kRecordMarker);

    makeSettings(form, &unit->settings);
    const NetworkTexts texts{kFactoryApn, "", "", kFactoryServer, kFactoryPort};
    if (network && form == 3) {
        // Form 3 keeps the network settings in its settings record.
        if (SettingsRecord_storeNetwork(&unit->settings, form, &texts) != NETWORK_STORED) {
            return false;
        }
    } else if (network) {
        Bytes_writeU32(unit->extended.bytes, kExtendedBlockSize, kExtendedMarkerOffset, kRecordMarker);
        if (ExtendedBlock_storeNetwork(&unit->extended, &texts) != NETWORK_STORED) {
            return false;
        }
        unit->hasExtended = true;
    }
    SettingsRecord_updateChecksum(&unit->settings, form);
    std::memcpy(unit->client, brandGbk.data(), brandGbk.size());
    return true;
}
