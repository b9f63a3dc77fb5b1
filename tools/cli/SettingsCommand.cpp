// torvane-cli settings and configure: the unit's settings by name, and changing them with the refusals,
// value rules and network checks of the settings dialog (SettingsEdit, ConfigureSteps).
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliPassword.h"
#include "tools/cli/CliUnit.h"

#include "TorvaneConfig.h"
#include "base/GbkText.h"
#include "common_k27/ShownText.h"
#include "settings/CarrierTable.h"
#include "settings/ConfigureSteps.h"
#include "settings/SettingsEdit.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

constexpr char kKeyHelp[] = R"(Keys (a key for a setting the unit does not have is refused):
  band.N=on|off           enable of band N, numbered as 'settings' lists them from 0
  zone=Z                  time zone in hours, -12..13
  daytime=H               daytime screen start hour, 0..23 (the unit's label says 3~10)
  nighttime=H             nighttime screen start hour, 0..23 (the unit's label says 15~23)
  twelve-hour=on|off      12-hour clock
  frequency-display=on|off  radar frequency display
  miles=on|off            speeds in miles per hour
  carrier=NAME|N          mobile operator by its name or number 0..22 in the list; it sets APN, user and
                          password to the operator's, and 'Others' empties them for apn=, user=, password=
  apn=TEXT user=TEXT      only with the operator 'Others'; the password too, given with
                          --password-file (never on the command line, where the process list shows it)
  server=TEXT             server name or address
  port=DIGITS             server port, at most 6 digits
Values on|off also take 1|0, yes|no, true|false. Nothing is written when any key is refused.
Network texts are typed in UTF-8 and stored in the unit as GBK bytes (the unit's own character set): a text
with a character GBK cannot express, or longer in GBK bytes than its field holds (APN, user and password 27
bytes in settings form 3 and 49 in the other forms, server 19, port 6), is refused with the field's message;
nothing is cut. A Chinese character takes 2 bytes.
Without network keys the unit's network settings are left as they are. With them, the network settings start
as the settings dialog shows them: the operator whose APN equals the stored one. When the stored APN, user or
password are not that operator's, give carrier= so that nothing stored is replaced unasked.)";

// A text of the unit as shown: UTF-8 with its control characters escaped.
std::string shownText(const std::string &gbk) {
    return ShownText_fromGbk(gbk.c_str());
}

ordered_json optionalInt(bool shown, int32_t value) {
    return shown ? ordered_json(value) : ordered_json(nullptr);
}
ordered_json optionalBool(bool shown, bool value) {
    return shown ? ordered_json(value) : ordered_json(nullptr);
}

// The row whose APN equals the stored one, or -1 when none does.
int32_t storedCarrier(const SettingsEdit &edit) {
    return CarrierTable_rowMatchingApn(edit.stored[NETWORK_APN].c_str());
}

// The unit's settings as stored, by name; the password is never printed.
ordered_json describe(const SettingsEdit &edit) {
    ordered_json out;
    out["form"] = edit.form;
    ordered_json bands = ordered_json::array();
    for (int32_t i = 0; i < edit.bands.count; ++i) {
        bands.push_back(
            {{"index", i}, {"label", ShownText_fromGbk(edit.bands.bands[i].label)}, {"enabled", edit.bandEnabled[i]}});
    }
    out["bands"] = bands;
    out["timeZone"] = optionalInt(edit.zoneShown, edit.zone);
    out["daytimeHour"] = optionalInt(edit.dayShown, edit.dayHour);
    out["nighttimeHour"] = optionalInt(edit.nightShown, edit.nightHour);
    out["twelveHour"] = optionalBool(edit.twelveHourShown, edit.twelveHour);
    out["frequencyDisplay"] = optionalBool(edit.frequencyShown, edit.frequency);
    out["miles"] = optionalBool(edit.milesShown, edit.miles);
    if (edit.networkShown) {
        const int32_t row = storedCarrier(edit);
        out["network"] = {{"carrier", row >= 0 ? ordered_json(GbkText_shown(CarrierTable[row].name)) : nullptr},
                          {"apn", shownText(edit.stored[NETWORK_APN])},
                          {"user", shownText(edit.stored[NETWORK_USER])},
                          {"server", shownText(edit.stored[NETWORK_SERVER])},
                          {"port", shownText(edit.stored[NETWORK_PORT])}};
    } else {
        out["network"] = nullptr;
    }
    return out;
}

std::string textOr(const ordered_json &value, const char *none) {
    if (value.is_null()) {
        return none;
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "on" : "off";
    }
    return value.is_string() ? value.get<std::string>() : value.dump();
}

void printText(const ordered_json &facts) {
    printf("Settings form      %d\n", facts["form"].get<int>());
    for (const ordered_json &band : facts["bands"]) {
        printf("Band %-13d %-28s %s\n", band["index"].get<int>(), band["label"].get<std::string>().c_str(),
               band["enabled"].get<bool>() ? "on" : "off");
    }
    printf("Time zone          %s\n", textOr(facts["timeZone"], "none").c_str());
    printf("Daytime start      %s\n", textOr(facts["daytimeHour"], "none").c_str());
    printf("Nighttime start    %s\n", textOr(facts["nighttimeHour"], "none").c_str());
    printf("12-hour clock      %s\n", textOr(facts["twelveHour"], "not offered").c_str());
    printf("Frequency display  %s\n", textOr(facts["frequencyDisplay"], "not offered").c_str());
    printf("Miles per hour     %s\n", textOr(facts["miles"], "not offered").c_str());
    const ordered_json &network = facts["network"];
    if (network.is_null()) {
        printf("Network            none\n");
        return;
    }
    printf("Carrier            %s\n", textOr(network["carrier"], "(none of the list)").c_str());
    printf("APN                %s\n", network["apn"].get<std::string>().c_str());
    printf("User               %s\n", network["user"].get<std::string>().c_str());
    printf("Server             %s\n", network["server"].get<std::string>().c_str());
    printf("Port               %s\n", network["port"].get<std::string>().c_str());
}

void print(const SettingsEdit &edit, bool json) {
    const ordered_json facts = describe(edit);
    if (json) {
        std::cout << facts.dump(2) << '\n';
    } else {
        printText(facts);
    }
    std::cout.flush();
    fflush(stdout);
}

// Refuses with a message on standard error; returns false so callers can return it.
bool refuse(const std::string &text) {
    fprintf(stderr, "%s\n", text.c_str());
    return false;
}

std::optional<bool> parseSwitch(const std::string &value) {
    for (const char *on : {"on", "1", "yes", "true"}) {
        if (value == on) {
            return true;
        }
    }
    for (const char *off : {"off", "0", "no", "false"}) {
        if (value == off) {
            return false;
        }
    }
    return std::nullopt;
}

// A whole decimal number (optional sign) between low and high.
std::optional<int32_t> parseNumber(const std::string &value, long low, long high) {
    if (value.empty() || value.size() > 11) {
        return std::nullopt;
    }
    char *end = nullptr;
    errno = 0;
    const long number = strtol(value.c_str(), &end, 10);
    if (errno != 0 || end == value.c_str() || *end != '\0' || value[0] == ' ' || number < low || number > high) {
        return std::nullopt;
    }
    return int32_t(number);
}

struct Assignment {
    std::string key;
    std::string value;
};

bool setSwitch(const Assignment &a, bool shown, bool *target) {
    if (!shown) {
        return refuse("torvane-cli: " + a.key + ": this unit does not offer the setting");
    }
    const std::optional<bool> on = parseSwitch(a.value);
    if (!on) {
        return refuse("torvane-cli: " + a.key + ": '" + a.value + "' is not on or off");
    }
    *target = *on;
    return true;
}

bool setNumber(const Assignment &a, bool shown, long low, long high, int32_t *target) {
    if (!shown) {
        return refuse("torvane-cli: " + a.key + ": this unit does not have the setting");
    }
    const std::optional<int32_t> number = parseNumber(a.value, low, high);
    if (!number) {
        return refuse("torvane-cli: " + a.key + ": '" + a.value + "' is not a whole number from " +
                      std::to_string(low) + " to " + std::to_string(high));
    }
    *target = *number;
    return true;
}

bool setBand(const Assignment &a, SettingsEdit *edit) {
    const std::optional<int32_t> index = parseNumber(a.key.substr(5), 0, kMaxBands - 1);
    if (!index || *index >= edit->bands.count) {
        return refuse("torvane-cli: " + a.key + ": this unit has bands 0.." + std::to_string(edit->bands.count - 1));
    }
    bool on = false;
    if (!setSwitch(a, true, &on)) {
        return false;
    }
    edit->bandEnabled[*index] = on;
    return true;
}

std::optional<int32_t> findCarrier(const std::string &value) {
    if (const std::optional<int32_t> row = parseNumber(value, 0, kCarrierRowCount - 1)) {
        return row;
    }
    for (int32_t row = 0; row < kCarrierRowCount; ++row) {
        if (strcasecmp(GbkText_shown(CarrierTable[row].name).c_str(), value.c_str()) == 0) {
            return row;
        }
    }
    return std::nullopt;
}

const char *const kNetworkKeys[kNetworkFieldCount] = {"apn", "user", "password", "server", "port"};

int networkField(const std::string &key) {
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        if (key == kNetworkKeys[field]) {
            return field;
        }
    }
    return -1;
}

// What makes a typed KEY=VALUE unusable on any unit (a usage error), or "" when it may be applied: the
// form, a known key, a value of the key's kind and range. What depends on the unit (a setting it lacks,
// its number of bands, the length its text fields hold) is checked when the keys are applied.
std::string usageProblem(const std::string &argument) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
        return "'" + argument + "' is not KEY=VALUE (see configure --help)";
    }
    const Assignment a{argument.substr(0, equals), argument.substr(equals + 1)};
    const auto number = [&a](long low, long high) -> std::string {
        if (parseNumber(a.value, low, high)) {
            return "";
        }
        return a.key + ": '" + a.value + "' is not a whole number from " + std::to_string(low) + " to " +
               std::to_string(high);
    };
    const std::string notSwitch = parseSwitch(a.value) ? "" : a.key + ": '" + a.value + "' is not on or off";
    if (a.key.rfind("band.", 0) == 0) {
        if (!parseNumber(a.key.substr(5), 0, kMaxBands - 1)) {
            return a.key + ": bands are numbered 0.." + std::to_string(kMaxBands - 1);
        }
        return notSwitch;
    }
    if (a.key == "zone") {
        return number(kTimeZoneLowest, kTimeZoneHighest);
    }
    if (a.key == "daytime" || a.key == "nighttime") {
        return number(0, 23);
    }
    if (a.key == "twelve-hour" || a.key == "frequency-display" || a.key == "miles") {
        return notSwitch;
    }
    if (a.key == "carrier") {
        return findCarrier(a.value) ? "" : "carrier: '" + a.value + "' is not an operator of the list (see --help)";
    }
    if (a.key == "password") {
        return "password: give it with --password-file, not on the command line";
    }
    // A control character in a network text would reach every screen that shows the unit's settings.
    if (networkField(a.key) >= 0 && ShownText_hasControl(a.value)) {
        return a.key + ": control characters are not allowed";
    }
    if (a.key == "port" && a.value.find_first_not_of("0123456789") != std::string::npos) {
        return "port: '" + a.value + "' is not digits only";
    }
    if (networkField(a.key) >= 0) {
        return "";
    }
    return "unknown key '" + a.key + "' (see configure --help)";
}

