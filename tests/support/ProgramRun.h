// Runs a built program of the project from a test and catches its exit code and both outputs.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

struct ProgramRun {
    int exitCode;
    std::string out;
    std::string err;
};

// The whole content of a file, or "" when it cannot be read.
inline std::string ProgramRun_readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The last non-empty line of text (a program's final message).
inline std::string ProgramRun_lastLine(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

// Runs "'program' arguments" through the shell (arguments already quoted where needed), with standard
// output and error caught in files of folder.
inline ProgramRun ProgramRun_run(const std::string &program, const std::string &arguments,
                                 const std::filesystem::path &folder) {
    const std::filesystem::path out = folder / "stdout.txt";
    const std::filesystem::path err = folder / "stderr.txt";
    const std::string command =
        "'" + program + "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ProgramRun_readText(out), ProgramRun_readText(err)};
}
