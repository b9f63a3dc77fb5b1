// The configure command's steps that need no window: whether the connected unit may be configured by this
// tool, and writing the edited settings back (settings record, main-setting area with the extended block),
// the fresh read of the device information and the finish command. The Setting button (ConfigureUnit)
// and torvane-cli's configure command both run these, so the refusals and the write order exist once.
#pragma once

#include "common_k27/UnitDevice.h"

#include <cstdint>
#include <string>

// Highest settings level (main-setting block offset 13) of the units this tool can configure.
inline constexpr uint32_t kConfigureHighestSettingsLevel = 420;

// What ConfigureSteps_check found, in the order the checks run.
enum ConfigureCheck : int32_t {
    CONFIGURE_READY = 0,
    CONFIGURE_NO_UNIT = 1,          // no unit connected
    CONFIGURE_NOT_INITIALISED = 2,  // settingsVersion is 0 or less
    CONFIGURE_TOOL_TOO_OLD = 3,     // the settings level is above 420
    CONFIGURE_ASK_RADAR_TYPE = 4,   // forms 3..5 with a negative radar type: ask before going on
};

// The first refusal for device (may be null), or CONFIGURE_ASK_RADAR_TYPE when the user must agree to the
// default radar configuration, or CONFIGURE_READY. Reads only what the device holds; sends nothing.
[[nodiscard]] int32_t ConfigureSteps_check(const UnitDevice *device);

// The message of a check result (UTF-8): "   No hardware connected!", "Please start the machine to
// initialization parameter!!!!!", "Please upgrade the current update tool!", or the radar type question;
// null for CONFIGURE_READY.
const char *ConfigureSteps_checkText(int32_t check);

// Results of ConfigureSteps_write: 0, or the first step that failed.
enum ConfigureWriteResult : int32_t {
    CONFIGURE_WRITTEN = 0,
    CONFIGURE_UNPLUGGED = -1,            // the unit was no longer connected: nothing written, nothing to say
    CONFIGURE_RECORD_FAILED = -2,        // the settings record was not written
    CONFIGURE_MAIN_SETTING_FAILED = -3,  // the main-setting area (with the extended block) was not written
    CONFIGURE_REREAD_FAILED = -4,        // the device information, with a settings record, could not be read again
};

// Writes record with KV_Machine_writeSettingsRecord, then the main-setting area with the device's own
// main-setting block and extended (may be null: 0xFF in its half) with KV_Machine_writeMainSetting, stopping
// at the first refused write; reads the device information again; sends the finish command when the unit
// is still connected. Nothing is written when the unit is not connected. Each report waits at most 1000 ms.
[[nodiscard]] int32_t ConfigureSteps_write(UnitDevice *device, const SettingsRecord *record,
                                           const ExtendedBlock *extended);

// The final message of a write (UTF-8): "Configuration success!" for CONFIGURE_WRITTEN, otherwise
// "Configuration failed!" and, on its own line, the step that failed; "" for CONFIGURE_UNPLUGGED.
std::string ConfigureSteps_resultText(int32_t result);
