// The folder of the package the user chose last, kept across runs in the user's config folder, so that the
// window's file dialogs start there in the next run too. What the file says is checked before it is used: the
// file may be old, edited by hand or written by something else.
#pragma once

#include <string>

// The file the folder is kept in: "torvane/torvane.conf" under $XDG_CONFIG_HOME when that is an absolute path,
// otherwise under $HOME/.config; "" when neither is set to an absolute path. Read again at each call.
std::string PackageMemory_file();

// The remembered folder when it can still serve: an absolute path of at most 1023 bytes naming an existing
// folder. "" when nothing is remembered, the file cannot be read, or the folder is gone or the value is junk.
std::string PackageMemory_folder();

// Remembers the folder of packagePath (made absolute from the working folder). Returns false when the path has
// no folder within 1023 bytes or the file cannot be written; the window then only keeps it for this run.
bool PackageMemory_remember(const std::string &packagePath);
