// Fuzz target: a report trace of arbitrary bytes, as a user may hand one in from a real unit. The trace is
// read; every report read must come back the same when its line is written and read again; and the reports
// are served to the tool as a recorded unit while it connects, so what the trace says the unit sent goes
// through the tool's reply checks.
//
//     report_trace_fuzz --make-seeds DIR   records a simulated unit's connect as a trace into DIR
//     report_trace_fuzz DIR [libFuzzer options]
#include "base/Log.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/ReportTrace.h"
#include "common_k27/UnitDevice.h"
#include "fuzz/FuzzInput.h"
#include "sim/ReplayUnit.h"
#include "sim/SimUnit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

void dropRecord(uint32_t, const char *, int32_t, const char *, uint32_t, int32_t, const char *) {}

int acceptClient(void *, const char *) {
    return 1;
}

// Keeps a trace in memory.
class TextRecorder final : public ReportRecorder {
public:
    void append(const char *line, size_t length) override { text.append(line, length); }
    std::string text = std::string(kReportTraceHeader) + "\n";
};

class SimOpener final : public HidPortOpener {
public:
    explicit SimOpener(std::shared_ptr<SimUnit> unit) : unit_(std::move(unit)) {}
    std::unique_ptr<ReportChannel> open(const char *) override { return SimUnit_connect(unit_); }

private:
    std::shared_ptr<SimUnit> unit_;
};

// Seeds: the trace of a connect to a blank unit and to one whose read of the flash size is not answered.
int makeSeeds(const char *folder) {
    for (int seed = 0; seed < 2; ++seed) {
        std::shared_ptr<SimUnit> unit = SimUnit_create(0x100000, 1046);
        if (seed == 1) {
            SimUnit_injectFault(unit.get(), {SIM_FAULT_DROP_REPLY, CMD_FLASH_SIZE, 0, 0});
        }
        auto recorder = std::make_shared<TextRecorder>();
        UnitDevice *device = UnitDevice_create(acceptClient, nullptr, nullptr, nullptr);
        UnitDevice_setPortOpener(device, std::make_shared<SimOpener>(unit));
        UnitDevice_setRecorder(device, recorder);
        (void)KV_Machine_connect(device, "seed");  // the trace it leaves is what counts
        UnitDevice_free(device);
        const std::string path = std::string(folder) + "/connect-" + std::to_string(seed) + ".trace";
        FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr ||
            std::fwrite(recorder->text.data(), 1, recorder->text.size(), file) != recorder->text.size()) {
            if (file != nullptr) {
                std::fclose(file);
            }
            return 1;
        }
        std::fclose(file);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Log_setSink(dropRecord, 0);
    FuzzInput_handleMakeSeeds(*argc, *argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TraceReading reading;
    // Whatever was read before a refusal is checked below.
    (void)ReportTrace_read(std::string_view(reinterpret_cast<const char *>(data), size), &reading);
    for (const TraceReport &report : reading.reports) {
        char line[kReportTraceLineMax + 1];
        const size_t length = ReportTrace_formatLine(report, true, line, sizeof line);
        TraceReport again;
        std::string problem;
        if (length == 0 || !ReportTrace_parseLine(std::string_view(line, length - 1), &again, &problem) ||
            again.micros != report.micros || again.channel != report.channel || again.direction != report.direction ||
            again.result != report.result || again.moved != report.moved || again.payloadSize != report.payloadSize ||
            std::memcmp(again.payload, report.payload, report.payloadSize) != 0) {
            std::fprintf(stderr, "line %zu does not read back as written: %s\n", report.line, problem.c_str());
            std::abort();
        }
    }
    auto unit = std::make_shared<ReplayUnit>(reading.reports);
    UnitDevice *device = UnitDevice_create(acceptClient, nullptr, nullptr, nullptr);
    if (device != nullptr) {
        UnitDevice_setPortOpener(device, unit);
        (void)KV_Machine_connect(device, "replay");  // any outcome but a fault is fine
        UnitDevice_free(device);
    }
    ReplayMismatch mismatch;
    if (!ReplayUnit_check(unit.get(), &mismatch)) {
        ReplayUnit_describe(mismatch);
    }
    return 0;
}
