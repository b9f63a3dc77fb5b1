// The Linux services of the main window.
#include "app/TorvaneDlg.h"

#include "package/ProvincePrompt.h"
#include "platform/CurlHttp.h"
#include "platform/HidrawPort.h"
#include "platform/SysfsStorage.h"
#include "platform/TempFolder.h"
#include "platform/UsbDiscovery.h"
#include "settings/ConfigureUnit.h"

TorvaneDlgServices TorvaneDlg_platformServices(Prompt *prompt) {
    TorvaneDlgServices services;
    services.prompt = prompt;
    services.portOpener = std::make_shared<HidrawPortOpener>();
    services.hidSource = [] { return UsbDiscovery_createHidSource(); };
    services.storage = SysfsStorage_create();
    services.registerNotifications = [](DeviceEventHandler handler, std::unique_ptr<DeviceMonitor> *monitor) {
        return KV_Usb_registerNotifications(std::move(handler), monitor);
    };
    services.httpSession = []() -> std::unique_ptr<HttpSession> { return std::make_unique<CurlHttpSession>(); };
    services.versionUrl = [] { return ChooseVersionUrl(); };
    services.tempFolder = [] { return Platform_tempFolder(); };
    services.provincePrompt = &ProvincePrompt_run;
    services.configureUnit = &ConfigureUnit;
    return services;
}
