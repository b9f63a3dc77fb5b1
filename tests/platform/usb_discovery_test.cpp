// Finding the unit: the path test, the class of a notification, the HID search that connects only the
// first match (a fixed enumeration list and simulated units), and the storage vendor text decoding.
#include "common_k27/KV_Usb.h"
#include "platform/UsbDiscovery.h"
#include "sim/SimUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Enumeration source double: a fixed list, or a list that cannot be built.
class FixedListSource final : public HidDeviceSource {
public:
    FixedListSource(std::vector<std::string> paths, bool listable = true)
        : paths_(std::move(paths)), listable_(listable) {}
    bool listInterfaces(std::vector<std::string> *paths) override {
        *paths = paths_;
        return listable_;
    }

private:
    std::vector<std::string> paths_;
    bool listable_;
};

// Opens a simulated unit per known path and records every path it was asked for.
class SimUnitsOpener final : public HidPortOpener {
public:
    std::unique_ptr<ReportChannel> open(const char *path) override {
        asked.push_back(path);
        const auto unit = units.find(path);
        return unit != units.end() ? SimUnit_connect(unit->second) : nullptr;
    }
    std::map<std::string, std::shared_ptr<SimUnit>> units;
    std::vector<std::string> asked;
};

struct DeviceWithUnits {
    std::shared_ptr<SimUnitsOpener> opener = std::make_shared<SimUnitsOpener>();
    UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);

    DeviceWithUnits() { UnitDevice_setPortOpener(device, opener); }
    ~DeviceWithUnits() { UnitDevice_free(device); }
    DeviceWithUnits(const DeviceWithUnits &) = delete;
    DeviceWithUnits &operator=(const DeviceWithUnits &) = delete;

    std::shared_ptr<SimUnit> addUnit(const std::string &path) {
        auto unit = SimUnit_create(0x100000);
        opener->units[path] = unit;
        return unit;
    }
};

// The in-memory bytes of a GUID written as text ("A5DCBF10-6530-11D2-901F-00C04FB951ED"): the first
// three fields little-endian, the last eight bytes in order.
std::vector<uint8_t> guidBytes(const std::string &text) {
    auto hex = [&](size_t at, size_t digits) { return std::stoul(text.substr(at, digits), nullptr, 16); };
    std::vector<uint8_t> bytes;
    const unsigned long data1 = hex(0, 8);
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(uint8_t(data1 >> (8 * i)));
    }
    for (size_t at : {9u, 14u}) {
        const unsigned long field = hex(at, 4);
        bytes.push_back(uint8_t(field));
        bytes.push_back(uint8_t(field >> 8));
    }
    for (size_t at : {19u, 21u, 24u, 26u, 28u, 30u, 32u, 34u}) {
        bytes.push_back(uint8_t(hex(at, 2)));
    }
    return bytes;
}

// Decodes text placed at offset 16 of a zeroed 1024-byte descriptor.
std::string vendorOf(const std::string &text) {
    uint8_t descriptor[kStorageDescriptorSize] = {};
    std::memcpy(descriptor + 16, text.data(), text.size());
    char vendor[kStorageDescriptorSize];
    return KV_Usb_vendorText(descriptor, sizeof descriptor, 16, vendor, sizeof vendor);
}

}  // namespace

