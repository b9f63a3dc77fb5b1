/*
 * Checks and applies the KEY=VALUE arguments of torvane-cli configure in two passes. usageProblem
 * judges each argument alone, against the forms and ranges common to every unit.
 * ConfigureKeys_apply then writes the arguments into a SettingsEdit and refuses what this unit
 * lacks. Plain settings are set in the order given; carrier and network texts are gathered and
 * applied afterwards by applyNetwork, operator first. ConfigureKeys_networkProblem turns a later
 * refusal by SettingsEdit_store into a message.
 */
#include "tools/cli/ConfigureKeys.h"

#include "base/GbkText.h"
#include "common_k27/ShownText.h"
#include "settings/CarrierTable.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

const char kConfigureKeysHelp[] = R"(Keys (a key for a setting the unit does not have is refused):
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

// Each row is numbered right-aligned in two places, so row 5 gives "\n   5  " followed by the
// operator's name converted from GBK for display.
std::string ConfigureKeys_carriersHelp() {
    std::string help = "Carriers (carrier=NAME or N):";
    for (int32_t row = 0; row < kCarrierRowCount; ++row) {
        char number[16];
        snprintf(number, sizeof number, "\n  %2d  ", int(row));
        help += number + GbkText_shown(CarrierTable[row].name);
    }
    return help;
}

namespace {

// Refuses with text, its typed parts escaped; returns false so callers can return it.
bool refuse(std::string *refusal, const std::string &text) {
    *refusal = ShownText_escaped(text);
    // Returning false lets a check end with a single "return refuse(...)".
    return false;
}

// Matches exactly and with case, so "ON" or "Yes" is not a switch value.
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
    // Eleven characters are enough for any int32 with its sign ("-2147483648"); longer text is
    // refused before strtol.
    if (value.empty() || value.size() > 11) {
        return std::nullopt;
    }
    char *end = nullptr;
    errno = 0;
    const long number = strtol(value.c_str(), &end, 10);
    // strtol skips leading blanks, so a leading space is refused here. A trailing character such
    // as the x in "7x" leaves end on it and is refused. "+5" is accepted.
    if (errno != 0 || end == value.c_str() || *end != '\0' || value[0] == ' ' || number < low || number > high) {
        return std::nullopt;
    }
    return int32_t(number);
}

struct Assignment {
    std::string key;
    std::string value;
};

// The unit's lack of the setting is reported before a bad value.
bool setSwitch(const Assignment &a, bool shown, bool *target, std::string *refusal) {
    if (!shown) {
        return refuse(refusal, "torvane-cli: " + a.key + ": this unit does not offer the setting");
    }
    const std::optional<bool> on = parseSwitch(a.value);
    if (!on) {
        return refuse(refusal, "torvane-cli: " + a.key + ": '" + a.value + "' is not on or off");
    }
    *target = *on;
    return true;
}

bool setNumber(const Assignment &a, bool shown, long low, long high, int32_t *target, std::string *refusal) {
    if (!shown) {
        return refuse(refusal, "torvane-cli: " + a.key + ": this unit does not have the setting");
    }
    const std::optional<int32_t> number = parseNumber(a.value, low, high);
    if (!number) {
        return refuse(refusal, "torvane-cli: " + a.key + ": '" + a.value + "' is not a whole number from " +
                                   std::to_string(low) + " to " + std::to_string(high));
    }
    *target = *number;
    return true;
}

bool setBand(const Assignment &a, SettingsEdit *edit, std::string *refusal) {
    // substr(5) is the text after "band.", so "band.3" gives 3. The index must fit kMaxBands and
    // also this unit's band count.
    const std::optional<int32_t> index = parseNumber(a.key.substr(5), 0, kMaxBands - 1);
    if (!index || *index >= edit->bands.count) {
        return refuse(refusal,
                      "torvane-cli: " + a.key + ": this unit has bands 0.." + std::to_string(edit->bands.count - 1));
    }
    bool on = false;
    // Passes shown as true because the band's presence was checked just above.
    if (!setSwitch(a, true, &on, refusal)) {
        return false;
    }
    edit->bandEnabled[*index] = on;
    return true;
}

std::optional<int32_t> findCarrier(const std::string &value) {
    // A number is tried first, so digits always select by row and never by name. Names compare
    // without case against their UTF-8 form.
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

// Indexed by NetworkField, so the order must stay that of NETWORK_APN to NETWORK_PORT.
const char *const kNetworkKeys[kNetworkFieldCount] = {"apn", "user", "password", "server", "port"};

// Gives -1 for carrier and for any key that is not a network text.
int networkField(const std::string &key) {
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        if (key == kNetworkKeys[field]) {
            return field;
        }
    }
    return -1;
}

