// torvane-cli settings and configure: the unit's settings by name, and changing them with the refusals,
// value rules and network checks of the settings dialog (SettingsEdit, ConfigureSteps).
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliFacts.h"
#include "tools/cli/CliPassword.h"
#include "tools/cli/CliUnit.h"
#include "tools/cli/ConfigureKeys.h"

#include "TorvaneConfig.h"
#include "common_k27/ShownText.h"
#include "settings/ConfigureSteps.h"
#include "settings/SettingsEdit.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Prints the settings as text or JSON.
void print(const SettingsEdit &edit, bool json) {
    const nlohmann::ordered_json facts = CliFacts_settings(edit);
    fputs((json ? CliFacts_json(facts) : CliFacts_settingsText(facts)).c_str(), stdout);
    fflush(stdout);
}

// Refuses with a message on standard error; returns false so callers can return it.
bool refuse(const std::string &text) {
    fprintf(stderr, "%s\n", text.c_str());
    return false;
}

// Opens the unit and runs the checks every settings command makes; false (exit 1) after a refusal.
bool openChecked(const CliContext &context, CliUnit *unit, bool readOnly, bool acceptDefaultRadar) {
    if (!CliUnit_open(context, unit)) {
        return false;
    }
    const int32_t check = ConfigureSteps_check(unit->accepted ? unit->device : nullptr);
    if (check == CONFIGURE_READY || (check == CONFIGURE_TOOL_TOO_OLD && readOnly) ||
        (check == CONFIGURE_ASK_RADAR_TYPE && (readOnly || acceptDefaultRadar))) {
        return true;
    }
    if (check == CONFIGURE_ASK_RADAR_TYPE) {
        fprintf(stderr, "torvane-cli: give --default-radar to answer Yes\n");
    }
    return refuse(ConfigureSteps_checkText(check));
}

int runSettings(const CliContext &context, bool json) {
    CliUnit unit;
    bool ok = openChecked(context, &unit, true, false);
    if (ok) {
        SettingsEdit edit;
        // Cannot fail: openChecked accepts only a unit whose settings record has a known form.
        (void)SettingsEdit_open(&edit, &unit.device->settingsRecord, &unit.device->extendedBlock,
                                unit.device->settingsVersion, TorvaneConfig::kBuildBrand);
        print(edit, json);
    }
    CliUnit_close(&unit);
    return ok ? 0 : 1;
}

int runConfigure(const CliContext &context, std::vector<std::string> arguments, bool json, bool acceptDefaultRadar,
                 const std::string &passwordFile) {
    // A command line no unit could take is refused before the unit is opened.
    if (arguments.empty() && passwordFile.empty()) {
        return CliUsage_error("configure: give at least one KEY=VALUE (see configure --help)");
    }
    for (const std::string &argument : arguments) {
        const std::string problem = ConfigureKeys_usageProblem(argument);
        if (!problem.empty()) {
            return CliUsage_error(problem);
        }
    }
    if (!passwordFile.empty()) {
        std::string password;
        std::string error;
        if (!CliPassword_read(passwordFile, &password, &error)) {
            return CliUsage_error(error);
        }
        if (ShownText_hasControl(password)) {
            return CliUsage_error("password: control characters are not allowed");
        }
        // Taken as the password key, after the checks of the typed keys.
        arguments.push_back("password=" + password);
    }
    CliUnit unit;
    bool ok = openChecked(context, &unit, false, acceptDefaultRadar);
    if (ok) {
        UnitDevice *device = unit.device;
        SettingsRecord record = device->settingsRecord;
        ExtendedBlock extended = device->extendedBlock;
        SettingsEdit edit;
        // Cannot fail: openChecked accepts only a unit whose settings record has a known form.
        (void)SettingsEdit_open(&edit, &record, &extended, device->settingsVersion, TorvaneConfig::kBuildBrand);
        bool networkGiven = false;
        std::string refusal;
        ok = ConfigureKeys_apply(arguments, &edit, &networkGiven, &refusal) || refuse(refusal);
        if (ok) {
            const int stored = SettingsEdit_store(&edit, &record, &extended, networkGiven);
            if (stored != NETWORK_STORED) {
                const std::string problem = ConfigureKeys_networkProblem(edit, stored);
                if (!problem.empty()) {
                    refuse(problem);
                }
                const char *message = SettingsEdit_networkMessage(stored);
                ok = refuse(message != nullptr ? message : "torvane-cli: the network settings cannot be stored");
            }
        }
        if (ok) {
            // Only a write touches the unit: refusals before it are no job of the history's.
            CliUnit_recordBegin(&unit, kJobConfigure, nullptr, nullptr);
            const int32_t result = ConfigureSteps_write(device, &record, &extended);
            CliUnit_recordEnd(&unit, result == CONFIGURE_WRITTEN ? kHistorySucceeded : kHistoryFailed, result,
                              result == CONFIGURE_UNPLUGGED ? kCliNoHardware : ConfigureSteps_resultText(result),
                              nullptr);
            if (result == CONFIGURE_WRITTEN) {
                SettingsEdit written;
                // Cannot fail: the read-back counts as written only with a settings record of a known form.
                (void)SettingsEdit_open(&written, &device->settingsRecord, &device->extendedBlock,
                                        device->settingsVersion, TorvaneConfig::kBuildBrand);
                print(written, json);
                // With --json standard output carries only the JSON document.
                fprintf(json ? stderr : stdout, "%s\n", ConfigureSteps_resultText(result).c_str());
            } else {
                ok = refuse(result == CONFIGURE_UNPLUGGED ? kCliNoHardware : ConfigureSteps_resultText(result));
            }
        }
    }
    CliUnit_close(&unit);
    return ok ? 0 : 1;
}

}  // namespace

void CliSettings_register(CLI::App &app, CliContext &context) {
    auto json = std::make_shared<bool>(false);
    CLI::App *command = app.add_subcommand("settings", "Show the connected unit's settings by name");
    command->add_flag("--json", *json, "Print the settings as JSON (null: the unit does not have the setting)");
    command->callback([json, &context] { context.exitCode = runSettings(context, *json); });
}

void CliConfigure_register(CLI::App &app, CliContext &context) {
    struct Options {
        std::vector<std::string> assignments;
        bool json = false;
        bool defaultRadar = false;
        std::string passwordFile;
    };
    auto options = std::make_shared<Options>();
    CLI::App *command = app.add_subcommand(
        "configure", "Change the connected unit's settings, write them, read them back and print them");
    command->add_option("KEY=VALUE", options->assignments, "Settings to change (see the keys below)");
    command->add_flag("--json", options->json, "Print the settings read back as JSON");
    command->add_flag("--default-radar", options->defaultRadar,
                      "Answer Yes when the unit's radar type is not identified (the default configuration is used)");
    command
        ->add_option("--password-file", options->passwordFile,
                     "File whose first line is the network password (operator 'Others' only)")
        ->check(CLI::ExistingFile);
    command->footer(std::string(kConfigureKeysHelp) + "\n" + ConfigureKeys_carriersHelp());
    command->callback([options, &context] {
        context.exitCode = runConfigure(context, options->assignments, options->json, options->defaultRadar,
                                        options->passwordFile);
    });
}
