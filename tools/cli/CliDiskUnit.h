// Units that show themselves as a USB disk (disk mode) are of no use to a unit command until they are in
// HID mode. The command line switches them as the window does (eject, then "1.txt" with the kick text) and
// waits for them to come back as HID units, asking the discovery again every kCliDiskPollInterval until a
// deadline passes.
#pragma once

#include "common_k27/RemovableStorage.h"
#include "platform/UsbDiscovery.h"

#include <chrono>
#include <string>
#include <vector>

// How long units switched out of disk mode have to come back in HID mode.
inline constexpr std::chrono::milliseconds kCliDiskSwitchDeadline{20000};
// How often the discovery is asked again while they are awaited.
inline constexpr std::chrono::milliseconds kCliDiskPollInterval{250};

// The units in HID mode present now, in the discovery's order (virtual units first).
std::vector<UnitPort> CliDiskUnit_hidUnits();

struct CliDiskSwitch {
    int switched = 0;             // units in disk mode that were switched
    int missing = 0;              // of those, how many had not come back when the deadline passed
    std::vector<UnitPort> units;  // the units in HID mode present at the end
};

// Switches every unit in disk mode storage shows (KV_Usb_diskUnits, KV_Usb_switchVolume) and waits until
// the discovery lists as many more units in HID mode than before the switch (hidBefore), or deadline has
// passed. Nothing is switched, and units holds the units present now, when storage shows none. A line on
// standard error says what is switched and how long it is waited for.
CliDiskSwitch CliDiskUnit_switchAll(RemovableStorage *storage, size_t hidBefore, std::chrono::milliseconds deadline);

// The message for units that did not come back: "1 unit switched out of disk mode did not come back in HID
// mode within 20 s", the deadline in whole seconds.
std::string CliDiskUnit_notBackText(const CliDiskSwitch &outcome, std::chrono::milliseconds deadline);
