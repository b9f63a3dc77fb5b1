// Finding the unit on Linux: the HID interfaces are the hidraw nodes udev knows, each named by a path text
// that carries the USB ids of its HID parent ("/dev/hidraw3?vid_0416&pid_b500"), so KV_Usb_isUnitPath
// works on it as on any other path text. The virtual units named by TORVANE_VIRTUAL_UNIT are listed first.
//
// Device-change notifications come from one monitor that watches
//   class 1 (USB device)      udev "usb" devices of type "usb_device"
//   class 2 (volume)          the mount table: a block device mounted (arrival) or unmounted (removal);
//                             the path is the device node
//   class 3 (disk)            udev "block" devices (disks and partitions)
//   class 4 (HID)             udev "hidraw" nodes, and a virtual unit's image file appearing or going
//   class 5 (network adapter) udev "net" devices
// A removed hidraw node keeps the path text it was known by (its parent's ids cannot be read any more).
#pragma once

#include "common_k27/DeviceEnumeration.h"
#include "common_k27/UnitDevice.h"
#include "platform/VirtualUnit.h"

#include <memory>
#include <string>
#include <vector>

// Path text of the hidraw node whose HID parent carries hidId ("bus:vendor:product" in hexadecimal, as
// udev's HID_ID property gives it): "<node>?vid_%04x&pid_%04x"; the node alone when hidId is null or
// malformed.
std::string UsbDiscovery_hidPathText(const char *node, const char *hidId);

// One HID interface present now, as a bench lists it.
struct UnitPort {
    std::string path;      // device path text, as the enumeration source lists it and KV_Machine_connect takes it
    std::string node;      // the hidraw node, or the virtual unit's image file
    std::string portPath;  // the USB port chain ("1-2.3"), the same for every device in that hub port;
                           // kVirtualPortPath for a virtual unit; empty when udev names no USB parent
    std::string serial;    // the USB serial number (a virtual unit's from its serial file, sim/SimSerial.h); empty
                           // when the device has none
};

// Port path of every virtual unit.
inline constexpr char kVirtualPortPath[] = "virtual";

// Fills *ports with the HID interfaces present now, in the enumeration source's order (virtual units of
// virtualImage first, then the hidraw nodes). False when udev cannot be asked (the virtual units are still
// listed).
bool UsbDiscovery_listPorts(std::vector<UnitPort> *ports, const std::string &virtualImage = VirtualUnit_imagePath());

// The platform's enumeration source: the virtual units over the image files of virtualImage (one file, or
// several separated by ':'; none when empty), each while its file exists, in the list's order, then the hidraw nodes in
// udev's order (by sysfs path). Its list fails only when udev cannot be asked and there is no virtual unit to list.
std::unique_ptr<HidDeviceSource> UsbDiscovery_createHidSource(
    const std::string &virtualImage = VirtualUnit_imagePath());

// What the device monitor watches besides udev.
struct MonitorSources {
    std::string mountTable = "/proc/self/mounts";        // volumes mounted and unmounted
    std::string virtualImage = VirtualUnit_imagePath();  // the virtual units' image files, ':' between; empty: none
};

// Starts watching for device changes of the five classes; *monitor receives the monitor (null only when
// no monitor could be made at all). True when every source is watched (udev, the mount table, and the
// folder of every virtual unit's image); a monitor missing some source still reports the others.
bool KV_Usb_registerNotifications(DeviceEventHandler handler, std::unique_ptr<DeviceMonitor> *monitor,
                                  const MonitorSources &sources = MonitorSources());

// For front ends without a window: installs the Linux port opener on device and connects the first unit
// the platform's enumeration source lists (KV_Usb_findAndConnect). *found (may be null) tells whether a
// unit's interface was opened. Returns true when the unit was connected and accepted.
bool Platform_findAndConnectUnit(UnitDevice *device, bool *found);

// As Platform_findAndConnectUnit for the interface with device path text path (see UnitPort).
bool Platform_connectUnitAt(UnitDevice *device, const std::string &path, bool *found);
