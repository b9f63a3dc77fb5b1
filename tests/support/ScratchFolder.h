// Private scratch folders for tests: each one made new by mkdtemp (mode 0700) under the temporary folder, so no
// other local user can name it in advance or put links into it. The test removes it when it is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// Makes "<temporary folder>/torvane-<name>-XXXXXX" and returns its path; empty when it could not be made.
inline std::filesystem::path ScratchFolder_make(const std::string &name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("torvane-" + name + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
}
