// Flash writers: any area with the checksum the unit verifies, the unit's own records, boot and
// program images, and a whole update plan.
#include "common_k27/KV_Machine.h"

#include "base/Bytes.h"
#include "base/Log.h"
#include "package/Scramble.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kWriteModeRecord = 0;
constexpr uint32_t kWriteModeData = 1;

// Bytes decoded at a time while summing scrambled data: a multiple of 4, so decoding in pieces of this size
// from one reset state gives the same bytes as decoding the whole at once, without a copy of the whole.
constexpr uint32_t kDecodeChunk = 16 * 1024;

// Byte sum of data as the unit sees it after unscrambling from a reset scrambler.
uint32_t decodedSum(const uint8_t *data, uint32_t length) {
    uint8_t chunk[kDecodeChunk];
    ScrambleState state;
    Scramble_reset(&state);
    uint32_t sum = 0;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(kDecodeChunk, length - done);
        std::memcpy(chunk, data + done, n);
        Scramble_decode(&state, n, chunk);
        sum += Bytes_sum(chunk, n);
        done += n;
    }
    return sum;
}

struct AreaStep {
    const PlanArea *area;
    const char *step;  // the area's name for the front ends
    const char *logFormat;
    uint32_t scrambled;
    uint32_t mode;
    int32_t failure;
};

}  // namespace

bool KV_Machine_writeArea(UnitDevice *device, uint32_t address, const uint8_t *data, uint32_t length,
                          uint32_t scrambled, uint32_t mode) {
    if (data == nullptr || length == 0 || !UnitDevice_isConnected(device) || address % kFlashUnit != 0) {
        return false;
    }
    const uint64_t padded = Flash_wholeUnits(length);
    if (padded > UINT32_MAX) {
        return false;
    }
    // The unit checks a scrambled area after unscrambling the data bytes; the filler counts as sent.
    const uint32_t filler = uint32_t(padded) - length;
    const uint32_t dataSum = scrambled != 0 ? decodedSum(data, length) : Bytes_sum(data, length);
    const uint32_t checksum = dataSum + filler * uint32_t(kFlashFiller);
    const int32_t result = KV_Hid_writePadded(device->transport, address, data, length, uint32_t(padded),
                                              scrambled != 0 ? length : 0, mode, checksum);
    if (result != HID_OK) {
        return false;
    }
    device->bytesWritten += length;
    return true;
}

bool KV_Machine_writeMainSetting(const MainSettingBlock *block, uint32_t layout502, UnitDevice *device,
                                 const ExtendedBlock *extended) {
    if (device == nullptr) {
        return false;
    }
    uint8_t area[kMainSettingAreaSize];
    std::memset(area, kFlashFiller, sizeof area);
    MainSettingBlock_store(block != nullptr ? block : &device->mainSetting, area, kFlashUnit);
    if (extended != nullptr && ExtendedBlock_hasMarker(extended)) {
        ExtendedBlock_store(extended, area + kFlashUnit, kFlashUnit);
    }
    return KV_Machine_writeArea(device, layout502 != 0 ? kMainSettingAddress502 : kMainSettingAddressClassic, area,
                                sizeof area, 0, kWriteModeRecord);
}

bool KV_Machine_writeSettingsRecord(const SettingsRecord *record, UnitDevice *device) {
    if (device == nullptr) {
        return false;
    }
    if (record != nullptr) {
        device->settingsRecord = *record;
    }
    // A record of no known form is checksummed as the oldest form.
    const int32_t form = device->settingsVersion <= 1 ? 1 : device->settingsVersion;
    if (!SettingsRecord_updateChecksum(&device->settingsRecord, form)) {
        return false;
    }
    return KV_Machine_writeArea(device, device->layout502 != 0 ? kSettingsAddress502 : kSettingsAddressClassic,
                                device->settingsRecord.bytes, kSettingsRecordSize, 0, kWriteModeRecord);
}

uint32_t KV_Machine_programAreaSize(uint32_t layout502, bool fixedLayout) {
    const uint32_t settingsAddress = layout502 != 0 ? kSettingsAddress502 : kSettingsAddressClassic;
    const uint32_t end = fixedLayout ? std::min(settingsAddress, kFixedRadarMuteAddress) : settingsAddress;
    return end - kAppAddress;
}

bool KV_Machine_writeBoot(const PackageDatabase *database, UnitDevice *device) {
    if (database == nullptr) {
        return false;
    }
    const BootImage &boot = database->boot;
    Progress_step(device, "write boot data");
    Log_print(kKvMachineLogSource, __LINE__, "KV_Machine_writeBoot", "write boot data[0x%X][0x%X]", 0u, boot.size);
    return KV_Machine_writeArea(device, kBootAddress, boot.payload, boot.size, uint32_t(boot.scrambled),
                                uint32_t(boot.writeOption));
}

bool KV_Machine_appFlag(const ProgramEntry *entry, uint8_t flag[kAppFlagSize]) {
    if (entry == nullptr || entry->payload == nullptr) {
        return false;
    }
    const uint32_t checksum = entry->scrambled != 0 ? decodedSum(entry->payload, entry->payloadSize)
                                                    : Bytes_sum(entry->payload, entry->payloadSize);
    Bytes_writeU32(flag, kAppFlagSize, 0, kRecordMarker);
    Bytes_writeU32(flag, kAppFlagSize, 4, entry->payloadSize);
    Bytes_writeU32(flag, kAppFlagSize, 8, checksum);
    return true;
}

