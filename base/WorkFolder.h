// Work folders: each job that keeps files on the PC (a package download, a version check) works in a
// folder of its own that it makes fresh, so that no one else's file or link can be in its way.
#pragma once

#include <string>

// Makes a new folder under base (which ends in "/") named prefix and six random characters, with mode
// 0700 (mkdtemp). Returns its path with a trailing "/", or "" when base is empty or no folder can be made.
[[nodiscard]] std::string WorkFolder_create(const std::string &base, const char *prefix);

// Removes a folder made by WorkFolder_create after its files were deleted. Only an empty folder goes:
// whatever else is in it stays. An empty path is ignored.
void WorkFolder_remove(const std::string &folder);
