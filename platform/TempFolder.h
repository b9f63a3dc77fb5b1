// The user's private folders: where the tool keeps its temporary files and its single-instance lock. Each
// is a directory of this user that no one else may enter; one that someone else made, or opened to
// others, is never used.
#pragma once

#include <string>

// True when path is a directory (not a link to one) owned by this user and closed to group and others.
bool Platform_isPrivateFolder(const std::string &path);

// Makes path as a folder with mode 0700, or finds it made already, and returns whether it is private
// (Platform_isPrivateFolder): a folder someone else made first is checked, not trusted.
bool Platform_makePrivateFolder(const std::string &path);

// One of the user's base folders: $variable when it is an absolute path, else underHome under $HOME (an absolute
// path); "" when neither is set so. Nothing is made or checked on disk.
std::string Platform_userFolder(const char *variable, const char *underHome);

// The user's cache folder for the tool, "torvane" under $XDG_CACHE_HOME (an absolute path) or else under
// $HOME/.cache, made private; without a trailing "/". "" when it is not private or cannot be made.
std::string Platform_cacheFolder();

// The private temporary folder under which downloads and version checks make their own new folders, with
// "/" as the separator and a trailing "/": the user's cache folder for the tool (packages may be large,
// and a runtime folder is a small memory disk), else $XDG_RUNTIME_DIR when it is private. "" when neither
// is available.
std::string Platform_tempFolder();
