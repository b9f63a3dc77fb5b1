// The main-setting check: which program entry and sections an update takes, where they go in the
// unit's flash, and the new main-setting block that tells the unit.
#include "common_k27/KV_Machine.h"

#include "base/Bytes.h"
#include "base/Log.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kWriteModeData = 1;

// Boards that always keep the old fixed layout, compared byte for byte with the entry's board id.
constexpr char kFixedLayoutBoards[][4] = {
    {'T', 'Q', 'A', '7'}, {'T', 'Q', 'A', '5'}, {'T', 'Q', 'A', '3'},
    {'T', 'Q', 'A', '8'}, {'M', 'V', '0', '5'}, {'L', 'X', '3', 'N'},
};

const char kFunction[] = "KV_Machine_checkParamAndMainSetting";

// An area of the fixed layout and the place it has: from its address up to end.
struct FixedPlace {
    const PlanArea *area;
    uint32_t address;
    uint32_t end;
};

bool isFixedLayoutBoard(uint32_t boardId) {
    uint8_t name[4];
    Bytes_writeU32(name, sizeof name, 0, boardId);
    return std::any_of(std::begin(kFixedLayoutBoards), std::end(kFixedLayoutBoards),
                       [&name](const char(&board)[4]) { return std::memcmp(name, board, sizeof name) == 0; });
}

void takeSection(PlanArea *area, const PackageSection &section) {
    area->payload = section.payload;
    area->size = section.size;
    area->decodedHead = uint32_t(section.decodedHead);
}

void clearArea(PlanArea *area) {
    area->payload = nullptr;
    area->size = 0;
}

const PackageSection &voiceSection(const PackageDatabase *database, const UpdatePlan *plan) {
    const bool variant1 = plan->voiceVariant != 0;
    if (plan->altVoice != 0) {
        return variant1 ? database->voiceAlt1 : database->voiceAlt0;
    }
    if (plan->provinceFlag != 0) {
        return variant1 ? database->voiceProv1 : database->voiceProv0;
    }
    return variant1 ? database->voiceStd1 : database->voiceStd0;
}

void takeGps(const PackageDatabase *database, UpdatePlan *plan) {
    if (plan->provinceFlag != 0) {
        plan->gps.payload = database->province.merged;
        plan->gps.size = database->province.mergedSize;
        plan->gps.decodedHead = 0;
    } else {
        takeSection(&plan->gps, plan->altGps != 0 ? database->gpsAlt : database->gpsMain);
    }
}

void takeVoice(const PackageDatabase *database, UpdatePlan *plan) {
    takeSection(&plan->voice, voiceSection(database, plan));
}

void takeRadarMute(const PackageDatabase *database, UpdatePlan *plan) {
    takeSection(&plan->radarMute, database->radarMute);
}

void takeUpdateTool(const PackageDatabase *database, UpdatePlan *plan) {
    takeSection(&plan->updateTool, database->updateTool);
}

void takeOled(const PackageDatabase *database, UpdatePlan *plan) {
    takeSection(&plan->oled, database->oled);
}

// A data area an update may write: the plan's request flag, the plan's area, how the area is taken from
// the package, and the check's result when the package has none for it (KV_CHECK_OK: the area may be empty).
struct DataSection {
    uint32_t UpdatePlan::*flag;
    PlanArea UpdatePlan::*area;
    void (*take)(const PackageDatabase *database, UpdatePlan *plan);
    int32_t missing;
};

// The data areas in the order the check takes them (and stops at the first one missing).
constexpr DataSection kDataSections[] = {
    {&UpdatePlan::voiceFlag, &UpdatePlan::voice, &takeVoice, KV_CHECK_NO_VOICE},
    {&UpdatePlan::radarMuteFlag, &UpdatePlan::radarMute, &takeRadarMute, KV_CHECK_OK},
    {&UpdatePlan::gpsFlag, &UpdatePlan::gps, &takeGps, KV_CHECK_NO_GPS},
    {&UpdatePlan::updateToolFlag, &UpdatePlan::updateTool, &takeUpdateTool, KV_CHECK_OK},
    {&UpdatePlan::oledFlag, &UpdatePlan::oled, &takeOled, KV_CHECK_NO_OLED},
};

