// The fault switches a test sets on a simulated unit over an image file through TORVANE_TEST_UNIT_FAULTS, and
// the hold of a stopped unit at the test's socket.
#include "sim/SimUnit.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The variable holds entries separated by ':', each "image?switch,switch"; a path holding ':' is
// split across entries.
constexpr char kEntrySeparator = ':';
constexpr char kSwitchesStart = '?';
constexpr char kSwitchSeparator = ',';
constexpr char kHoldSuffix[] = ".hold";

void setFailure(std::string *failure, const std::string &text) {
    if (failure != nullptr) {
        *failure = text;
    }
}

// A whole decimal or 0x hex number; false for anything else.
bool parseNumber(const std::string &text, uint64_t *value) {
    // strtoull would accept a sign, so one is refused up front. Base 0 also reads a leading 0 as
    // octal: "010" gives 8.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // Trailing text such as "5x" leaves end short of the terminator and is refused; errno catches
    // a value past the range of unsigned long long.
    if (errno != 0 || end == nullptr || *end != '\0') {
        return false;
    }
    *value = uint64_t(parsed);
    return true;
}

// True when image names the file fd has open.
bool sameFile(const std::string &image, int fd) {
    // Comparing device and inode lets an entry match the opened image through any path that names
    // it, relative or through a link.
    struct stat named {};
    struct stat open {};
    return ::stat(image.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// Sets the switches of one entry's list on unit.
bool applySwitches(SimUnit *unit, const std::string &image, const std::string &list, std::string *failure) {
    bool hold = false;
    int64_t stopAfter = -1;
    size_t start = 0;
    // Looping while start <= size also handles the text after the last comma; empty items from
    // ",," or a trailing comma are skipped.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(kSwitchSeparator, start), list.size());
        const std::string item = list.substr(start, end - start);
        start = end + 1;
        const size_t equals = item.find('=');
        const std::string name = item.substr(0, equals);
        uint64_t number = 0;
        // Any item with a name other than "hold" and the three numbered switches, or one whose
        // number does not parse, falls through to the failure. That includes "hold=1".
        const bool numbered = equals != std::string::npos && parseNumber(item.substr(equals + 1), &number);
        if (item.empty()) {
            continue;
        } else if (item == "hold") {
            hold = true;
        } else if (name == "stop-after-reports" && numbered) {
            stopAfter = int64_t(number);
        } else if (name == "corrupt-byte" && numbered && number < unit->flash.size()) {
            SimUnit_corruptByte(unit, number);
        } else if (name == "vanish-after-writes" && numbered && number > 0) {
            SimUnit_vanishAfterWrites(unit, number);
        } else {
            setFailure(failure, std::string(kSimTestFaultsVariable) + ": cannot use \"" + item + "\" for " + image);
            return false;
        }
    }
    // hold only names the socket that stop-after-reports waits at; for example
    // "img?hold,stop-after-reports=40" stops after 40 reports and waits at "img.hold".
    const std::string socket = hold ? image + kHoldSuffix : std::string();
    // sun_path needs room for a terminating zero byte, so the path must be shorter than the array.
    if (hold && socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
        setFailure(failure,
                   std::string(kSimTestFaultsVariable) + ": the hold socket path of " + image + " is too long");
        return false;
    }
    if (stopAfter >= 0) {
        SimUnit_stopAfterReports(unit, uint64_t(stopAfter), socket);
    }
    return true;
}

}  // namespace

// No variable set: the unit stays as it is.
bool SimUnit_applyTestFaults(SimUnit *unit, int fd, const char *value, std::string *failure) {
    if (value == nullptr) {
        return true;
    }
    const std::string entries(value);
    size_t start = 0;
    while (start < entries.size()) {
        const size_t end = std::min(entries.find(kEntrySeparator, start), entries.size());
        const std::string entry = entries.substr(start, end - start);
        start = end + 1;
        // rfind takes the last '?', so an image path may itself contain '?'.
        const size_t mark = entry.rfind(kSwitchesStart);
        const std::string image = entry.substr(0, mark);
        // Only the first entry naming this image is applied; entries without '?' or without a path
        // are skipped, and when nothing matches the unit stays unchanged.
        if (mark != std::string::npos && !image.empty() && sameFile(image, fd)) {
            return applySwitches(unit, image, entry.substr(mark + 1), failure);
        }
    }
    return true;
}

bool SimUnit_holdAtSocket(const std::string &path, std::string *failure) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        setFailure(failure, "the hold socket path " + path + " is too long");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The test must already listen at path; a refused connect fails the hold and closes the
    // socket.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        setFailure(failure, "nobody holds the unit at " + path + ": " + std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    static constexpr char kHeld[] = "held\n";
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a test that already closed into an error result instead of SIGPIPE;
        // the result is not checked.
        sent = ::send(fd, kHeld, sizeof kHeld - 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // Held until the test closes its end (or sends anything).
    char byte = 0;
    ssize_t got;
    do {
        // Blocks until the test sends a byte, closes its end, or an error other than EINTR occurs.
        // Each of these ends the hold and returns true.
        got = ::recv(fd, &byte, 1, 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return true;
}
