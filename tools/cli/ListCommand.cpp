// torvane-cli list: every unit on the bench, HID and disk mode, one line each, so that a shop can label
// its hub ports and choose a unit with --unit.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliFacts.h"
#include "tools/cli/CliSelect.h"
#include "tools/cli/CliUnit.h"

#include "common_k27/KV_Machine.h"
#include "common_k27/KV_Usb.h"
#include "common_k27/UnitDate.h"
#include "platform/HidrawPort.h"
#include "platform/SysfsStorage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using nlohmann::ordered_json;

// Modes a unit is listed in.
constexpr char kModeHid[] = "HID";
constexpr char kModeRefused[] = "refused (another brand)";
constexpr char kModeUnreachable[] = "cannot be opened";
constexpr char kModeInUse[] = "in use by another program";

// A date, or null.
ordered_json nullable(const std::string &text) {
    return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

// A HID unit: opened as a unit command opens it, to read its board, program and gps date.
ordered_json describeHid(const CliContext &context, const UnitPort &port) {
    CliContext one = context;
    one.unitPath = port.path;
    one.progress = nullptr;
    ordered_json facts = CliFacts_port(port);
    // A unit another program drives is only looked at, never opened.
    int64_t holder = 0;
    if (HidrawPort_isInUse(port.path.c_str(), &holder)) {
        facts["mode"] = holder > 0 ? std::string(kModeInUse) + " (PID " + std::to_string(holder) + ")" : kModeInUse;
        return facts;
    }
    CliUnit unit;
    const bool opened = CliUnit_open(one, &unit);
    if (!opened || !unit.found) {
        facts["mode"] = kModeUnreachable;
    } else if (!unit.accepted) {
        facts["mode"] = kModeRefused;
    } else {
        char date[16];
        UnitDate_text(unit.device->gpsDate, date, sizeof date);
        facts["mode"] = kModeHid;
        facts["boardName"] = CliFacts_boardName(unit.device);
        facts["programVersion"] = MainSettingBlock_word(&unit.device->mainSetting, MAIN_SETTING_PROGRAM_VERSION);
        facts["gpsDate"] = nullable(date);
    }
    // A unit whose last job was cut off or failed does not look up to date: the history says so.
    std::string problem;
    const JobUnit identity{port.serial, port.portPath, port.node};
    facts["lastJobProblem"] = context.recorder != nullptr && JobRecord_lastProblem(context.recorder, identity, &problem)
                                  ? ordered_json(problem)
                                  : ordered_json(nullptr);
    CliUnit_close(&unit);
    return facts;
}

std::string textOf(const ordered_json &fact) {
    if (fact.is_null()) {
        return "-";
    }
    return fact.is_string() ? fact.get<std::string>() : fact.dump();
}

// True when a name can be completed as it is: no blank, no control character, nothing a shell would take apart.
bool completable(const std::string &name) {
    if (name.empty()) {
        return false;
    }
    for (const unsigned char c : name) {
        if (c <= ' ' || c == 0x7F || std::strchr("'\"\\$`;&|<>()*?[]{}!#~", c) != nullptr) {
            return false;
        }
    }
    return true;
}

// list --names: what --unit takes for each unit in HID mode, one per line, for shell completion; no unit is opened.
int runNames() {
    std::vector<UnitPort> ports;
    UsbDiscovery_listPorts(&ports);
    std::vector<std::string> names;
    for (const UnitPort &port : ports) {
        if (!KV_Usb_isUnitPath(port.path.c_str())) {
            continue;
        }
        for (const std::string &name : {port.node, port.portPath, port.serial}) {
            // Only what --unit would take for this unit, once: the port path of a virtual unit names them all.
            if (completable(name) && name != kVirtualPortPath && CliSelect_matches(port, name) &&
                std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
    }
    for (const std::string &name : names) {
        printf("%s\n", name.c_str());
    }
    return kCliExitSucceeded;
}

int runList(const CliContext &context, bool json) {
    std::vector<UnitPort> ports;
    UsbDiscovery_listPorts(&ports);
    ordered_json units = ordered_json::array();
    for (const UnitPort &port : ports) {
        if (KV_Usb_isUnitPath(port.path.c_str())) {
            units.push_back(describeHid(context, port));
        }
    }
    std::unique_ptr<RemovableStorage> storage = SysfsStorage_create();
    for (const StorageVolume &volume : KV_Usb_diskUnits(storage.get())) {
        units.push_back(CliFacts_diskUnit(volume));
    }
    if (json) {
        fputs(CliFacts_json(ordered_json{{"units", units}}).c_str(), stdout);
    } else if (units.empty()) {
        printf("No unit connected\n");
    }
    if (!json) {
        for (const ordered_json &unit : units) {
            // The facts are shown texts already; the line shows them as they are.
            UnitPort port{"", textOf(unit["path"]), unit["port"].is_null() ? "" : textOf(unit["port"]),
                          unit["serial"].is_null() ? "" : textOf(unit["serial"])};
            std::string line = CliFacts_portLine(port) + "  " + textOf(unit["mode"]);
            if (unit.contains("boardName")) {
                line += "  board " + textOf(unit["boardName"]) + "  program " + textOf(unit["programVersion"]) +
                        "  gps " + textOf(unit["gpsDate"]);
            }
            if (unit.contains("lastJobProblem") && !unit["lastJobProblem"].is_null()) {
                line += "  (" + textOf(unit["lastJobProblem"]) + ")";
            }
            printf("%s\n", line.c_str());
        }
    }
    return kCliExitSucceeded;
}

}  // namespace

void CliList_register(CLI::App &app, CliContext &context) {
    auto json = std::make_shared<bool>(false);
    auto names = std::make_shared<bool>(false);
    CLI::App *command = app.add_subcommand("list", "List every connected unit, HID and disk mode");
    CLI::Option *asJson = command->add_flag("--json", *json, "Print the units as JSON");
    command
        ->add_flag("--names", *names,
                   "Print only what --unit takes for each unit in HID mode, one per line, without opening any "
                   "(for shell completion)")
        ->excludes(asJson);
    command->callback([json, names, &context] { context.exitCode = *names ? runNames() : runList(context, *json); });
}