// The problem of ConfigureKeys_usageProblem, with the argument's texts as typed.
std::string usageProblem(const std::string &argument) {
    const size_t equals = argument.find('=');
    // An empty key is refused; an empty value such as "apn=" passes this test.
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
    // Worked out for every key but used only by the switch keys.
    const std::string notSwitch = parseSwitch(a.value) ? "" : a.key + ": '" + a.value + "' is not on or off";
    // An rfind at position 0 tests for the "band." prefix.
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
    // Refused whatever its value: the password is only read from --password-file.
    if (a.key == "password") {
        return "password: give it with --password-file, not on the command line";
    }
    // A control character in a network text would reach every screen that shows the unit's settings.
    if (networkField(a.key) >= 0 && ShownText_hasControl(a.value)) {
        return a.key + ": control characters are not allowed";
    }
    // Digits only; an empty port passes here, and the length is left to the store.
    if (a.key == "port" && a.value.find_first_not_of("0123456789") != std::string::npos) {
        return "port: '" + a.value + "' is not digits only";
    }
    // Other network texts pass here; their GBK form and length are checked when stored.
    if (networkField(a.key) >= 0) {
        return "";
    }
    return "unknown key '" + a.key + "' (see configure --help)";
}

// The network keys: the operator first, then the texts, as the dialog's edits would take them.
bool applyNetwork(const std::vector<Assignment> &keys, SettingsEdit *edit, std::string *refusal) {
    // keys is never empty here, because ConfigureKeys_apply calls only when it gathered a network
    // key.
    if (!edit->networkShown) {
        return refuse(refusal, "torvane-cli: " + keys.front().key + ": this unit keeps no network settings");
    }
    bool carrierGiven = false;
    for (const Assignment &a : keys) {
        if (a.key == "carrier") {
            // Every carrier= is applied in order, so the last one given decides the operator.
            SettingsEdit_selectCarrier(edit, findCarrier(a.value).value());  // usageProblem found it
            carrierGiven = true;
        }
    }
    // Without carrier=, the operator's texts the edit starts from must equal the stored ones;
    // otherwise applying would silently replace stored APN, user or password.
    if (!carrierGiven) {
        for (int field : {NETWORK_APN, NETWORK_USER, NETWORK_PASSWORD}) {
            if (edit->network[field] != edit->stored[field]) {
                return refuse(refusal,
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
        // Relies on APN, user and password coming before server and port in NetworkField; server
        // and port can always be typed.
        if (field <= NETWORK_PASSWORD && !SettingsEdit_carrierEditable(edit)) {
            return refuse(refusal, "torvane-cli: " + a.key +
                                       ": the operator's APN, user and password are fixed; give "
                                       "carrier=Others to type them");
        }
        // Applied in command-line order, so a repeated key keeps its last value.
        SettingsEdit_setNetworkUtf8(edit, NetworkField(field), a.value);
    }
    return true;
}

}  // namespace

std::string ConfigureKeys_usageProblem(const std::string &argument) {
    return ShownText_escaped(usageProblem(argument));
}

bool ConfigureKeys_apply(const std::vector<std::string> &arguments, SettingsEdit *edit, bool *networkGiven,
                         std::string *refusal) {
    std::vector<Assignment> network;
    for (const std::string &argument : arguments) {
        const size_t equals = argument.find('=');
        // The '=' is not checked again; each argument already passed ConfigureKeys_usageProblem.
        const Assignment a{argument.substr(0, equals), argument.substr(equals + 1)};
        bool ok = true;
        if (a.key.rfind("band.", 0) == 0) {
            ok = setBand(a, edit, refusal);
        } else if (a.key == "zone") {
            ok = setNumber(a, edit->zoneShown, kTimeZoneLowest, kTimeZoneHighest, &edit->zone, refusal);
        } else if (a.key == "daytime") {
            ok = setNumber(a, edit->dayShown, 0, 23, &edit->dayHour, refusal);
        } else if (a.key == "nighttime") {
            ok = setNumber(a, edit->nightShown, 0, 23, &edit->nightHour, refusal);
        } else if (a.key == "twelve-hour") {
            ok = setSwitch(a, edit->twelveHourShown, &edit->twelveHour, refusal);
        } else if (a.key == "frequency-display") {
            ok = setSwitch(a, edit->frequencyShown, &edit->frequency, refusal);
        } else if (a.key == "miles") {
            ok = setSwitch(a, edit->milesShown, &edit->miles, refusal);
        } else {
            // Any other key that passed usageProblem is carrier or a network text.
            network.push_back(a);  // carrier or a network text
        }
        // Stops at the first refused key; values of earlier keys already stand in *edit.
        if (!ok) {
            return false;
        }
    }
    *networkGiven = !network.empty();
    // *networkGiven is set before applyNetwork runs, so it is true even when applyNetwork refuses.
    return network.empty() || applyNetwork(network, edit, refusal);
}

std::string ConfigureKeys_networkProblem(const SettingsEdit &edit, int result) {
    // Relies on the NETWORK_*_TOO_LONG results following field order; NETWORK_APN_TOO_LONG + 3,
    // for example, gives field 3, the server.
    const int field = result - NETWORK_APN_TOO_LONG;
    if (field < NETWORK_APN || field > NETWORK_PORT) {
        return "";
    }
    // A character with no GBK form is reported before any length; otherwise the message gives the
    // text's GBK byte count against the form's limit.
    if (edit.unstorable[field]) {
        return std::string("torvane-cli: ") + kNetworkKeys[field] +
               ": a character cannot be stored: the unit keeps GBK text";
    }
    return std::string("torvane-cli: ") + kNetworkKeys[field] + ": " + std::to_string(edit.network[field].size()) +
           " bytes in GBK, at most " + std::to_string(NetworkSettings_limit(edit.form, NetworkField(field))) + " fit";
}
