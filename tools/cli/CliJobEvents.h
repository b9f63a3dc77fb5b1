// The events a job command (update, verify, check-version, download, make-unit) writes with --json: JSON Lines
// on standard output, "started" when it begins, "step" and "progress" from its progress display, "outcome" when
// it ends. With --json the command's words for people go to standard error, so standard output carries events
// only.
#pragma once

#include "tools/cli/CliCommands.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

// Adds --json to command: sets context.jsonLines when given.
void CliJobEvents_addOption(CLI::App *command, CliContext &context);

// With --json: the "started" event of command (its name), with the fields of details (shown texts) after it.
void CliJobEvents_started(const CliContext &context, const char *command, const nlohmann::ordered_json &details);

// With --json: the "outcome" event: succeeded, exitCode, message (a shown text, null when empty), then the
// fields of details.
void CliJobEvents_outcome(const CliContext &context, bool succeeded, int exitCode, const std::string &message,
                          const nlohmann::ordered_json &details);

// Where the command's own result words go: standard error with --json, else standard output.
FILE *CliJobEvents_resultStream(const CliContext &context);

// text as it goes into an event: null when empty, else the text shown escaped.
nlohmann::ordered_json CliJobEvents_text(const std::string &text);
