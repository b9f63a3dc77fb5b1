/*
 * Keeps a simulated unit's serial in a file beside its image, using plain POSIX calls. Both
 * directions pass through SimSerial_isValid, and read strips the one newline that write adds, so a
 * serial written reads back unchanged.
 */
#include "sim/SimSerial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool SimSerial_isValid(const std::string &serial) {
    // A blank at either end is refused: " AB" and "AB " are no serials.
    if (serial.empty() || serial.size() > kUnitSerialMaxLength || serial.front() == ' ' || serial.back() == ' ') {
        return false;
    }
    for (const unsigned char c : serial) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

std::string SimSerial_read(const std::string &image) {
    if (image.empty()) {
        return std::string();
    }
    const std::string path = image + kSimSerialSuffix;
    // O_NONBLOCK keeps a FIFO at this path from stalling the open; anything that is not a regular
    // file is refused at the fstat.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    struct stat st;
    // Two bytes past the limit: a 126-character serial plus its newline fits, and 127 characters
    // plus a newline read as 128 bytes, which stay too long after the newline goes.
    char text[kUnitSerialMaxLength + 2];
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        got = read(fd, text, sizeof text);
    }
    close(fd);
    if (got <= 0) {
        return std::string();
    }
    std::string serial(text, size_t(got));
    // Only one trailing newline is removed; a "\r\n" ending keeps the '\r' and fails validation.
    if (serial.back() == '\n') {
        serial.pop_back();
    }
    return SimSerial_isValid(serial) ? serial : std::string();
}

bool SimSerial_write(const std::string &image, const std::string &serial, std::string *failure) {
    if (!SimSerial_isValid(serial)) {
        *failure = "a serial is 1 to " + std::to_string(kUnitSerialMaxLength) + " printable ASCII characters";
        return false;
    }
    const std::string path = image + kSimSerialSuffix;
    // O_EXCL and O_NOFOLLOW make the open fail on an existing file or a symbolic link instead of
    // writing through it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *failure = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    const std::string text = serial + "\n";
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        *failure = "cannot write " + path + ": " + strerror(errno);
        // The partly written file is removed, so a later read finds no serial rather than a broken
        // one.
        unlink(path.c_str());
        return false;
    }
    return true;
}
