#include "tools/cli/CliPassword.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Longest password taken, in bytes.
constexpr size_t kMaxPassword = 1024;

// What became of reading one line.
enum class LineRead { Got, Nothing, TooLong };

// One line of stream, without its line end. A longer line than kMaxPassword is read to its end and
// counted, never kept: *length gets its real length then.
LineRead readLine(FILE *stream, std::string *line, uint64_t *length) {
    line->clear();
    uint64_t count = 0;
    int last = 0;
    int c = 0;
    while ((c = fgetc(stream)) != EOF && c != '\n') {
        if (count < kMaxPassword + 1) {
            line->push_back(char(c));
        }
        ++count;
        last = c;
    }
    // A carriage return before the line end belongs to the line end.
    if (last == '\r') {
        if (line->size() == count) {
            line->pop_back();
        }
        --count;
    }
    *length = count;
    if (count > kMaxPassword) {
        line->clear();
        return LineRead::TooLong;
    }
    line->resize(count);
    return c != EOF || count > 0 ? LineRead::Got : LineRead::Nothing;
}

std::string tooLongText(uint64_t length) {
    return "the password is " + std::to_string(length) + " bytes long; at most " + std::to_string(kMaxPassword) +
           " are taken";
}

// Asks on the controlling terminal with echo off; false when there is no terminal or nothing was typed.
// A line too long sets *error (and true is returned: the terminal was asked).
bool askTerminal(std::string *password, std::string *error) {
    FILE *terminal = fopen("/dev/tty", "r+");
    if (terminal == nullptr) {
        return false;
    }
    const int fd = fileno(terminal);
    termios saved{};
    const bool quiet = tcgetattr(fd, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(fd, TCSAFLUSH, &silent);
    }
    fputs("Password: ", terminal);
    fflush(terminal);
    uint64_t length = 0;
    const LineRead read = readLine(terminal, password, &length);
    if (quiet) {
        tcsetattr(fd, TCSAFLUSH, &saved);
    }
    fputs("\n", terminal);
    fclose(terminal);
    if (read == LineRead::TooLong) {
        *error = tooLongText(length);
    }
    return read != LineRead::Nothing;
}

}  // namespace

bool CliPassword_read(const std::string &passwordFile, std::string *password, std::string *error) {
    error->clear();
    if (!passwordFile.empty()) {
        FILE *file = fopen(passwordFile.c_str(), "re");
        uint64_t length = 0;
        const LineRead read = file != nullptr ? readLine(file, password, &length) : LineRead::Nothing;
        if (file != nullptr) {
            fclose(file);
        }
        if (read == LineRead::TooLong) {
            *error = tooLongText(length);
        } else if (read == LineRead::Nothing) {
            *error = "cannot read the password from " + passwordFile;
        }
        return error->empty();
    }
    if (const char *fromEnvironment = getenv(kCliPasswordVariable)) {
        const size_t length = strlen(fromEnvironment);
        if (length > kMaxPassword) {
            *error = tooLongText(length);
            return false;
        }
        *password = fromEnvironment;
        return true;
    }
    if (askTerminal(password, error)) {
        return error->empty();
    }
    *error = std::string("--user needs a password: --password-file, $") + kCliPasswordVariable + " or a terminal";
    return false;
}