TEST(UsbDiscovery, UnitPathIsFoundInAnyCaseAndOnlyForTheUnitsIds) {
    struct Case {
        const char *path;
        bool unit;
    };
    const Case cases[] = {
        {"\\\\?\\HID#VID_0416&PID_B500#7&2f8a1c3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true},
        {"/dev/hidraw3?vid_0416&pid_b500", true},
        {"virtual:/tmp/Unit.IMG?VID_0416&Pid_B500", true},
        {"\\\\?\\HID#VID_0416&PID_B501#7&2f8a1c3&0&0000", false},
        {"/dev/hidraw3?vid_0417&pid_b500", false},
        {"/dev/hidraw3", false},
        {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KV_Usb_isUnitPath(c.path), c.unit) << c.path;
    }
    EXPECT_FALSE(KV_Usb_isUnitPath(nullptr));
}

TEST(UsbDiscovery, HidrawPathTextCarriesTheParentsIds) {
    EXPECT_EQ(UsbDiscovery_hidPathText("/dev/hidraw3", "0003:00000416:0000B500"), "/dev/hidraw3?vid_0416&pid_b500");
    EXPECT_TRUE(KV_Usb_isUnitPath(UsbDiscovery_hidPathText("/dev/hidraw3", "0003:00000416:0000B500").c_str()));
    EXPECT_EQ(UsbDiscovery_hidPathText("/dev/hidraw0", "0005:0000046D:0000B01A"), "/dev/hidraw0?vid_046d&pid_b01a");
    // Without usable ids the node alone is listed, and it is not the unit.
    EXPECT_EQ(UsbDiscovery_hidPathText("/dev/hidraw1", nullptr), "/dev/hidraw1");
    EXPECT_EQ(UsbDiscovery_hidPathText("/dev/hidraw1", "0003:00000416"), "/dev/hidraw1");
    EXPECT_EQ(UsbDiscovery_hidPathText("/dev/hidraw1", "0003:00000416:0000B500x"), "/dev/hidraw1");
}

TEST(UsbDiscovery, NotificationClassesFollowTheTableAndUnknownGuidsAreVolumes) {
    const char *classes[] = {
        "A5DCBF10-6530-11D2-901F-00C04FB951ED",  // USB device
        "53F5630D-B6BF-11D0-94F2-00A0C91EFB8B",  // volume
        "53F56307-B6BF-11D0-94F2-00A0C91EFB8B",  // disk
        "4D1E55B2-F16F-11CF-88CB-001111000030",  // HID
        "AD498944-762F-11D0-8DCB-00C04FC3358C",  // network adapter
    };
    for (int32_t i = 0; i < 5; ++i) {
        const std::vector<uint8_t> guid = guidBytes(classes[i]);
        EXPECT_EQ(KV_Usb_classOfNotification(guid.data()), i + 1) << classes[i];
        uint8_t stamped[kClassGuidSize];
        ASSERT_TRUE(KV_Usb_classGuid(i + 1, stamped));
        EXPECT_EQ(std::vector<uint8_t>(stamped, stamped + kClassGuidSize), guid);
    }
    // The HID GUID with its last byte changed, and an unrelated GUID, count as volumes.
    std::vector<uint8_t> nearHid = guidBytes(classes[3]);
    nearHid[15] ^= 1;
    EXPECT_EQ(KV_Usb_classOfNotification(nearHid.data()), NOTIFY_CLASS_VOLUME);
    EXPECT_EQ(KV_Usb_classOfNotification(guidBytes("745A17A0-74D3-11D0-B6FE-00A0C90F57DA").data()),
              NOTIFY_CLASS_VOLUME);
    uint8_t unused[kClassGuidSize];
    EXPECT_FALSE(KV_Usb_classGuid(0, unused));
    EXPECT_FALSE(KV_Usb_classGuid(6, unused));
}

TEST(UsbDiscovery, OnlyTheFirstOfTwoMatchingInterfacesIsConnected) {
    DeviceWithUnits d;
    const std::string mouse = "/dev/hidraw0?vid_046d&pid_c52b";
    const std::string first = "/dev/hidraw1?vid_0416&pid_b500";
    const std::string second = "/dev/hidraw2?VID_0416&PID_B500";
    auto unrelated = d.addUnit(mouse);
    auto firstUnit = d.addUnit(first);
    auto secondUnit = d.addUnit(second);
    FixedListSource source({mouse, first, second});

    EXPECT_TRUE(KV_Usb_findAndConnect(d.device, &source));
    EXPECT_TRUE(UnitDevice_isConnected(d.device));
    EXPECT_EQ(d.opener->asked, std::vector<std::string>{first});
    EXPECT_FALSE(firstUnit->commands.empty());
    EXPECT_TRUE(secondUnit->commands.empty());
    EXPECT_TRUE(unrelated->commands.empty());
}

TEST(UsbDiscovery, SearchStopsAtTheFirstMatchWhateverItsResult) {
    // The first match cannot be opened: the second one is not tried.
    DeviceWithUnits d;
    const std::string first = "/dev/hidraw1?vid_0416&pid_b500";
    const std::string second = "/dev/hidraw2?vid_0416&pid_b500";
    auto secondUnit = d.addUnit(second);
    FixedListSource source({first, second});
    EXPECT_FALSE(KV_Usb_findAndConnect(d.device, &source));
    EXPECT_FALSE(UnitDevice_isConnected(d.device));
    EXPECT_EQ(d.opener->asked, std::vector<std::string>{first});
    EXPECT_TRUE(secondUnit->commands.empty());

    // A list that cannot be built, or one without the unit, opens nothing.
    DeviceWithUnits e;
    e.addUnit(first);
    FixedListSource broken({first}, false);
    FixedListSource others({"/dev/hidraw0?vid_0416&pid_b501"});
    EXPECT_FALSE(KV_Usb_findAndConnect(e.device, &broken));
    EXPECT_FALSE(KV_Usb_findAndConnect(e.device, &others));
    EXPECT_FALSE(KV_Usb_findAndConnect(e.device, nullptr));
    EXPECT_TRUE(e.opener->asked.empty());
}

TEST(UsbDiscovery, VendorTextPlainPaddedHexadecimalAndNonPrintable) {
    struct Case {
        std::string text;
        std::string vendor;
    };
    const Case cases[] = {
        {"velqorn", "velqorn"},
        {"velqorn ", "velqorn"},
        {"  VELQORN  ", "VELQORN"},
        {"76656c716f726e20", "velqorn"},           // "velqorn " as sixteen digits
        {"76656C716F726E20", "velqorn"},           // digits in capitals
        {"76656c716f726e2", "velqorn"},            // an incomplete last pair is dropped
        {"2076656c716f726e", "velqorn"},           // a leading blank byte, trimmed
        {"76656c710a726e20", "76656c710a726e20"},  // a decoded line feed: read as plain text
        {"76656c00716f726e", "vel"},               // a decoded 0 byte ends the text
        {"velq\x01orn", ""},                       // a non-printable character empties the text
        {"velq\xB0orn", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vendorOf(c.text), c.vendor) << c.text;
    }
}

TEST(UsbDiscovery, VendorTextOffsetsOutsideTheDescriptorGiveNoText) {
    uint8_t descriptor[64];
    std::memset(descriptor, 'v', sizeof descriptor);  // no terminator anywhere
    char vendor[128] = "stale";
    EXPECT_STREQ(KV_Usb_vendorText(descriptor, sizeof descriptor, 0, vendor, sizeof vendor), "");
    EXPECT_STREQ(KV_Usb_vendorText(descriptor, sizeof descriptor, -4, vendor, sizeof vendor), "");
    EXPECT_STREQ(KV_Usb_vendorText(descriptor, sizeof descriptor, 64, vendor, sizeof vendor), "");
    // A text without a terminator ends with the descriptor.
    EXPECT_EQ(std::string(KV_Usb_vendorText(descriptor, sizeof descriptor, 60, vendor, sizeof vendor)), "vvvv");
    // The destination's capacity cuts the text.
    char small[4];
    EXPECT_STREQ(KV_Usb_vendorText(descriptor, sizeof descriptor, 1, small, sizeof small), "vvv");
}
