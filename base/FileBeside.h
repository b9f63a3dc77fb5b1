// A file written in place of another whole or not at all: its bytes go into a new private file beside the
// target, which is synced and renamed over the target only once it is complete. A failure on the way, a
// full disk or a file-size limit included, leaves the target as it was and removes the file beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Creates a new file beside target (same folder, hidden name "." + name + ".XXXXXX"), open for writing,
// mode 0600, created by mkostemp (O_CREAT | O_EXCL: never an existing file or a link). Returns its
// descriptor with *path set to its name, or -1 with errno set and nothing made.
[[nodiscard]] int FileBeside_create(const std::string &target, std::string *path);

// Writes size bytes of data into a new file beside target, gives it the mode of a new file of this user
// (0666 less the umask), syncs it and renames it over target. True when target now holds exactly these
// bytes. False with *error set to the reason ("No space left on device", "File too large" for a write past
// the file-size limit, whose signal the program must ignore) when any step failed: target is left as it
// was and nothing is left beside it. target must not be a folder; anything else in its place (a regular
// file, a link, which is replaced and never followed) is replaced.
[[nodiscard]] bool FileBeside_replace(const std::string &target, const uint8_t *data, size_t size, std::string *error);
