// Removable storage is the platform's job: on Linux the mount table, sysfs and an eject request to the
// disk; in tests a fake sysfs tree with temporary folders as mount roots. The disk-mode scan walks the
// volumes through this interface and writes the switch file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Size of the storage descriptor buffer the scan hands to queryDescriptor.
inline constexpr size_t kStorageDescriptorSize = 1024;
// Offset of the u32 vendor-text offset inside a storage descriptor (the standard device descriptor layout).
inline constexpr size_t kStorageDescriptorVendorOffsetField = 12;

// One mounted volume, as a drive letter is one on other systems.
struct StorageVolume {
    std::string root;    // folder the volume is reached at, ending in "/"
    std::string device;  // the platform's name of the volume (a block device node on Linux)
};

class RemovableStorage {
public:
    virtual ~RemovableStorage() = default;

    // The volumes in the order the scan examines them. Volumes that are never to be examined (floppy
    // drives) are left out.
    virtual std::vector<StorageVolume> volumes() = 0;

    // True when the volume lies on a removable disk; a fixed disk is never opened or queried.
    virtual bool isRemovable(const StorageVolume &volume) = 0;

    // Fills descriptor (size bytes, zeroed by the caller) with the standard storage descriptor of the one
    // disk the volume lies on: the u32 at kStorageDescriptorVendorOffsetField is the offset of the
    // zero-terminated vendor text (0 when the disk has none). False when the volume cannot be opened,
    // spans several disks, or its disk cannot be queried.
    [[nodiscard]] virtual bool queryDescriptor(const StorageVolume &volume, uint8_t *descriptor, size_t size) = 0;

    // Asks the volume's disk to eject its media. The result is not used: the switch goes on either way.
    virtual void eject(const StorageVolume &volume) = 0;

    // Makes the file just written at path reach the disk now, as a removable drive without write caching
    // does by itself.
    virtual void syncFile(const char *path) = 0;
};
