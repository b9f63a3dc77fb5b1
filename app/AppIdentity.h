// How the desktop tool names itself to the desktop: the desktop file id of its menu entry as its desktop
// file name and window class, and its window icon at every size the artwork is drawn in, so docks and task
// bars show the window under its launcher with the tool's own icon.
#pragma once

#include <QIcon>

#include <cstdint>
#include <string>

// The version number the tool's version label carries.
inline constexpr int32_t kAppVersionNumber = 420;

// Sets the application's name (the class part of the X11 window class) and desktop file name to the desktop
// file id, and its default window icon to AppIdentity_icon(). Call once, after the QApplication exists and
// the resources are initialised.
void AppIdentity_apply();

// The window icon with every size of res/icons/hicolor (16 to 256 pixels) from the resources.
QIcon AppIdentity_icon();

// The tool's version label, shown in the window's menu and the about box: build brand + "Version" + 420, the word
// in the window's language (UTF-8).
std::string AppIdentity_versionLabel();
