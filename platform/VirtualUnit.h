// The virtual unit: when TORVANE_VIRTUAL_UNIT names an image file, the platform's discovery lists a unit
// that is the simulated unit over that file, so the tool runs without hardware. Several image files
// separated by ':' are several units, each listed in its own right (an image path cannot hold a ':'). The unit is
// plugged in while the file exists: move a complete image into place to plug it in, remove or move it away to unplug it
// (the device monitor reports both). Each connection reads the file as the unit's flash and writes every erase and
// write the unit acknowledges through to it before the reply; a file removed while connected is no longer written.
#pragma once

#include "common_k27/ReportChannel.h"

#include <memory>
#include <string>
#include <vector>

// Environment variable that names the image file.
inline constexpr char kVirtualUnitVariable[] = "TORVANE_VIRTUAL_UNIT";
// Start of a virtual unit's device path text.
inline constexpr char kVirtualPathPrefix[] = "virtual:";

// Separates the image files of several virtual units in TORVANE_VIRTUAL_UNIT.
inline constexpr char kVirtualListSeparator = ':';

// The value of TORVANE_VIRTUAL_UNIT: one image file or several separated by ':'; empty when it is unset.
std::string VirtualUnit_imagePath();

// The image files of a TORVANE_VIRTUAL_UNIT value, in its order; empty parts and repeats are left out.
std::vector<std::string> VirtualUnit_imageList(const std::string &value);

// Device path text of the unit over image: "virtual:<image>?vid_0416&pid_b500".
std::string VirtualUnit_pathText(const std::string &image);

// True when path is a virtual unit's path text; *image (may be null) gets its image file.
bool VirtualUnit_parsePath(const char *path, std::string *image);

// True while the unit is plugged in: image names an existing regular file.
bool VirtualUnit_isPlugged(const std::string &image);

// Plugs the unit over image in: a channel to a simulated unit whose flash is the file (SimUnit_openImage). Null
// with *failure (may be null) set when the unit is not plugged in or the file is not a usable image (not a
// regular file, a length other than whole 4 KiB sectors from 1 MiB to 64 MiB, cannot be opened), or when
// another program holds the unit (*inUse, may be null, set then). The channel holds the unit lock on the
// file until it is freed.
std::unique_ptr<ReportChannel> VirtualUnit_open(const std::string &image, std::string *failure, bool *inUse = nullptr);