// Places an area of size bytes (raised to 4 KiB) at *next and moves *next past it.
void placeArea(MainSettingBlock *image, MainSettingWord addressField, MainSettingWord sizeField, uint64_t size,
               uint64_t *next) {
    const uint64_t raised = Flash_wholeSectors(size);
    MainSettingBlock_setWord(image, addressField, uint32_t(*next));
    MainSettingBlock_setWord(image, sizeField, uint32_t(raised));
    *next += raised;
}

// Erases a data area named by the image when it has a size; an area that does not start on a sector is
// left alone.
void resetArea(UnitDevice *device, const char *format, uint32_t address, uint32_t size) {
    if (size == 0) {
        return;
    }
    Log_print(kKvMachineLogSource, __LINE__, kFunction, format, address, size);
    if (address % kFlashSector == 0) {
        // Clearing an old area is best effort: the unit refuses a size of no whole sector, and the update's
        // result rests on the areas written after it.
        (void)KV_Hid_erase(device->transport, address, size);
    }
}

}  // namespace

int32_t KV_Machine_layOut(const UnitDevice *device, UpdatePlan *plan, const PackageDatabase *database,
                          UpdateLayout *layout) {
    if (device == nullptr || plan == nullptr || database == nullptr || layout == nullptr) {
        return KV_CHECK_NO_PROGRAM;
    }
    *layout = UpdateLayout{};
    ExtendedBlock &extended = layout->extended;
    bool &extendedMarked = layout->extendedMarked;
    MainSettingBlock &image = layout->image;
    image = device->mainSetting;
    uint32_t serverSize = MainSettingBlock_word(&image, MAIN_SETTING_SERVER_SIZE);
    uint32_t trackSize = MainSettingBlock_word(&image, MAIN_SETTING_TRACK_SIZE);
    MainSettingBlock_setWord(&image, MAIN_SETTING_MARKER, kRecordMarker);
    MainSettingBlock_setWord(&image, MAIN_SETTING_FLASH_SIZE, device->flashSize);

    if (plan->bootFlag != 0) {
        plan->bootPayload = database->boot.payload;
        plan->bootSize = database->boot.size;
        plan->bootScrambled = uint32_t(database->boot.scrambled);
    } else {
        plan->bootPayload = nullptr;
        plan->bootSize = 0;
    }
    if (plan->bootSize == 0) {
        return KV_CHECK_NO_BOOT;
    }

    bool programChanged = false;
    bool dataChanged = false;
    bool &fixedLayout = layout->fixedLayout;
    if (plan->programFlag != 0) {
        const uint32_t key = plan->boardIdOverride != 0 ? plan->boardIdOverride
                                                        : MainSettingBlock_word(&image, MAIN_SETTING_BOARD_NAME);
        const ProgramEntry *entry = PackageDatabase_findProgram(database, key);
        if (entry == nullptr) {
            plan->programFlag = 0;
            plan->bootFlag = 0;
            plan->settingsResetFlag = 0;
        } else {
            fixedLayout = entry->fixedLayout != 0 || isFixedLayoutBoard(entry->boardId);
            plan->voiceVariant = uint32_t(entry->voiceVariant);
            plan->layout502 = uint32_t(entry->layout502);
            plan->altVoice = uint32_t(entry->altVoice);
            plan->altGps = uint32_t(entry->altGps);
            serverSize = entry->serverDataSize;
            if (entry->trackSize != trackSize) {
                trackSize = entry->trackSize;
                dataChanged = true;
            }
            if (entry->extendedBlock != 0) {
                Bytes_writeU32(extended.bytes, sizeof extended.bytes, kExtendedMarkerOffset, kRecordMarker);
                extendedMarked = true;
            }
            MainSettingBlock_setWord(&image, MAIN_SETTING_VERSION, 0);
            MainSettingBlock_setWord(&image, MAIN_SETTING_BOARD_NAME, entry->boardId);
            MainSettingBlock_setWord(&image, MAIN_SETTING_PROGRAM_VERSION, entry->programVersion);
            MainSettingBlock_setByte(&image, MAIN_SETTING_BYTE_12, 0);
            MainSettingBlock_setWord(&image, MAIN_SETTING_SETTINGS_LEVEL, 0);
            MainSettingBlock_setByte(&image, MAIN_SETTING_BYTE_17, 0);
            if (database->updateTool.size != 0) {
                MainSettingBlock_setByte(&image, MAIN_SETTING_UPDATE_TOOL_PRESENT, 1);
            }
            MainSettingBlock_setByte(&image, MAIN_SETTING_VOICE_VARIANT, uint8_t(entry->voiceVariant));
            MainSettingBlock_setByte(&image, MAIN_SETTING_BYTE_20, 0);
            MainSettingBlock_setByte(&image, MAIN_SETTING_ALT_GPS, entry->altGps != 0 ? 1 : 0);
            MainSettingBlock_setByte(&image, MAIN_SETTING_ALT_VOICE_FAMILY, entry->altVoice != 0 ? 1 : 0);
            plan->programPayload = entry->payload;
            plan->programSize = entry->payloadSize;
            plan->programScrambled = uint32_t(entry->scrambled);
            plan->oledFlag = uint32_t(entry->oled);
            programChanged = true;
        }
    } else {
        plan->programPayload = nullptr;
        plan->programSize = 0;
        plan->settingsResetFlag = 0;
    }
    if (plan->programSize == 0) {
        return KV_CHECK_NO_PROGRAM;
    }
    // The program writer would refuse a larger image only after the data areas had been written.
    if (plan->programSize > KV_Machine_programAreaSize(plan->layout502, fixedLayout)) {
        return KV_CHECK_PROGRAM_TOO_LARGE;
    }

    for (const DataSection &section : kDataSections) {
        PlanArea *area = &(plan->*section.area);
        if (plan->*section.flag == 0) {
            clearArea(area);
            continue;
        }
        section.take(database, plan);
        if (area->size == 0 && section.missing != KV_CHECK_OK) {
            return section.missing;
        }
        dataChanged = true;
    }

    Log_print(kKvMachineLogSource, __LINE__, kFunction, "502=%d, bProgramChanged=%d, bDataChanged=%d",
              plan->layout502 != 0 ? 1 : 0, programChanged ? 1 : 0, dataChanged ? 1 : 0);

    if (fixedLayout) {
        // The fixed layout has no main-setting block, no update-tool and no oled area. Each of its areas
        // ends where the next begins, the gps area at the end of the flash: an area larger than its
        // place would overwrite its neighbour or run off the flash, so nothing is touched then.
        const FixedPlace places[] = {
            {&plan->radarMute, kFixedRadarMuteAddress, kFixedVoiceAddress},
            {&plan->voice, kFixedVoiceAddress, kFixedGpsAddress},
            {&plan->gps, kFixedGpsAddress, device->flashSize},
        };
        for (const FixedPlace &place : places) {
            const uint64_t end = place.address + Flash_wholeUnits(place.area->size);
            if (place.area->size != 0 && end > std::min(place.end, device->flashSize)) {
                plan->neededFlashEnd = uint32_t(std::min<uint64_t>(end, UINT32_MAX));
                return KV_CHECK_TOO_LARGE;
            }
        }
        plan->voice.address = kFixedVoiceAddress;
        plan->radarMute.address = kFixedRadarMuteAddress;
        plan->gps.address = kFixedGpsAddress;
        plan->updateTool.address = 0;
        plan->updateTool.size = 0;
        plan->oled.size = 0;
        return KV_CHECK_OK;
    }

    if (dataChanged) {
        uint64_t next = plan->layout502 != 0 ? kDataBase502 : kDataBaseClassic;
        placeArea(&image, MAIN_SETTING_DATA_BASE, MAIN_SETTING_LEADING_SIZE, plan->leadingAreaSize, &next);
        placeArea(&image, MAIN_SETTING_SERVER_ADDRESS, MAIN_SETTING_SERVER_SIZE, serverSize, &next);
        placeArea(&image, MAIN_SETTING_VOICE_ADDRESS, MAIN_SETTING_VOICE_SIZE, plan->voice.size, &next);
        placeArea(&image, MAIN_SETTING_RADAR_MUTE_ADDRESS, MAIN_SETTING_RADAR_MUTE_SIZE, plan->radarMute.size, &next);
        placeArea(&image, MAIN_SETTING_GPS_ADDRESS, MAIN_SETTING_GPS_SIZE, plan->gps.size, &next);
        placeArea(&image, MAIN_SETTING_UPDATE_TOOL_ADDRESS, MAIN_SETTING_UPDATE_TOOL_SIZE, plan->updateTool.size,
                  &next);
        const uint64_t oledAddress = next;
        placeArea(&image, MAIN_SETTING_OLED_ADDRESS, MAIN_SETTING_OLED_SIZE, plan->oled.size, &next);
        // The track area begins at the oled address; the unit decides how the two share it.
        MainSettingBlock_setWord(&image, MAIN_SETTING_TRACK_ADDRESS, uint32_t(oledAddress));
        MainSettingBlock_setWord(&image, MAIN_SETTING_TRACK_SIZE, trackSize);
        if (MainSettingBlock_word(&image, MAIN_SETTING_UPDATE_TOOL_SIZE) != 0) {
            MainSettingBlock_setByte(&image, MAIN_SETTING_UPDATE_TOOL_PRESENT, 1);
        }
        const uint64_t usedEnd = oledAddress + trackSize;
        MainSettingBlock_setWord(&image, MAIN_SETTING_USED_END, uint32_t(usedEnd));
        // The oled data is written in full even where it reaches past the track area, so it has to fit too.
        const uint64_t neededEnd = std::max(usedEnd, next);
        if (neededEnd > device->flashSize) {
            plan->neededFlashEnd = neededEnd > UINT32_MAX ? UINT32_MAX : uint32_t(neededEnd);
            return KV_CHECK_TOO_LARGE;
        }
    }
    plan->voice.address = MainSettingBlock_word(&image, MAIN_SETTING_VOICE_ADDRESS);
    plan->radarMute.address = MainSettingBlock_word(&image, MAIN_SETTING_RADAR_MUTE_ADDRESS);
    plan->gps.address = MainSettingBlock_word(&image, MAIN_SETTING_GPS_ADDRESS);
    plan->oled.address = MainSettingBlock_word(&image, MAIN_SETTING_OLED_ADDRESS);
    plan->updateTool.address = MainSettingBlock_word(&image, MAIN_SETTING_UPDATE_TOOL_ADDRESS);
    return KV_CHECK_OK;
}

