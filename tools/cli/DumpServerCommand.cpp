// torvane-cli dump-server: the service command that saves the unit's server data area as a binary file.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliUnit.h"

#include "job/ServiceCommands.h"

#include <memory>

void CliDumpServer_register(CLI::App &app, CliContext &context) {
    auto output = std::make_shared<CliServiceOutput>();
    CLI::App *command = app.add_subcommand("dump-server", "Save the unit's server data area as a binary file");
    CliUnit_addServiceOutput(command, output.get(), "Binary file to write");
    command->callback([output, &context] {
        context.exitCode = CliUnit_runService(context, kJobDumpServer, &ServiceCommand_dumpServer, *output, "reading");
    });
}
