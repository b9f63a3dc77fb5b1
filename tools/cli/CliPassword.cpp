#include "tools/cli/CliPassword.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Longest password taken.
constexpr size_t kMaxPassword = 1024;

// One line of stream, without its line end; false when nothing could be read.
bool readLine(FILE *stream, std::string *line) {
    line->clear();
    int c = 0;
    while ((c = fgetc(stream)) != EOF && c != '\n' && line->size() < kMaxPassword) {
        line->push_back(char(c));
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return c != EOF || !line->empty();
}

// Asks on the controlling terminal with echo off; false when there is no terminal.
bool askTerminal(std::string *password) {
    FILE *terminal = fopen("/dev/tty", "r+");
    if (terminal == nullptr) {
        return false;
    }
    const int fd = fileno(terminal);
    termios saved {};
    const bool quiet = tcgetattr(fd, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(fd, TCSAFLUSH, &silent);
    }
    fputs("Password: ", terminal);
    fflush(terminal);
    const bool read = readLine(terminal, password);
    if (quiet) {
        tcsetattr(fd, TCSAFLUSH, &saved);
    }
    fputs("\n", terminal);
    fclose(terminal);
    return read;
}

}  // namespace

bool CliPassword_read(const std::string &passwordFile, std::string *password, std::string *error) {
    if (!passwordFile.empty()) {
        FILE *file = fopen(passwordFile.c_str(), "r");
        const bool read = file != nullptr && readLine(file, password);
        if (file != nullptr) {
            fclose(file);
        }
        if (!read) {
            *error = "cannot read the password from " + passwordFile;
        }
        return read;
    }
    if (const char *fromEnvironment = getenv(kCliPasswordVariable)) {
        *password = fromEnvironment;
        return true;
    }
    if (askTerminal(password)) {
        return true;
    }
    *error = std::string("--user needs a password: --password-file, $") + kCliPasswordVariable + " or a terminal";
    return false;
}
