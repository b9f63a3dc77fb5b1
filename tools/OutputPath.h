// Checks a command-line tool makes on a file it is asked to write, before it changes anything.
#pragma once

#include <sys/stat.h>

#include <string>

// Why path cannot be a file to write ("is a folder, not a file: PATH", "no such folder: FOLDER"), or ""
// when it can: it is not a folder and the folder it would be in exists.
inline std::string OutputPath_problem(const std::string &path) {
    struct stat st;
    if (path.empty()) {
        return "the file name is empty";
    }
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return "is a folder, not a file: " + path;
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "no such folder: " + folder;
    }
    return "";
}
