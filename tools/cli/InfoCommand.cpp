// torvane-cli info: what the tool reads from the connected unit.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliFacts.h"
#include "tools/cli/CliUnit.h"

#include "job/JobRecord.h"

#include <cstdio>
#include <memory>

namespace {

using nlohmann::ordered_json;

// The unit's facts are printed whenever it is found, even when it is refused. The result is 0 only
// for a found, accepted unit, and 1 otherwise.
int runInfo(const CliContext &context, bool json) {
    CliUnit unit;
    if (!CliUnit_open(context, &unit)) {
        // The unit is closed even when opening fails, so whatever the open set up is released.
        CliUnit_close(&unit);
        return 1;
    }
    if (unit.found) {
        ordered_json facts = CliFacts_unit(unit.device, unit.found, unit.accepted, unit.identity.serial);
        // A unit whose last job was cut off or failed does not look up to date: the history says so.
        std::string problem;
        // Without a recorder, or with no problem recorded, lastJobProblem stays null.
        const bool troubled = context.recorder != nullptr &&
                              JobRecord_lastProblem(context.recorder, unit.identity, &problem);
        facts["lastJobProblem"] = troubled ? ordered_json(problem) : ordered_json(nullptr);
        fputs((json ? CliFacts_json(facts) : CliFacts_unitText(facts)).c_str(), stdout);
        if (troubled && !json) {
            printf("Warning            %s\n", problem.c_str());
        }
    } else if (json) {
        // With --json and no unit, a minimal object still goes to stdout, so a script always gets
        // JSON; the reason goes to stderr below.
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
