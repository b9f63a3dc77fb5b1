#include "tools/cli/CliUnit.h"

#include "app/Log.h"
#include "app/ProgressText.h"
#include "common_k27/KV_Machine.h"
#include "online/ClientTable.h"
#include "package/GbkText.h"
#include "platform/UsbDiscovery.h"

#include <cstdio>
#include <cstring>

namespace {

// The port name the simulated unit answers to.
constexpr char kSimPortPath[] = "sim:unit-image";

// Opens the simulated unit over the image for its one port name.
class SimImageOpener final : public HidPortOpener {
public:
    explicit SimImageOpener(std::shared_ptr<SimUnit> unit) : m_unit(std::move(unit)) {}
    std::unique_ptr<ReportChannel> open(const char *path) override {
        if (strcmp(path, kSimPortPath) != 0) {
            return nullptr;
        }
        opened = true;
        return SimUnit_connect(m_unit);
    }
    bool opened = false;

private:
    std::shared_ptr<SimUnit> m_unit;
};

// The console record format, on standard error: standard output is the command's result.
void stderrLogSink(uint32_t, const char *fileName, int32_t line, const char *function, uint32_t, int32_t level,
                   const char *message) {
    fprintf(stderr, "[%8s][%5d][%20s][%s]: %s\n", fileName, line, function, Log_levelName(level), message);
}

// Device progress on standard error: a line per whole percent of a transfer, and every message.
void printProgress(void *userValue, UnitDevice *device, uint32_t event, uint32_t value, uint32_t startTick) {
    auto *unit = static_cast<CliUnit *>(userValue);
    if (event == PROGRESS_EVENT_BEGIN) {
        unit->printedPercent = -1;
        return;
    }
    const int percent = int(value / 100);
    if (event == PROGRESS_EVENT_UPDATE && percent == unit->printedPercent) {
        return;
    }
    unit->printedPercent = percent;
    char text[512];
    ProgressText_device(text, sizeof text, device->progressMessage, value, startTick, Progress_tickCount());
    fprintf(stderr, "%s\n", GbkText_shown(text).c_str());
}

}  // namespace

bool CliUnit_open(const CliContext &context, CliUnit *unit) {
    Log_setSink(&stderrLogSink, 0);
    unit->device = UnitDevice_create(&IsClientAccepted, nullptr, &printProgress, unit);
    if (unit->device == nullptr) {
        fprintf(stderr, "torvane-cli: out of memory for the unit device\n");
        return false;
    }
    if (context.unitImage.empty()) {
        // The real unit, or the virtual unit TORVANE_VIRTUAL_UNIT names, through the platform's discovery.
        unit->accepted = Platform_findAndConnectUnit(unit->device, &unit->found);
        return true;
    }
    std::string failure;
    unit->sim = SimUnit_openImage(context.unitImage.c_str(), uint32_t(context.bootVersion), SIM_IMAGE_CREATE, &failure);
    if (unit->sim == nullptr) {
        fprintf(stderr, "torvane-cli: %s\n", failure.c_str());
        return false;
    }
    auto opener = std::make_shared<SimImageOpener>(unit->sim);
    UnitDevice_setPortOpener(unit->device, opener);
    unit->accepted = KV_Machine_connect(unit->device, kSimPortPath);
    unit->found = opener->opened;
    return true;
}

void CliUnit_close(CliUnit *unit) {
    UnitDevice_free(unit->device);
    unit->device = nullptr;
    unit->sim = nullptr;
}

std::string CliUnit_clientUtf8(const UnitDevice *device) {
    char gbk[kClientRecordSize + 1];
    KV_Machine_clientName(device, gbk, sizeof gbk);
    return GbkText_shown(gbk);
}

int CliUnit_runService(const CliContext &context, ServiceOutcome (*service)(UnitDevice *device, const char *path),
                       const std::string &path) {
    CliUnit unit;
    if (!CliUnit_open(context, &unit)) {
        CliUnit_close(&unit);
        return 1;
    }
    // A refused unit is not kept connected, so the command finds no hardware, as in the window.
    const char *text = kCliNoHardware;
    bool written = false;
    if (unit.accepted) {
        const ServiceOutcome outcome = service(unit.device, path.c_str());
        text = outcome.text;
        written = outcome.kind == SERVICE_WRITTEN;
    }
    fflush(stderr);
    fprintf(written ? stdout : stderr, "%s\n", text);
    CliUnit_close(&unit);
    return written ? 0 : 1;
}
