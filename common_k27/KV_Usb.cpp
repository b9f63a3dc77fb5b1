// Finding the unit in HID mode and switching a unit in disk mode.
#include "common_k27/KV_Usb.h"

#include "TorvaneConfig.h"
#include "base/Bytes.h"
#include "base/FileStream.h"
#include "base/TextUtil.h"
#include "common_k27/KV_Machine.h"

#include <cstring>
#include <string>

namespace {

static_assert(sizeof(TorvaneConfig::kKickText) == 8, "the kick text is 7 characters");
constexpr int32_t kKickTextLength = 7;
// Paths live in buffers of 1024 bytes.
constexpr size_t kPathSize = 1024;
// White space trimmed from a vendor text.
constexpr char kBlanks[] = " \t\r\n";

// A device-interface class GUID as it is written: 32-bit, two 16-bit fields and eight bytes.
struct ClassGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Classes in table order: USB device, volume, disk, HID, network adapter.
constexpr ClassGuid kClassGuids[kNotificationClassCount] = {
    {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}},
    {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},
    {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},
    {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}},
    {0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}},
};

// The GUID's 16 bytes in memory: the three fields little-endian, then the eight bytes.
void encodeGuid(const ClassGuid &guid, uint8_t out[kClassGuidSize]) {
    Bytes_writeU32(out, kClassGuidSize, 0, guid.data1);
    Bytes_writeU16(out, kClassGuidSize, 4, guid.data2);
    Bytes_writeU16(out, kClassGuidSize, 6, guid.data3);
    std::memcpy(out + 8, guid.data4, sizeof guid.data4);
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool isPrintable(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// Value of one hexadecimal digit of the vendor text (blanks count as 0), or -1.
int hexDigit(char c) {
    c = lowerAscii(c);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        return 0;
    }
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Some disks report their vendor as the hexadecimal digits of its bytes. False when text is not such a
// form: a character that is no digit, or a byte that is neither 0 nor printable. The decoded text ends at
// its first 0 byte or at the last complete digit pair.
bool decodeHexVendor(const char *text, size_t length, std::string *decoded) {
    std::string bytes;
    uint8_t current = 0;
    int digits = 0;
    for (size_t i = 0; i < length; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) {
            return false;
        }
        current = uint8_t(current << 4 | digit);
        if (++digits == 2) {
            if (current != 0 && !isPrintable(current)) {
                return false;
            }
            bytes.push_back(char(current));
            current = 0;
            digits = 0;
        }
    }
    *decoded = bytes.substr(0, bytes.find('\0'));
    return true;
}

}  // namespace

bool KV_Usb_classGuid(int32_t classNumber, uint8_t guid[kClassGuidSize]) {
    if (classNumber < 1 || classNumber > kNotificationClassCount) {
        return false;
    }
    encodeGuid(kClassGuids[classNumber - 1], guid);
    return true;
}

int32_t KV_Usb_classOfNotification(const uint8_t *guid) {
    if (guid == nullptr) {
        return NOTIFY_CLASS_VOLUME;
    }
    for (int32_t i = 0; i < kNotificationClassCount; ++i) {
        uint8_t row[kClassGuidSize];
        encodeGuid(kClassGuids[i], row);
        if (std::memcmp(row, guid, kClassGuidSize) == 0) {
            return i + 1;
        }
    }
    return NOTIFY_CLASS_VOLUME;
}

bool KV_Usb_isUnitPath(const char *path) {
    if (path == nullptr) {
        return false;
    }
    std::string lowered(path);
    for (char &c : lowered) {
        c = lowerAscii(c);
    }
    char identity[32];
    Text_format(identity, sizeof identity, "vid_%04x&pid_%04x", unsigned(kUnitVendorId), unsigned(kUnitProductId));
    return lowered.find(identity) != std::string::npos;
}

bool KV_Usb_findAndConnect(UnitDevice *device, HidDeviceSource *source) {
    if (source == nullptr) {
        return false;
    }
    std::vector<std::string> paths;
    if (!source->listInterfaces(&paths)) {
        return false;
    }
    for (const std::string &path : paths) {
        if (KV_Usb_isUnitPath(path.c_str())) {
            return KV_Machine_connect(device, path.c_str());
        }
    }
    return false;
}

namespace {

// True when volume lies on a removable disk whose storage vendor text is the unit's.
bool isDiskUnit(RemovableStorage *storage, const StorageVolume &volume) {
    if (!storage->isRemovable(volume)) {
        return false;
    }
    uint8_t descriptor[kStorageDescriptorSize] = {};
    if (!storage->queryDescriptor(volume, descriptor, sizeof descriptor)) {
        return false;
    }
    const uint32_t vendorOffset = Bytes_u32(descriptor, sizeof descriptor, kStorageDescriptorVendorOffsetField);
    char vendor[kStorageDescriptorSize];
    KV_Usb_vendorText(descriptor, sizeof descriptor, int32_t(vendorOffset), vendor, sizeof vendor);
    return Text_equalsIgnoreCase(vendor, kUnitStorageVendor);
}

}  // namespace

std::vector<StorageVolume> KV_Usb_diskUnits(RemovableStorage *storage) {
    std::vector<StorageVolume> units;
    if (storage != nullptr) {
        for (const StorageVolume &volume : storage->volumes()) {
            if (isDiskUnit(storage, volume)) {
                units.push_back(volume);
            }
        }
    }
    return units;
}

bool KV_Usb_switchDiskUnit(RemovableStorage *storage) {
    if (storage == nullptr) {
        return false;
    }
    for (const StorageVolume &volume : storage->volumes()) {
        if (isDiskUnit(storage, volume)) {
            KV_Usb_switchVolume(storage, volume);
            return true;
        }
    }
    return false;
}

void KV_Usb_switchVolume(RemovableStorage *storage, const StorageVolume &volume) {
    if (storage == nullptr) {
        return;
    }
    // The eject comes first; the unit takes the file from the same root afterwards.
    storage->eject(volume);
    char path[kPathSize];
    if (Text_format(path, sizeof path, "%s%s", volume.root.c_str(), kSwitchFileName) >= 0) {
        FileStream *file = FileStream_open(path, FILESTREAM_WRITE);
        if (file != nullptr) {
            // A file that cannot be written is not reported: the unit switches or stays a disk.
            (void)FileStream_write(file, TorvaneConfig::kKickText, kKickTextLength);
            FileStream_close(file);
            storage->syncFile(path);
        }
    }
}

const char *KV_Usb_vendorText(const uint8_t *descriptor, size_t size, int32_t vendorOffset, char *destination,
                              size_t capacity) {
    if (destination == nullptr || capacity == 0) {
        return destination;
    }
    destination[0] = '\0';
    if (descriptor == nullptr || vendorOffset <= 0 || size_t(vendorOffset) >= size) {
        return destination;
    }
    // The text runs to its NUL, or to the end of the descriptor when it has none.
    const char *text = reinterpret_cast<const char *>(descriptor + vendorOffset);
    const size_t length = strnlen(text, size - size_t(vendorOffset));
    std::string decoded;
    if (!decodeHexVendor(text, length, &decoded)) {
        for (size_t i = 0; i < length; ++i) {
            if (!isPrintable(uint8_t(text[i]))) {
                return destination;
            }
        }
        decoded.assign(text, length);
    }
    const size_t first = decoded.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return destination;
    }
    const std::string trimmed = decoded.substr(first, decoded.find_last_not_of(kBlanks) + 1 - first);
    Text_copyBounded(capacity, trimmed.c_str(), destination, trimmed.size());
    return destination;
}
