// What the command line's words are checked with while they are parsed, before any command runs, and the one
// way a command reports a bad command line.
#pragma once

#include "tools/cli/CliCommands.h"

#include <CLI/CLI.hpp>

#include <string>

// Prints "torvane-cli: " and the problem on standard error and returns kCliExitUsage.
int CliUsage_error(const std::string &problem);

// A file to write: not a folder, in a folder that exists. (Files to read use CLI::ExistingFile.)
CLI::Validator CliCheck_fileToWrite();
// The image of a simulated unit: as a file to write, and there; a missing one is refused with the hint to
// make it with make-unit.
CLI::Validator CliCheck_unitImage();
// An address the downloader can fetch: http or https, as it stands or with "http://" put in front.
CLI::Validator CliCheck_url();
