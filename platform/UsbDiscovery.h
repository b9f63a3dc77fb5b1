// Finding the unit on Linux: the HID interfaces are the hidraw nodes udev knows, each named by a path text
// that carries the USB ids of its HID parent ("/dev/hidraw3?vid_0416&pid_b500"), so KV_Usb_isUnitPath
// works on it as on any other path text. The virtual unit named by TORVANE_VIRTUAL_UNIT is listed first.
//
// Device-change notifications come from one monitor that watches
//   class 1 (USB device)      udev "usb" devices of type "usb_device"
//   class 2 (volume)          the mount table: a block device mounted (arrival) or unmounted (removal);
//                             the path is the device node
//   class 3 (disk)            udev "block" devices (disks and partitions)
//   class 4 (HID)             udev "hidraw" nodes, and the virtual unit's image file appearing or going
//   class 5 (network adapter) udev "net" devices
// A removed hidraw node keeps the path text it was known by (its parent's ids cannot be read any more).
#pragma once

#include "common_k27/DeviceEnumeration.h"
#include "common_k27/UnitDevice.h"
#include "platform/VirtualUnit.h"

#include <memory>
#include <string>

// Path text of the hidraw node whose HID parent carries hidId ("bus:vendor:product" in hexadecimal, as
// udev's HID_ID property gives it): "<node>?vid_%04x&pid_%04x"; the node alone when hidId is null or
// malformed.
std::string UsbDiscovery_hidPathText(const char *node, const char *hidId);

// The platform's enumeration source: the virtual unit over virtualImage while that file exists (none for
// an empty name), then the hidraw nodes in udev's order (by sysfs path). Its list fails only when udev
// cannot be asked and there is no virtual unit to list.
std::unique_ptr<HidDeviceSource> UsbDiscovery_createHidSource(const std::string &virtualImage = VirtualUnit_imagePath());

// What the device monitor watches besides udev.
struct MonitorSources {
    std::string mountTable = "/proc/self/mounts";      // volumes mounted and unmounted
    std::string virtualImage = VirtualUnit_imagePath();  // the virtual unit's image file; empty: none
};

// Starts watching for device changes of the five classes; *monitor receives the monitor (null only when
// no monitor could be made at all). True when every source is watched (udev, the mount table, and the
// virtual unit's folder when there is one); a monitor missing some source still reports the others.
bool KV_Usb_registerNotifications(DeviceEventHandler handler, std::unique_ptr<DeviceMonitor> *monitor,
                                  const MonitorSources &sources = MonitorSources());

// For front ends without a window: installs the Linux port opener on device and connects the first unit
// the platform's enumeration source lists (KV_Usb_findAndConnect). *found (may be null) tells whether a
// unit's interface was opened. Returns true when the unit was connected and accepted.
bool Platform_findAndConnectUnit(UnitDevice *device, bool *found);
