// Finding the unit: the unit's identity, the classes of device-change notifications, the HID search that
// connects the first unit found, and the disk-mode scan that switches a unit showing itself as a USB disk
// into HID mode. The platform supplies the HID enumeration and the removable storage behind interfaces.
// Nothing here logs or throws.
#pragma once

#include "common_k27/DeviceEnumeration.h"
#include "common_k27/RemovableStorage.h"
#include "common_k27/UnitDevice.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// USB ids of the unit's HID interface.
inline constexpr uint16_t kUnitVendorId = 0x0416;
inline constexpr uint16_t kUnitProductId = 0xB500;
// Storage vendor text of a unit in disk mode, compared without regard to case.
inline constexpr char kUnitStorageVendor[] = "velqorn";
// File in the root of a disk-mode unit that makes it restart in HID mode; it holds the kick text.
inline constexpr char kSwitchFileName[] = "1.txt";

// Size of a device-interface class GUID.
inline constexpr size_t kClassGuidSize = 16;

// Notification classes; the number is the class's position in the table.
enum NotificationClass : int32_t {
    NOTIFY_CLASS_USB_DEVICE = 1,
    NOTIFY_CLASS_VOLUME = 2,
    NOTIFY_CLASS_DISK = 3,
    NOTIFY_CLASS_HID = 4,
    NOTIFY_CLASS_NET = 5,
};
inline constexpr int32_t kNotificationClassCount = 5;

// Copies the 16 GUID bytes (in their in-memory form) of class number classNumber (1..5) to guid.
// False, guid untouched, for any other number.
[[nodiscard]] bool KV_Usb_classGuid(int32_t classNumber, uint8_t guid[kClassGuidSize]);

// Class number 1..5 of the notification whose class GUID is guid (16 bytes, all compared); 2 (volume)
// for a GUID not in the table and for a null guid.
int32_t KV_Usb_classOfNotification(const uint8_t *guid);

// True when the device path text names the unit's HID interface: "vid_0416&pid_b500" occurs in the
// lower-cased path. False for null.
bool KV_Usb_isUnitPath(const char *path);

// Lists the HID interfaces of source and connects the first one KV_Usb_isUnitPath accepts with
// KV_Machine_connect; later matches are never tried. Returns KV_Machine_connect's result; false when
// the list could not be built or nothing matched. The main window ignores the result.
[[nodiscard]] bool KV_Usb_findAndConnect(UnitDevice *device, HidDeviceSource *source);

// Walks the volumes of storage in their order; for the first removable one whose storage vendor text is
// "velqorn" (any case): ejects its media, then writes the 7-byte kick text as "1.txt" in its root (a file
// that cannot be written is not reported) and stops. True when a unit was switched.
[[nodiscard]] bool KV_Usb_switchDiskUnit(RemovableStorage *storage);

// Switches the unit in disk mode on volume (one of KV_Usb_diskUnits): ejects its media, then writes the
// kick text as "1.txt" in its root, as KV_Usb_switchDiskUnit does for the first one.
void KV_Usb_switchVolume(RemovableStorage *storage, const StorageVolume &volume);

// The volumes of storage, in its order, that a unit in disk mode shows: removable, with the storage vendor
// text "velqorn" (any case). Nothing is ejected or written.
std::vector<StorageVolume> KV_Usb_diskUnits(RemovableStorage *storage);

// Decodes the vendor text at vendorOffset of the size-byte storage descriptor into destination (cut to
// capacity - 1, NUL-terminated): read as hexadecimal digit pairs (blanks count as 0) while every byte is 0
// or printable, otherwise copied as it stands when every character is printable, otherwise empty; then
// trimmed of blanks. An offset of 0 or less, or past the buffer, gives the empty text. Returns destination.
const char *KV_Usb_vendorText(const uint8_t *descriptor, size_t size, int32_t vendorOffset, char *destination,
                              size_t capacity);
