// Device enumeration and device-change notifications are the platform's job: libudev on Linux, a fixed
// list in tests. Discovery asks the enumeration source for the HID interfaces present now; the main
// window watches a device monitor and reacts to its arrival and removal events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HidDeviceSource {
public:
    virtual ~HidDeviceSource() = default;

    // Fills *paths with the device path texts of the HID interfaces present now, in enumeration order
    // (a path text carries the interface's ids as "vid_xxxx&pid_xxxx"). False when the list cannot be built.
    [[nodiscard]] virtual bool listInterfaces(std::vector<std::string> *paths) = 0;
};

// What happened to a device.
enum DeviceEventKind : uint32_t {
    DEVICE_ARRIVAL = 0x8000,          // a device interface appeared
    DEVICE_REMOVE_COMPLETE = 0x8004,  // a device interface is gone
};

// One device-change notification: its kind, its class number (1 USB device, 2 volume, 3 disk, 4 HID,
// 5 network adapter; see KV_Usb_classOfNotification) and the device path text.
struct DeviceEvent {
    uint32_t kind;
    int32_t deviceClass;
    std::string path;
};

using DeviceEventHandler = std::function<void(const DeviceEvent &event)>;

// Watches for device changes. Not synchronised: fd and dispatch belong to the thread that owns the monitor,
// which is also the thread the handler runs on.
class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;

    // A descriptor that polls readable when changes may be waiting; the owner hooks it into its event loop.
    virtual int fd() const = 0;

    // Takes every waiting change without blocking and hands each event to the handler, in order.
    virtual void dispatch() = 0;
};
