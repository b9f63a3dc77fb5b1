#include "base/WorkFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

std::string WorkFolder_create(const std::string &base, const char *prefix) {
    if (base.empty() || prefix == nullptr) {
        return "";
    }
    const std::string pattern = base + prefix + "XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
        return "";
    }
    return std::string(path.data()) + "/";
}

void WorkFolder_remove(const std::string &folder) {
    if (folder.empty()) {
        return;
    }
    // remove takes a folder only when it is empty (rmdir), never what is in it.
    std::error_code error;
    std::filesystem::remove(folder, error);
}