// The network keys: the operator first, then the texts, as the dialog's edits would take them.
bool applyNetwork(const std::vector<Assignment> &keys, SettingsEdit *edit) {
    if (!edit->networkShown) {
        return refuse("torvane-cli: " + keys.front().key + ": this unit keeps no network settings");
    }
    bool carrierGiven = false;
    for (const Assignment &a : keys) {
        if (a.key == "carrier") {
            SettingsEdit_selectCarrier(edit, findCarrier(a.value).value());  // usageProblem found it
            carrierGiven = true;
        }
    }
    if (!carrierGiven) {
        for (int field : {NETWORK_APN, NETWORK_USER, NETWORK_PASSWORD}) {
            if (edit->network[field] != edit->stored[field]) {
                return refuse(
                    "torvane-cli: the unit's APN, user and password are not those of the operator "
                    "its APN selects; give carrier=NAME, or carrier=Others with apn=, user= and password=");
            }
        }
    }
    for (const Assignment &a : keys) {
        const int field = networkField(a.key);
        if (field < 0) {
            continue;
        }
        if (field <= NETWORK_PASSWORD && !SettingsEdit_carrierEditable(edit)) {
            return refuse("torvane-cli: " + a.key +
                          ": the operator's APN, user and password are fixed; give "
                          "carrier=Others to type them");
        }
        SettingsEdit_setNetworkUtf8(edit, NetworkField(field), a.value);
    }
    return true;
}

