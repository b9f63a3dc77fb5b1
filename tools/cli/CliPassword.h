// A password for torvane-cli that never stands on the command line, where every user of the machine can
// read it in the process list.
#pragma once

#include <string>

// Environment variable that may carry the password.
inline constexpr char kCliPasswordVariable[] = "TORVANE_PASSWORD";

// The password from the first line of passwordFile (when not empty; its line end not included), else from
// $TORVANE_PASSWORD, else asked on the terminal without echo. False with *error set when there is none
// (no file to read, no variable, no terminal) or it is longer than 1024 bytes: such a password is refused
// with its real length, never cut.
bool CliPassword_read(const std::string &passwordFile, std::string *password, std::string *error);
