// The two service commands an outside sender can give the main window, without their dialogs: saving the
// unit's device information as text and saving the unit's server data area as a binary file. The window
// asks for the path, calls these and shows the outcome's text with its caption and icon.
#pragma once

#include "common_k27/UnitDevice.h"
#include "job/ServiceLine.h"

#include <string>

// Ids of the service commands an outside sender can give the window through its socket.
inline constexpr uint32_t SERVICE_ID_ABOUT_FIRST = 16;  // system commands 16..31: about box
inline constexpr uint32_t SERVICE_ID_ABOUT_LAST = 31;
inline constexpr uint32_t SERVICE_ID_DEVICE_INFO_FILE = 10000;  // system command and command
inline constexpr uint32_t SERVICE_ID_SERVER_DATA_FILE = 10001;  // system command only

// True when id is a service command of that kind; every other id is refused.
bool ServiceCommand_isAccepted(ServiceCommandKind kind, uint32_t id);

enum ServiceOutcomeKind : int {
    SERVICE_READY = 0,          // a unit is connected: ask for the path (text is empty)
    SERVICE_NOT_CONNECTED = 1,  // "   No hardware connected!", error icon, default caption
    SERVICE_WRITTEN = 2,        // "Write Ok!", caption "Tips", no icon
    SERVICE_NOT_WRITTEN = 3,    // "Write Error!", error icon, default caption
};

struct ServiceOutcome {
    ServiceOutcomeKind kind;
    const char *text;     // the message box text (static)
    const char *caption;  // "Tips", or null for the default caption
    bool errorIcon;
};

// Before the file dialog: SERVICE_READY when a unit is connected, else SERVICE_NOT_CONNECTED.
[[nodiscard]] ServiceOutcome ServiceCommand_check(const UnitDevice *device);

// Writes the device information lines to path, and when serial (the unit's USB serial) is not empty a line
// "serial:<serial>" after them, shown escaped: SERVICE_WRITTEN, SERVICE_NOT_WRITTEN (the file could not be
// created or written whole) or SERVICE_NOT_CONNECTED.
[[nodiscard]] ServiceOutcome ServiceCommand_writeInfo(UnitDevice *device, const char *path,
                                                      const std::string &serial = std::string());

// Reads the unit's server data area (address and size from the main-setting block) in whole 256-byte
// blocks with one progress run headed "Load " and saves its full size to path; bytes of a last partial
// block are written as zeros. On failure the progress message becomes "out memory！", "read fail！" or
// "open file fail！" (GBK) and the outcome is SERVICE_NOT_WRITTEN; a file not written whole is too.
// Nothing is written to the unit.
[[nodiscard]] ServiceOutcome ServiceCommand_dumpServer(UnitDevice *device, const char *path);
