#include "app/ConfigureUnit.h"

#include "app/ConfigDialog.h"
#include "app/ui/WindowText.h"
#include "common_k27/KV_Machine.h"
#include "settings/ConfigureSteps.h"

#include <cstring>

namespace {

// The records of the unit that the dialog was filled from.
struct UnitRecordsRead {
    MainSettingBlock mainSetting;
    SettingsRecord settingsRecord;
    ExtendedBlock extendedBlock;
};

// True when the device is connected to the unit whose records were read: the same main-setting block and
// the same settings.
bool isTheUnitRead(const UnitDevice *device, const UnitRecordsRead &read) {
    return UnitDevice_isConnected(device) &&
           memcmp(device->mainSetting.bytes, read.mainSetting.bytes, sizeof read.mainSetting.bytes) == 0 &&
           memcmp(device->settingsRecord.bytes, read.settingsRecord.bytes, sizeof read.settingsRecord.bytes) == 0 &&
           memcmp(device->extendedBlock.bytes, read.extendedBlock.bytes, sizeof read.extendedBlock.bytes) == 0;
}

}  // namespace

void ConfigureUnit(QWidget *owner, Prompt *prompt, UnitDevice *device, JobRecorder *recorder, const JobUnit &unit) {
    const int32_t check = ConfigureSteps_check(device);
    if (check == CONFIGURE_ASK_RADAR_TYPE) {
        if (prompt->MessageBox(WindowText_engine(ConfigureSteps_checkText(check)).toStdString(),
                               WindowText_engine(PROMPT_DEFAULT_CAPTION).toStdString(), PROMPT_ICON_QUESTION,
                               PROMPT_BUTTONS_YES_NO) != PROMPT_ANSWER_YES) {
            return;
        }
    } else if (check != CONFIGURE_READY) {
        prompt->MessageBox(WindowText_engine(ConfigureSteps_checkText(check)).toStdString(), "", PROMPT_ICON_ERROR,
                           PROMPT_BUTTONS_OK);
        return;
    }

    // The dialog edits copies; the unit's own records change only when they are written and read back.
    const UnitRecordsRead read{device->mainSetting, device->settingsRecord, device->extendedBlock};
    ExtendedBlock extended = device->extendedBlock;
    SettingsRecord record = device->settingsRecord;
    char clientName[kClientRecordSize + 1];
    KV_Machine_clientName(device, clientName, sizeof clientName);
    CConfigDialog dialog(owner, prompt);
    if (RunConfigDialog(QT_TRANSLATE_NOOP("CConfigDialog", "Setting"), device->bootVersion, device->settingsVersion,
                        clientName, &extended, &dialog, &device->mainSetting, &record) != kConfigDialogOk) {
        return;
    }

    // The unit may have been unplugged while the dialog was open, and another one plugged in (the window
    // connects its device to whatever unit arrives): the settings go only into the unit they were read from.
    if (!isTheUnitRead(device, read)) {
        prompt->MessageBox(WindowText_engine(ConfigureSteps_checkText(CONFIGURE_NO_UNIT)).toStdString(), "",
                           PROMPT_ICON_ERROR, PROMPT_BUTTONS_OK);
        return;
    }
    JobRecordRun run;
    if (recorder != nullptr) {
        JobRecord_begin(recorder, kJobConfigure, unit, device, nullptr, nullptr, &run);
    }
    const int32_t result = ConfigureSteps_write(device, &record, &extended);
    if (recorder != nullptr) {
        JobRecord_end(recorder, &run, device, result == CONFIGURE_WRITTEN ? kHistorySucceeded : kHistoryFailed, result,
                      ConfigureSteps_resultText(result), nullptr);
    }
    if (result == CONFIGURE_UNPLUGGED) {
        return;
    }
    prompt->MessageBox(WindowText_engine(ConfigureSteps_resultText(result)).toStdString(),
                       WindowText_engine(PROMPT_DEFAULT_CAPTION).toStdString(),
                       result == CONFIGURE_WRITTEN ? PROMPT_ICON_INFORMATION : PROMPT_ICON_ERROR, PROMPT_BUTTONS_OK);
}
