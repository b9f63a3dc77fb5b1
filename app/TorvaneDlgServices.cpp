// The Linux services of the main window.
#include "app/TorvaneDlg.h"

#include "app/ConfigureUnit.h"
#include "app/ProvincePrompt.h"
#include "base/Log.h"
#include "common_k27/ShownText.h"
#include "platform/CurlHttp.h"
#include "platform/HidrawPort.h"
#include "platform/SysfsStorage.h"
#include "platform/TempFolder.h"
#include "platform/TraceFile.h"
#include "platform/UsbDiscovery.h"

#include <cstdio>
#include <cstdlib>

// The listing's result is ignored; when no listed port has this path, a default UnitPlace is
// returned.
UnitPlace TorvaneDlg_unitPlace(const std::string &path, const std::string &virtualImage) {
    std::vector<UnitPort> ports;
    (void)UsbDiscovery_listPorts(&ports, virtualImage);
    for (const UnitPort &port : ports) {
        if (port.path == path) {
            return UnitPlace{port.portPath, port.serial, port.node};
        }
    }
    return UnitPlace{};
}

TorvaneDlgServices TorvaneDlg_platformServices(Prompt *prompt) {
    TorvaneDlgServices services;
    services.prompt = prompt;
    services.portOpener = std::make_shared<HidrawPortOpener>();
    services.hidSource = [] { return UsbDiscovery_createHidSource(); };
    // The virtual image path is read on every call, not once when the services are made.
    services.unitPlace = [](const std::string &path) { return TorvaneDlg_unitPlace(path, VirtualUnit_imagePath()); };
    services.storage = SysfsStorage_create();
    services.registerNotifications = [](DeviceEventHandler handler, std::unique_ptr<DeviceMonitor> *monitor) {
        return KV_Usb_registerNotifications(std::move(handler), monitor);
    };
    services.httpSession = []() -> std::unique_ptr<HttpSession> { return std::make_unique<CurlHttpSession>(); };
    services.versionUrl = [] { return ChooseVersionUrl(); };
    services.tempFolder = [] { return Platform_tempFolder(); };
    services.provincePrompt = &ProvincePrompt_run;
    services.configureUnit = &ConfigureUnit;
    // A trace the user asked for and cannot have is said on the terminal and in the log; the window runs without.
    services.traceRecorder = []() -> std::shared_ptr<ReportRecorder> {
        const char *path = std::getenv(kTraceFileVariable);
        if (path == nullptr || path[0] == '\0') {
            return nullptr;
        }
        std::string failure;
        std::shared_ptr<TraceFile> trace = TraceFile_open(path, &failure);
        // The failure text is escaped before it is written to the terminal and the log.
        failure = ShownText_escaped(failure);
        if (trace == nullptr) {
            std::fprintf(stderr, "torvane: no trace: %s\n", failure.c_str());
            Log_print("TorvaneDlg", __LINE__, "TorvaneDlg_platformServices", "no trace: %s", failure.c_str());
        }
        return trace;
    };
    return services;
}
