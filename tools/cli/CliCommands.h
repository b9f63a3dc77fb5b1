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

// download URL TARGET [--resume N] [--max-rate R] [--user U --password P] [--proxy HOST:PORT]: one download,
// printing "START length offset", "PERCENT p", "SPEED s bytes" and "DONE code detail"; exit 0 on code 0.
void CliDownload_register(CLI::App &app, CliContext &context);

// check-version [--brand B | --url U]: fetches the version file and prints the internet version and the
// package URL, or the language list; exit 1 when there is no version file or the check failed.
void CliCheckVersion_register(CLI::App &app, CliContext &context);
