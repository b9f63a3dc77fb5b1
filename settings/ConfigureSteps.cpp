#include "settings/ConfigureSteps.h"

#include "common_k27/KV_Machine.h"

int32_t ConfigureSteps_check(const UnitDevice *device) {
    if (!UnitDevice_isConnected(device)) {
        return CONFIGURE_NO_UNIT;
    }
    if (device->settingsVersion <= 0) {
        return CONFIGURE_NOT_INITIALISED;
    }
    if (MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_SETTINGS_LEVEL) > kConfigureHighestSettingsLevel) {
        return CONFIGURE_TOOL_TOO_OLD;
    }
    int32_t radarType = 0;
    if (device->settingsVersion >= 3 &&
        SettingsRecord_radarType(&device->settingsRecord, device->settingsVersion, &radarType) && radarType < 0) {
        return CONFIGURE_ASK_RADAR_TYPE;
    }
    return CONFIGURE_READY;
}

const char *ConfigureSteps_checkText(int32_t check) {
    switch (check) {
    case CONFIGURE_NO_UNIT:
        return "   No hardware connected!";
    case CONFIGURE_NOT_INITIALISED:
        return "Please start the machine to initialization parameter!!!!!";
    case CONFIGURE_TOOL_TOO_OLD:
        return "Please upgrade the current update tool!";
    case CONFIGURE_ASK_RADAR_TYPE:
        return "Can not identify the radar type,will use the default configuration, are you sure continue?";
    default:
        return nullptr;
    }
}

int32_t ConfigureSteps_write(UnitDevice *device, const SettingsRecord *record, const ExtendedBlock *extended) {
    if (!UnitDevice_isConnected(device)) {
        return CONFIGURE_UNPLUGGED;
    }
    int32_t result = CONFIGURE_WRITTEN;
    if (!KV_Machine_writeSettingsRecord(record, device)) {
        result = CONFIGURE_RECORD_FAILED;
    } else if (!KV_Machine_writeMainSetting(nullptr, device->layout502, device, extended)) {
        result = CONFIGURE_MAIN_SETTING_FAILED;
    }
    // Read again even after a refused write, so the device holds what the unit now keeps rather than the
    // copy that was meant to be written.
    // A read-back without a settings record (a unit gone right after the last acknowledged write) has nothing
    // to show: it failed as much as a refused one.
    const bool reread = KV_Machine_getDeveiceInfo(device) && device->settingsVersion > 0;
    if (result == CONFIGURE_WRITTEN && !reread) {
        result = CONFIGURE_REREAD_FAILED;
    }
    if (UnitDevice_isConnected(device)) {
        KV_Hid_finish(device->transport);
    }
    return result;
}

std::string ConfigureSteps_resultText(int32_t result) {
    switch (result) {
    case CONFIGURE_WRITTEN:
        return "Configuration success!";
    case CONFIGURE_UNPLUGGED:
        return "";
    case CONFIGURE_RECORD_FAILED:
        return "Configuration failed!\nThe settings record was not written to the unit.";
    case CONFIGURE_MAIN_SETTING_FAILED:
        return "Configuration failed!\nThe main setting block was not written to the unit.";
    default:
        return "Configuration failed!\nThe unit's information could not be read again.";
    }
}
