// Removable storage on Linux, for the disk-mode scan.
//
// Where other systems have drive letters, this one has mounted volumes: every mount of a block device in
// the mount table is one "drive", its mount point the drive's root. The scan walks them by mount point in
// descending byte order (as drive letters go from z down to c); a device mounted twice counts once, at its
// first mount. Floppy drives (block devices "fdN", the a: and b: of drive letters) are never listed.
// A volume is removable when the sysfs "removable" attribute of its disk is 1 (a partition's disk is its
// parent in sysfs); a volume that spans other block devices (sysfs "slaves") has no one disk. The storage
// descriptor carries the disk's SCSI vendor text from sysfs ("device/vendor"). The eject is a SCSI eject
// request (CDROMEJECT) to the disk's node; it needs read access to the node and fails quietly without it.
#pragma once

#include "common_k27/RemovableStorage.h"

#include <memory>
#include <string>

// Where the storage looks: the real system by default; tests point these at a fake tree.
struct SysfsStorageRoots {
    std::string sysfs = "/sys";                    // holds class/block/<name>
    std::string mountTable = "/proc/self/mounts";  // mount table in fstab form
    std::string devices = "/dev";                  // holds the disks' nodes
};

// The Linux removable storage over roots.
std::unique_ptr<RemovableStorage> SysfsStorage_create(const SysfsStorageRoots &roots = SysfsStorageRoots());