int32_t KV_Machine_checkParamAndMainSetting(UnitDevice *device, UpdatePlan *plan, const PackageDatabase *database) {
    UpdateLayout layout;
    const int32_t result = KV_Machine_layOut(device, plan, database, &layout);
    if (result != KV_CHECK_OK) {
        return result;
    }
    if (layout.fixedLayout) {
        // The fixed layout has no main-setting block: both copies go, best effort as the area resets.
        (void)KV_Hid_erase(device->transport, kMainSettingAddressClassic, kFlashSector);
        (void)KV_Hid_erase(device->transport, kMainSettingAddress502, kFlashSector);
        return KV_CHECK_OK;
    }
    const MainSettingBlock &image = layout.image;
    if (plan->layout502 != 0) {
        // A classic-layout copy of the main setting would otherwise still be found by older readers.
        uint8_t erased[kFlashUnit];
        std::memset(erased, kFlashFiller, sizeof erased);
        // Best effort as the area resets: the new block is written and checked next.
        (void)KV_Machine_writeArea(device, kMainSettingAddressClassic, erased, sizeof erased, 0, kWriteModeData);
    }
    Log_print(kKvMachineLogSource, __LINE__, kFunction, "write main setting[0x%X]",
              plan->layout502 != 0 ? kMainSettingAddress502 : kMainSettingAddressClassic);
    if (!KV_Machine_writeMainSetting(&image, plan->layout502, device,
                                     layout.extendedMarked ? &layout.extended : nullptr)) {
        return KV_CHECK_MAIN_SETTING_FAILED;
    }
    resetArea(device, "reset server data[0x%X][0x%X]", MainSettingBlock_word(&image, MAIN_SETTING_SERVER_ADDRESS),
              MainSettingBlock_word(&image, MAIN_SETTING_SERVER_SIZE));
    resetArea(device, "reset track data[0x%X][0x%X]", MainSettingBlock_word(&image, MAIN_SETTING_TRACK_ADDRESS),
              MainSettingBlock_word(&image, MAIN_SETTING_TRACK_SIZE));
    return KV_CHECK_OK;
}
