// Which unit a torvane-cli unit command drives when a bench has several: --unit names one by its USB serial,
// its hidraw node, its device path text, its USB port path or a virtual unit's image file. Without --unit the one
// unit present is taken; several are refused rather than one of them being taken silently.
#pragma once

#include "common_k27/RemovableStorage.h"
#include "platform/UsbDiscovery.h"
#include "tools/cli/CliCommands.h"

#include <chrono>
#include <string>
#include <vector>

// True for the commands that open one unit: info, update (without --all), verify, write-info, dump-server,
// settings, configure.
bool CliSelect_drivesOneUnit(const CLI::App *command);

// True when selector names port: its serial, device path text, node, USB port path, or the same image file.
bool CliSelect_matches(const UnitPort &port, const std::string &selector);

// Resolves context->unitSelector against the units present now into context->unitPath and context->unitPort
// (left empty when no unit is present and none was named, so that the command reports no hardware). When no unit is in
// HID mode, the units storage shows in disk mode are switched first and waited for up to deadline
// (CliDiskUnit_switchAll). Returns kCliExitSucceeded; kCliExitUsage with *problem the usage problem, after
// the list of units was printed on standard error; kCliExitFailed with *problem the message when units
// switched out of disk mode did not come back in time.
int CliSelect_resolve(CliContext *context, RemovableStorage *storage, std::chrono::milliseconds deadline,
                      std::string *problem);
