// Fuzz target: configure's KEY=VALUE arguments, checked and applied to a factory unit's settings as
// torvane-cli configure checks and applies them, then stored into the unit's records.
// The oracle: every message (usage problem, refusal, network problem) is one line with nothing left to escape;
// a refused network text has its message; and what was stored reads back as it was set: the settings the unit
// offers, every band's enable and, when network keys were given, the network texts byte for byte.
//
//     configure_keys_fuzz --make-seeds DIR   writes command lines that reach every key into DIR
//     configure_keys_fuzz DIR [libFuzzer options]
//
// Input: one control byte, then the arguments, one per line. Control % 5 + 1 is the unit's settings form,
// bit 0x10 gives it network settings, and with bit 0x20 the last line is the password as --password-file gives it.
#include "TorvaneConfig.h"
#include "base/Log.h"
#include "common_k27/ShownText.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "settings/SettingsEdit.h"
#include "sim/FactoryUnit.h"
#include "tools/cli/ConfigureKeys.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMostArguments = 32;

void checkMessage(const std::string &message, const char *what) {
    FuzzCheck(ShownText_escaped(message) == message, what);
}

// What SettingsEdit_open shows of the stored records equals what was set.
void checkStored(const SettingsEdit &set, const SettingsRecord &record, const ExtendedBlock &extended,
                 bool networkGiven) {
    SettingsEdit back;
    FuzzCheck(SettingsEdit_open(&back, &record, &extended, set.form, TorvaneConfig::kBuildBrand),
              "the stored record opens again");
    for (int32_t i = 0; i < set.bands.count; ++i) {
        FuzzCheck(back.bandEnabled[i] == set.bandEnabled[i], "a band's enable reads back as set");
    }
    FuzzCheck(!set.zoneShown || back.zone == set.zone, "the time zone reads back as set");
    FuzzCheck(!set.dayShown || back.dayHour == set.dayHour, "the daytime hour reads back as set");
    FuzzCheck(!set.nightShown || back.nightHour == set.nightHour, "the nighttime hour reads back as set");
    FuzzCheck(!set.twelveHourShown || back.twelveHour == set.twelveHour, "the clock reads back as set");
    FuzzCheck(!set.frequencyShown || back.frequency == set.frequency, "the frequency display reads back as set");
    FuzzCheck(!set.milesShown || back.miles == set.miles, "miles read back as set");
    if (networkGiven) {
        for (int field = NETWORK_APN; field < NETWORK_PORT; ++field) {
            FuzzCheck(back.stored[field] == set.network[field], "a network text reads back as set");
        }
        // Outside form 3 the port is kept as a number (the extended block's word): its digits' value comes back.
        FuzzCheck(set.form == 3 ? back.stored[NETWORK_PORT] == set.network[NETWORK_PORT]
                                : std::strtoul(back.stored[NETWORK_PORT].c_str(), nullptr, 10) ==
                                      std::strtoul(set.network[NETWORK_PORT].c_str(), nullptr, 10),
                  "the port reads back as set");
    }
}

int makeSeeds(const char *folder) {
    const char *const lines[] = {
        "\x10zone=8\ndaytime=7\nnighttime=19",
        "\x12twelve-hour=on\nfrequency-display=off\nmiles=yes\nband.0=off\nband.3=1",
        "\x12"
        "carrier=Others\napn=my.apn\nuser=me\nserver=gps.example.net\nport=9000",
        "\x32"
        "carrier=Others\napn=\xe4\xb8\xad\xe6\x96\x87\nuser=u\nsecret",
        "\x14"
        "carrier=Vodafone\nserver=a\nport=1",
        "\x13"
        "carrier=22\napn=internet",
        "\x00zone=-12\nband.21=off\nfrequency-display=true",
        "\x11server=\x1b[2J\nport=12x",
        "\x12"
        "carrier=Móbil R\nzone=13",
    };
    int count = 0;
    for (const char *line : lines) {
        std::ofstream out(std::string(folder) + "/seed" + std::to_string(count++), std::ios::binary);
        out << (line[0] == '\0' ? std::string(1, '\0') + (line + 1) : std::string(line));
        if (!out.flush()) {
            return 1;
        }
    }
    return 0;
}

void dropRecord(uint32_t, const char *, int32_t, const char *, uint32_t, int32_t, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Log_setSink(dropRecord, 0);
    FuzzInput_handleMakeSeeds(*argc, *argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int32_t form = data[0] % 5 + 1;
    const bool network = (data[0] & 0x10) != 0;
    const bool password = (data[0] & 0x20) != 0;
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    arguments.push_back(current);
    if (arguments.size() > kMostArguments) {
        return 0;
    }
    std::string passwordText;
    if (password) {
        passwordText = arguments.back();
        arguments.pop_back();
    }
    for (const std::string &argument : arguments) {
        const std::string problem = ConfigureKeys_usageProblem(argument);
        checkMessage(problem, "a usage problem holds something left to escape");
        if (!problem.empty()) {
            return 0;
        }
    }
    if (password) {
        if (ShownText_hasControl(passwordText)) {
            return 0;
        }
        arguments.push_back("password=" + passwordText);
    }
    FactoryUnit unit;
    FuzzCheck(FactoryUnit_make(8u << 20, form, TorvaneConfig::kBuildBrand, network, &unit), "the factory unit is made");
    SettingsRecord record = unit.settings;
    ExtendedBlock extended = unit.extended;
    SettingsEdit edit;
    FuzzCheck(SettingsEdit_open(&edit, &record, &extended, form, TorvaneConfig::kBuildBrand),
              "the factory record opens");
    bool networkGiven = false;
    std::string refusal;
    if (!ConfigureKeys_apply(arguments, &edit, &networkGiven, &refusal)) {
        FuzzCheck(!refusal.empty(), "a refusal says why");
        checkMessage(refusal, "a refusal holds something left to escape");
        return 0;
    }
    const int stored = SettingsEdit_store(&edit, &record, &extended, networkGiven);
    if (stored != NETWORK_STORED) {
        FuzzCheck(SettingsEdit_networkMessage(stored) != nullptr, "a refused network text has its message");
        checkMessage(ConfigureKeys_networkProblem(edit, stored), "a network problem holds something left to escape");
        return 0;
    }
    checkStored(edit, record, extended, networkGiven);
    return 0;
}
