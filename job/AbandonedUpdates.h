// The window's own mark of units whose update was abandoned (the window closed while it wrote them), for when
// the history cannot say so: no history is kept or it cannot be used. One file in the user's state folder beside
// the history, one unit per line ("serial SN" or "path /dev/hidraw3", escaped), written whole or not at all. The
// file is outside input: it is read only when it is this user's regular file within kAbandonedFileLimit, and a
// line that is no unit's key is skipped.
#pragma once

#include "job/JobRecord.h"

#include <cstddef>
#include <string>

// Name of the mark's file in the state folder.
inline constexpr char kAbandonedFileName[] = "abandoned-updates";
// Largest file read; a larger one marks nothing and is written anew at the next change.
inline constexpr size_t kAbandonedFileLimit = 64 * 1024;
// Most units kept; the oldest marks go first.
inline constexpr size_t kAbandonedUnitsKept = 64;
// Longest line (key) kept: the most units kept fit the file whole.
inline constexpr size_t kAbandonedKeyLimit = kAbandonedFileLimit / kAbandonedUnitsKept - 1;

// The mark's file: kAbandonedFileName in the state folder (LogFile_folder()); "" when there is none.
std::string AbandonedUpdates_path();

// The key of unit in the file: "serial " and its serial when it has one, otherwise "path " and its node or image
// path, escaped; "" when it has neither.
std::string AbandonedUpdates_key(const JobUnit &unit);

// True when the file at path marks unit's update as abandoned. A file that is missing, not this user's regular
// file, larger than kAbandonedFileLimit or unreadable marks nothing.
bool AbandonedUpdates_isMarked(const std::string &path, const JobUnit &unit);

// Marks (abandoned true) or clears the mark of unit in the file at path, keeping the other units' marks (at most
// kAbandonedUnitsKept in all, the oldest dropped). Its missing folders are made with mode 0700; the file is
// replaced whole (FileBeside_replace) and only when it changes. True when the file now says so; false with
// *error saying why (the file left as it was), also for a unit with neither serial nor path or a key longer than
// kAbandonedKeyLimit.
[[nodiscard]] bool AbandonedUpdates_set(const std::string &path, const JobUnit &unit, bool abandoned,
                                        std::string *error);
