// The main window's services over the virtual unit of one image file, for window tests and benchmarks:
// the platform's own discovery, device monitor and port opener, watching that file and a mount table
// file of the caller's (so no real volume is looked at), no removable storage, no version file.
#pragma once

#include "app/TorvaneDlg.h"
#include "platform/CurlHttp.h"
#include "platform/HidrawPort.h"
#include "platform/UsbDiscovery.h"

#include <memory>
#include <string>

// prompt: answers every box and file dialog (not owned). image: one image file, or several with ':' between.
// tempFolder ends in "/".
inline TorvaneDlgServices VirtualWindowServices(Prompt *prompt, const std::string &image, const std::string &mountTable,
                                                const std::string &tempFolder) {
    TorvaneDlgServices services;
    services.prompt = prompt;
    services.portOpener = std::make_shared<HidrawPortOpener>();
    services.hidSource = [image] { return UsbDiscovery_createHidSource(image); };
    services.unitPlace = [image](const std::string &path) { return TorvaneDlg_unitPlace(path, image); };
    const MonitorSources sources{mountTable, image};
    services.registerNotifications = [sources](DeviceEventHandler handler, std::unique_ptr<DeviceMonitor> *monitor) {
        return KV_Usb_registerNotifications(std::move(handler), monitor, sources);
    };
    services.httpSession = []() -> std::unique_ptr<HttpSession> { return std::make_unique<CurlHttpSession>(5); };
    services.versionUrl = [] { return std::string(); };
    services.tempFolder = [tempFolder] { return tempFolder; };
    return services;
}