// Applies arguments, each of which passed usageProblem, to edit; false after a refusal of this unit.
bool applyKeys(const std::vector<std::string> &arguments, SettingsEdit *edit, bool *networkGiven) {
    std::vector<Assignment> network;
    for (const std::string &argument : arguments) {
        const size_t equals = argument.find('=');
        const Assignment a{argument.substr(0, equals), argument.substr(equals + 1)};
        bool ok = true;
        if (a.key.rfind("band.", 0) == 0) {
            ok = setBand(a, edit);
        } else if (a.key == "zone") {
            ok = setNumber(a, edit->zoneShown, kTimeZoneLowest, kTimeZoneHighest, &edit->zone);
        } else if (a.key == "daytime") {
            ok = setNumber(a, edit->dayShown, 0, 23, &edit->dayHour);
        } else if (a.key == "nighttime") {
            ok = setNumber(a, edit->nightShown, 0, 23, &edit->nightHour);
        } else if (a.key == "twelve-hour") {
            ok = setSwitch(a, edit->twelveHourShown, &edit->twelveHour);
        } else if (a.key == "frequency-display") {
            ok = setSwitch(a, edit->frequencyShown, &edit->frequency);
        } else if (a.key == "miles") {
            ok = setSwitch(a, edit->milesShown, &edit->miles);
        } else {
            network.push_back(a);  // carrier or a network text
        }
        if (!ok) {
            return false;
        }
    }
    *networkGiven = !network.empty();
    return network.empty() || applyNetwork(network, edit);
}

