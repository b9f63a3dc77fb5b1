// torvane-cli write-info: the service command that saves the unit's device information as text.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliUnit.h"

#include "app/ServiceCommands.h"

#include <memory>

void CliWriteInfo_register(CLI::App &app, CliContext &context) {
    auto path = std::make_shared<std::string>();
    CLI::App *command = app.add_subcommand("write-info", "Save the unit's device information as a text file");
    command->add_option("PATH", *path, "Text file to write")->required()->check(CliCheck_fileToWrite());
    command->callback(
        [path, &context] { context.exitCode = CliUnit_runService(context, &ServiceCommand_writeInfo, *path); });
}
