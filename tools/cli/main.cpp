// torvane-cli: the headless front end over the Torvane engine.
#include "tools/cli/CliCommands.h"

#include <cstdio>
#include <new>

int main(int argc, char **argv) {
    CLI::App app{"Torvane: update and configure the K27 unit without a window"};
    app.require_subcommand(1);
    CliContext context;
    app.add_option("--unit-image", context.unitImage,
                   "Use a simulated unit whose whole flash is this raw file, whole 4 KiB sectors from 1 to 64 MiB "
                   "(created as 8 MiB of 0xFF if missing)");
    app.add_option("--boot-version", context.bootVersion, "Boot version of the simulated unit")
        ->needs(app.get_option("--unit-image"));
    CliDownload_register(app, context);
    CliCheckVersion_register(app, context);
    CliInspect_register(app, context);
    CliInfo_register(app, context);
    CliUpdate_register(app, context);
    CliWriteInfo_register(app, context);
    CliDumpServer_register(app, context);
    CliSettings_register(app, context);
    CliConfigure_register(app, context);

    // A command that runs out of memory ends with a message and exit code 1, never with an uncaught
    // exception.
    try {
        CLI11_PARSE(app, argc, argv);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "torvane-cli: out of memory\n");
        return 1;
    }
    return context.exitCode;
}
