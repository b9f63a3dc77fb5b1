// torvane-cli dump-server: the service command that saves the unit's server data area as a binary file.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliUnit.h"

#include "app/ServiceCommands.h"

#include <memory>

void CliDumpServer_register(CLI::App &app, CliContext &context) {
    auto path = std::make_shared<std::string>();
    CLI::App *command = app.add_subcommand("dump-server", "Save the unit's server data area as a binary file");
    command->add_option("PATH", *path, "Binary file to write")->required()->check(CliCheck_fileToWrite());
    command->callback(
        [path, &context] { context.exitCode = CliUnit_runService(context, &ServiceCommand_dumpServer, *path); });
}
