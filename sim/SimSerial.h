// The USB serial of a simulated unit. A real unit's serial is in its USB descriptor; a simulated unit's is kept
// in a small file beside its image ("<image>.serial"), so that the flash image stays the flash and nothing else.
// The file is outside input: it is read only when it is a regular file, by a bounded size, and a serial that is
// too long or holds anything but printable ASCII counts as none.
#pragma once

#include <string>

// Longest serial kept: what a USB string descriptor can hold.
inline constexpr size_t kUnitSerialMaxLength = 126;
// Name of the serial's file beside the image.
inline constexpr char kSimSerialSuffix[] = ".serial";

// True when serial is 1..kUnitSerialMaxLength printable ASCII characters (no blank at either end).
bool SimSerial_isValid(const std::string &serial);

// The serial of the simulated unit over image: its file's text without the line end; "" when there is no such
// regular file or its text is no valid serial.
std::string SimSerial_read(const std::string &image);

// Creates the serial file beside image (never over an existing file or a link, mode 0644) holding serial and a
// line end. False with *failure set when serial is no valid serial or the file could not be written whole (a
// file begun is removed).
[[nodiscard]] bool SimSerial_write(const std::string &image, const std::string &serial, std::string *failure);
