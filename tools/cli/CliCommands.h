// Subcommands of torvane-cli. Each command file adds its subcommand to the application; the command's
// callback stores the process exit code in the context.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

struct CliContext {
    std::string unitImage;   // --unit-image: a simulated unit over this raw flash file; empty: the real unit
    int bootVersion = 1046;  // --boot-version of the simulated unit
    int exitCode = 0;
};

// inspect PACKAGE [--json]: the header form, format version, client, sections, programs and provinces
// of a database package; exit code 1 when the file is not a package.
void CliInspect_register(CLI::App &app, CliContext &context);