// Explains a refused network text before its message.
void explainNetwork(const SettingsEdit &edit, int result) {
    const int field = result - NETWORK_APN_TOO_LONG;
    if (field < NETWORK_APN || field > NETWORK_PORT) {
        return;
    }
    if (edit.unstorable[field]) {
        fprintf(stderr, "torvane-cli: %s: a character cannot be stored: the unit keeps GBK text\n",
                kNetworkKeys[field]);
    } else {
        fprintf(stderr, "torvane-cli: %s: %zu bytes in GBK, at most %zu fit\n", kNetworkKeys[field],
                edit.network[field].size(), NetworkSettings_limit(edit.form, NetworkField(field)));
    }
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
        SettingsEdit_open(&edit, &unit.device->settingsRecord, &unit.device->extendedBlock,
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
        const std::string problem = usageProblem(argument);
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
        SettingsEdit_open(&edit, &record, &extended, device->settingsVersion, TorvaneConfig::kBuildBrand);
        bool networkGiven = false;
        ok = applyKeys(arguments, &edit, &networkGiven);
        if (ok) {
            const int stored = SettingsEdit_store(&edit, &record, &extended, networkGiven);
            if (stored != NETWORK_STORED) {
                explainNetwork(edit, stored);
                const char *message = SettingsEdit_networkMessage(stored);
                ok = refuse(message != nullptr ? message : "torvane-cli: the network settings cannot be stored");
            }
        }
        if (ok) {
            const int32_t result = ConfigureSteps_write(device, &record, &extended);
            if (result == CONFIGURE_WRITTEN) {
                SettingsEdit written;
                SettingsEdit_open(&written, &device->settingsRecord, &device->extendedBlock, device->settingsVersion,
                                  TorvaneConfig::kBuildBrand);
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
    command->footer(kKeyHelp);
    command->callback([options, &context] {
        context.exitCode = runConfigure(context, options->assignments, options->json, options->defaultRadar,
                                        options->passwordFile);
    });
}
