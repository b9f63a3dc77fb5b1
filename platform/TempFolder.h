// The system's temporary folder, as the update job and the version check build their paths from it.
#pragma once

#include <string>

// The temporary folder with "/" as the separator and a trailing "/": $TMPDIR when it is set and
// names an existing folder, otherwise "/tmp/".
std::string Platform_tempFolder();
