// torvane-cli info: what the tool reads from the connected unit.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliFacts.h"
#include "tools/cli/CliUnit.h"

#include <cstdio>
#include <memory>

namespace {

using nlohmann::ordered_json;

int runInfo(const CliContext &context, bool json) {
    CliUnit unit;
    if (!CliUnit_open(context, &unit)) {
        CliUnit_close(&unit);
        return 1;
    }
    if (unit.found) {
        const ordered_json facts = CliFacts_unit(unit.device, unit.found, unit.accepted);
        fputs((json ? CliFacts_json(facts) : CliFacts_unitText(facts)).c_str(), stdout);
    } else if (json) {
        fputs(CliFacts_json(ordered_json{{"connected", false}, {"accepted", false}}).c_str(), stdout);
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
