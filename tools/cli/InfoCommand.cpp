// torvane-cli info: what the tool reads from the connected unit.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliUnit.h"

#include "common_k27/KV_Machine.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDate.h"
#include "common_k27/UnitRecords.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

using nlohmann::ordered_json;

// A data date as the window's title shows it ("yyyymmdd"); null when the unit carries none (erased flash).
ordered_json dateFact(const CalendarRecord &date) {
    char text[16];
    UnitDate_text(date, text, sizeof text);
    return text[0] != '\0' ? ordered_json(text) : ordered_json(nullptr);
}

// A date fact as a text line shows it: empty when absent.
std::string dateShown(const ordered_json &fact) {
    return fact.is_null() ? "" : fact.get<std::string>();
}

// The unit's texts (board and client names) are shown with their control characters escaped.
ordered_json describe(const CliUnit &unit) {
    const UnitDevice *device = unit.device;
    char board[8];
    ordered_json out;
    out["connected"] = unit.found;
    out["accepted"] = unit.accepted;
    out["bootVersion"] = device->bootVersion;
    out["flashSize"] = device->flashSize;
    out["layout502"] = device->layout502;
    out["settingsVersion"] = device->settingsVersion;
    out["mainSettingValid"] = MainSettingBlock_hasMarker(&device->mainSetting);
    out["boardName"] = ShownText_escaped(KV_Machine_boardNameText(device, board, sizeof board));
    out["programVersion"] = MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_PROGRAM_VERSION);
    out["client"] = CliUnit_clientUtf8(device);
    out["gpsDate"] = dateFact(device->gpsDate);
    out["voiceDate"] = dateFact(device->voiceDate);
    out["radarMuteDate"] = dateFact(device->radarMuteDate);
    return out;
}

void printText(const ordered_json &facts) {
    printf("Connected          %s\n", facts["connected"].get<bool>() ? "yes" : "no");
    printf("Accepted           %s\n", facts["accepted"].get<bool>() ? "yes" : "no");
    printf("Boot version       %u\n", facts["bootVersion"].get<uint32_t>());
    printf("Flash size         %u bytes\n", facts["flashSize"].get<uint32_t>());
    printf("502 layout         %u\n", facts["layout502"].get<uint32_t>());
    printf("Settings version   %d\n", facts["settingsVersion"].get<int32_t>());
    printf("Main setting       %s\n", facts["mainSettingValid"].get<bool>() ? "valid" : "absent");
    printf("Board name         %s\n", facts["boardName"].get<std::string>().c_str());
    printf("Program version    %u\n", facts["programVersion"].get<uint32_t>());
    printf("Client             %s\n", facts["client"].get<std::string>().c_str());
    printf("GPS data date      %s\n", dateShown(facts["gpsDate"]).c_str());
    printf("Voice data date    %s\n", dateShown(facts["voiceDate"]).c_str());
    printf("Radar mute date    %s\n", dateShown(facts["radarMuteDate"]).c_str());
}

int runInfo(const CliContext &context, bool json) {
    CliUnit unit;
    if (!CliUnit_open(context, &unit)) {
        CliUnit_close(&unit);
        return 1;
    }
    if (unit.found) {
        const ordered_json facts = describe(unit);
        if (json) {
            std::cout << facts.dump(2) << '\n';
        } else {
            printText(facts);
        }
    } else if (json) {
        std::cout << ordered_json{{"connected", false}, {"accepted", false}}.dump(2) << '\n';
    }
    if (!unit.found) {
        fprintf(stderr, "%s\n", kCliNoHardware);
    } else if (!unit.accepted) {
        fprintf(stderr, "torvane-cli: the unit was refused: it belongs to another client brand\n");
    }
    CliUnit_close(&unit);
    return unit.accepted ? 0 : 1;
}

}  // namespace

void CliInfo_register(CLI::App &app, CliContext &context) {
    auto json = std::make_shared<bool>(false);
    CLI::App *command = app.add_subcommand("info", "Read and show the connected unit's information");
    command->add_flag("--json", *json, "Print the facts as JSON");
    command->callback([json, &context] { context.exitCode = runInfo(context, *json); });
}
