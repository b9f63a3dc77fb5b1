// Runs a built program of the project from a test and catches its exit code and both outputs; reads the texts
// and files tests look at, whole or line by line.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

struct ProgramRun {
    int exitCode;
    std::string out;
    std::string err;
};

// The whole content of a file, or "" when it cannot be read.
inline std::string ProgramRun_readText(const std::filesystem::path &path) {
    // One read of the file's size: a unit image is megabytes, and a character-wise copy of it costs
    // seconds in the sanitizer builds.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    std::string text(size_t(std::max<std::streamoff>(size, 0)), '\0');
    in.seekg(0);
    if (!in.read(text.data(), std::streamsize(text.size()))) {
        text.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    }
    return text;
}

// The lines of text without their line ends; a last line without an end is one too.
inline std::vector<std::string> ProgramRun_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of the file at path as ProgramRun_lines gives them; none when it cannot be read.
inline std::vector<std::string> ProgramRun_fileLines(const std::filesystem::path &path) {
    return ProgramRun_lines(ProgramRun_readText(path));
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
    const std::string command = "'" + program + "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ProgramRun_readText(out), ProgramRun_readText(err)};
}

// A program started in the background by ProgramRun_start: its process and where its outputs go.
struct ProgramStarted {
    pid_t pid;
    std::filesystem::path out;
    std::filesystem::path err;
};

// Starts program with arguments (no shell) in the background, its standard output and error caught in
// "<name>.out" and "<name>.err" of folder; pid 0 when it could not be started.
inline ProgramStarted ProgramRun_start(const std::string &program, const std::vector<std::string> &arguments,
                                       const std::filesystem::path &folder, const std::string &name) {
    ProgramStarted started{0, folder / (name + ".out"), folder / (name + ".err")};
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        started.pid = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// Runs program with arguments (no shell) with its standard input, output and error closed, as cron or a
// daemon wrapper may start it, and waits for it: its exit code, or -1 when it did not exit by itself.
inline int ProgramRun_withClosedStandardFds(const std::string &program, const std::vector<std::string> &arguments) {
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a program ProgramRun_start started to end: its exit code (-1 when a signal ended it) and outputs.
inline ProgramRun ProgramRun_finish(const ProgramStarted &started) {
    int status = 0;
    const bool ended = started.pid > 0 && ::waitpid(started.pid, &status, 0) == started.pid;
    return {ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1, ProgramRun_readText(started.out),
            ProgramRun_readText(started.err)};
}
