// The window's online version check, run once by torvane-cli: status texts on standard error, the end of
// the download handed from the downloader's thread to the command's thread like a posted message.
#pragma once

#include "online/VersionCheck.h"

#include <string>

// Fetches and reads the version file at url into *state. True when the check succeeded (a version record
// with both lines, or a language list); false when it failed, with its status text and, for a failed
// download, "Download result <code>, detail <detail>" and "torvane-cli: download failed: " with what failed
// in words on standard error.
bool CliVersionCheck_run(const std::string &url, VersionState *state);