bool KV_Machine_writeProgram(const PackageDatabase *database, UnitDevice *device, int ownProgress) {
    if (database == nullptr || device == nullptr) {
        return false;
    }
    if (ownProgress != 0) {
        Progress_prepare(device, PROGRESS_MODE_TRANSFER, nullptr);
    }
    const ProgramEntry *entry = PackageDatabase_findProgram(
        database, MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_BOARD_NAME));
    if (entry == nullptr || entry->payload == nullptr) {
        return false;
    }
    // The application area ends where the settings record begins; a larger image would overwrite the
    // unit's settings, main-setting and client records, so it is refused before anything is sent.
    const uint32_t layout502 = entry->layout502 != 0 || device->layout502 != 0 ? 1 : 0;
    if (entry->payloadSize > KV_Machine_programAreaSize(layout502, false)) {
        return false;
    }
    uint8_t flag[kAppFlagSize];
    (void)KV_Machine_appFlag(entry, flag);  // cannot fail: entry and its payload are checked above
    Progress_step(device, "write program data");
    Log_print(kKvMachineLogSource, __LINE__, "KV_Machine_writeProgram", "write app flag data[0x%X][0x%X]",
              kAppFlagAddress, kAppFlagSize);
    if (!KV_Machine_writeArea(device, kAppFlagAddress, flag, sizeof flag, 0, kWriteModeData)) {
        return false;
    }
    Log_print(kKvMachineLogSource, __LINE__, "KV_Machine_writeProgram", "write app data[0x%X][0x%X]", kAppAddress,
              entry->payloadSize);
    return KV_Machine_writeArea(device, kAppAddress, entry->payload, entry->payloadSize, uint32_t(entry->scrambled),
                                kWriteModeData);
}

int32_t KV_Machine_write(const UpdatePlan *plan, UnitDevice *device, const PackageDatabase *database) {
    if (plan == nullptr || device == nullptr || database == nullptr) {
        return KV_WRITE_PROGRAM_FAILED;
    }
    const uint64_t total = Flash_wholeUnits(plan->bootSize) + Flash_wholeUnits(plan->programSize) +
                           Flash_wholeUnits(plan->voice.size) + Flash_wholeUnits(plan->radarMute.size) +
                           Flash_wholeUnits(plan->updateTool.size) + Flash_wholeUnits(plan->gps.size) +
                           Flash_wholeUnits(plan->oled.size);
    Progress_prepare(device, PROGRESS_MODE_CALLER, nullptr);
    Progress_begin(device, total > UINT32_MAX ? UINT32_MAX : uint32_t(total));

    const AreaStep areas[] = {
        {&plan->voice, "write voice data", "write voice data[0x%X][0x%X]", 0, 1, KV_WRITE_VOICE_FAILED},
        {&plan->radarMute, "write radar mute data", "write radar mute data[0x%X][0x%X]", 1, 1,
         KV_WRITE_RADAR_MUTE_FAILED},
        {&plan->updateTool, "write update tool data", "write update tool data[0x%X][0x%X]", 0, 0,
         KV_WRITE_UPDATE_TOOL_OR_OLED_FAILED},
        {&plan->oled, "write oled data", "write oled data data[0x%X][0x%X]", 1, 1, KV_WRITE_UPDATE_TOOL_OR_OLED_FAILED},
        {&plan->gps, "write gps data", "write gps data[0x%X][0x%X]", 1, 1, KV_WRITE_GPS_FAILED},
    };
    for (const AreaStep &step : areas) {
        if (step.area->size == 0) {
            continue;
        }
        Progress_step(device, step.step);
        Log_print(kKvMachineLogSource, __LINE__, "KV_Machine_write", step.logFormat, step.area->address,
                  step.area->size);
        if (!KV_Machine_writeArea(device, step.area->address, step.area->payload, step.area->size, step.scrambled,
                                  step.mode)) {
            return step.failure;
        }
    }
    if (plan->programFlag != 0 && !KV_Machine_writeProgram(database, device, 0)) {
        return KV_WRITE_PROGRAM_FAILED;
    }
    if (plan->bootFlag != 0 && !KV_Machine_writeBoot(database, device)) {
        return KV_WRITE_BOOT_FAILED;
    }
    if (plan->settingsResetFlag != 0) {
        const uint32_t address = plan->layout502 != 0 ? kSettingsAddress502 : kSettingsAddressClassic;
        Log_print(kKvMachineLogSource, __LINE__, "KV_Machine_write", "reset setting data[0x%X][0x%X]", address,
                  kFlashSector);
        // Best effort: a unit that keeps its old settings record still works with the new data.
        (void)KV_Hid_erase(device->transport, address, kFlashSector);
    }
    if (plan->clientFlag != 0) {
        const uint32_t address = plan->layout502 != 0 ? kClientAddress502 : kClientAddressClassic;
        Progress_step(device, "write client data");
        Log_print(kKvMachineLogSource, __LINE__, "KV_Machine_write", "write client id data[0x%X][0x%X]", address,
                  kFlashSector);
        // The client block decides which units this and the sibling tools serve: an update whose client
        // block did not arrive is not complete.
        if (KV_Hid_erase(device->transport, address, kFlashSector) != HID_OK ||
            !KV_Machine_writeArea(device, address, database->client, kPackageClientSize, 0, kWriteModeRecord)) {
            return KV_WRITE_CLIENT_FAILED;
        }
    }
    Progress_finish(device);
    // Refreshes what the device reports (dates, sizes) for the caller; the write's result does not rest on it.
    (void)KV_Machine_getDeveiceInfo(device);
    if (UnitDevice_isConnected(device)) {
        KV_Hid_finish(device->transport);
    }
    return KV_WRITE_OK;
}
