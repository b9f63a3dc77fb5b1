#include "job/AbandonedUpdates.h"

#include "base/FileBeside.h"
#include "base/FileStream.h"
#include "common_k27/ShownText.h"
#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A line is a unit's key: one of the two prefixes, then a text without control characters.
bool isKey(const std::string &line) {
    const bool prefixed = line.rfind("serial ", 0) == 0 || line.rfind("path ", 0) == 0;
    return prefixed && line.size() <= kAbandonedKeyLimit && line.back() != ' ' && !ShownText_hasControl(line);
}

// The keys the file at path holds, in its order; none when it is missing or not to be read. False with *error
// when it is there but cannot be read (it is then left alone).
bool readKeys(const std::string &path, std::vector<std::string> *keys, std::string *error) {
    keys->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        *error = path + " is not this user's own file; it is left alone";
        return false;
    }
    // A file larger than the limit marks nothing: it is read no further and written anew at the next change.
    std::string text(std::min<size_t>(size_t(st.st_size), kAbandonedFileLimit + 1), '\0');
    const size_t got = FileStream_readUpTo(fd, text.data(), text.size());
    close(fd);
    if (got > kAbandonedFileLimit || uint64_t(st.st_size) > kAbandonedFileLimit) {
        return true;
    }
    text.resize(got);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;  // a last line without its end was cut short
        }
        const std::string line = text.substr(at, end - at);
        if (isKey(line) && std::find(keys->begin(), keys->end(), line) == keys->end()) {
            keys->push_back(line);
        }
        at = end + 1;
    }
    return true;
}

}  // namespace

std::string AbandonedUpdates_path() {
    const std::string folder = LogFile_folder();
    return folder.empty() ? std::string() : folder + "/" + kAbandonedFileName;
}

std::string AbandonedUpdates_key(const JobUnit &unit) {
    if (!unit.serial.empty()) {
        return "serial " + ShownText_escaped(unit.serial);
    }
    return unit.path.empty() ? std::string() : "path " + ShownText_escaped(unit.path);
}

bool AbandonedUpdates_isMarked(const std::string &path, const JobUnit &unit) {
    const std::string key = AbandonedUpdates_key(unit);
    std::vector<std::string> keys;
    std::string error;
    return !key.empty() && !path.empty() && readKeys(path, &keys, &error) &&
           std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool AbandonedUpdates_set(const std::string &path, const JobUnit &unit, bool abandoned, std::string *error) {
    const std::string key = AbandonedUpdates_key(unit);
    if (path.empty() || key.empty()) {
        *error = path.empty() ? "no state folder (set HOME or XDG_STATE_HOME)" : "the unit has no serial or path";
        return false;
    }
    if (!isKey(key)) {
        *error = "the unit's path is too long to be marked";
        return false;
    }
    std::vector<std::string> keys;
    if (!readKeys(path, &keys, error)) {
        return false;
    }
    const auto found = std::find(keys.begin(), keys.end(), key);
    if ((found != keys.end()) == abandoned && (!abandoned || found + 1 == keys.end())) {
        return true;  // already so (a new mark is the newest)
    }
    if (found != keys.end()) {
        keys.erase(found);
    }
    if (abandoned) {
        keys.push_back(key);
    }
    if (keys.size() > kAbandonedUnitsKept) {
        keys.erase(keys.begin(), keys.end() - ptrdiff_t(kAbandonedUnitsKept));
    }
    std::string text;
    for (const std::string &k : keys) {
        text += k + "\n";
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !LogFile_makeFolders(path.substr(0, slash), error)) {
        return false;
    }
    return FileBeside_replace(path, reinterpret_cast<const uint8_t *>(text.data()), text.size(), error);
}
