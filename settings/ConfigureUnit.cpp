/*
 * Runs the Setting button's configure flow, gated by ConfigureSteps_check. A radar-type doubt
 * needs the user's Yes, and any other refusal is shown and ends the flow. The settings dialog then
 * edits copies of the extended block and settings record. Only an OK leads to
 * ConfigureSteps_write, whose result is reported unless the unit was unplugged.
 */
#include "settings/ConfigureUnit.h"

#include "common_k27/KV_Machine.h"
#include "settings/ConfigDialog.h"
#include "settings/ConfigureSteps.h"

namespace {

constexpr char kCaption[] = "Update Tool";

}  // namespace

void ConfigureUnit(QWidget *owner, Prompt *prompt, UnitDevice *device) {
    const int32_t check = ConfigureSteps_check(device);
    if (check == CONFIGURE_ASK_RADAR_TYPE) {
        if (prompt->MessageBox(ConfigureSteps_checkText(check), kCaption, PROMPT_ICON_QUESTION,
                               PROMPT_BUTTONS_YES_NO) != PROMPT_ANSWER_YES) {
            return;
        }
    } else if (check != CONFIGURE_READY) {
        prompt->MessageBox(ConfigureSteps_checkText(check), "", PROMPT_ICON_ERROR, PROMPT_BUTTONS_OK);
        return;
    }

    // The dialog edits copies; the unit's own records change only when they are written and read back.
    ExtendedBlock extended = device->extendedBlock;
    SettingsRecord record = device->settingsRecord;
    char clientName[kClientRecordSize + 1];
    KV_Machine_clientName(device, clientName, sizeof clientName);
    CConfigDialog dialog(owner, prompt);
    if (RunConfigDialog("Setting", device->bootVersion, device->settingsVersion, clientName, &extended, &dialog,
                        &device->mainSetting, &record) != kConfigDialogOk) {
        return;
    }

    const int32_t result = ConfigureSteps_write(device, &record, &extended);
    // An unplugged unit had nothing written and its result text is empty, so no message box is
    // shown.
    if (result == CONFIGURE_UNPLUGGED) {
        return;
    }
    prompt->MessageBox(ConfigureSteps_resultText(result), kCaption,
                       result == CONFIGURE_WRITTEN ? PROMPT_ICON_INFORMATION : PROMPT_ICON_ERROR, PROMPT_BUTTONS_OK);
}
