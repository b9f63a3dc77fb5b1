// torvane-cli write-info: the service command that saves the unit's device information as text.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliUnit.h"

#include "job/ServiceCommands.h"

#include <memory>

// Registers the write-info subcommand. The output options live in a shared object because the
// callback keeps a copy of the pointer, while context is captured by reference and must outlive
// the parse that runs the callback.
void CliWriteInfo_register(CLI::App &app, CliContext &context) {
    auto output = std::make_shared<CliServiceOutput>();
    CLI::App *command = app.add_subcommand("write-info", "Save the unit's device information as a text file");
    CliUnit_addServiceOutput(command, output.get(), "Text file to write");
    command->callback([output, &context] {
        // The serial is read when the command runs, after the unit has been chosen, and the lambda
        // holds it by reference, which stays valid only while CliUnit_runService runs.
        const std::string serial = CliUnit_identity(context).serial;
        context.exitCode = CliUnit_runService(
            context, kJobWriteInfo,
            [&serial](UnitDevice *device, const char *path) { return ServiceCommand_writeInfo(device, path, serial); },
            *output, nullptr);
    });
}
