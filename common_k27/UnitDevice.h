// The tool's one object for the connected unit: its transport, what the tool knows about the unit
// (boot version, flash size and layout, the unit's main-setting block, extended block, settings record
// and client record, the dates of its voice, radar-mute and gps data), the two callbacks the main window
// installs, and the progress accounting that turns transport events into progress reports.
// No lock: one device operation at a time. The progress sink is called on the thread of the operation.
#pragma once

#include "base/Calendar.h"
#include "common_k27/HidPort.h"
#include "common_k27/HidTransport.h"
#include "common_k27/ReportTrace.h"
#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

inline constexpr size_t kClientRecordSize = 256;
// The progress message holds at most 255 characters and its terminating NUL.
inline constexpr size_t kProgressMessageSize = 256;
// Progress values are hundredths of a percent.
inline constexpr uint32_t kProgressFull = 10000;

// The unit's client text area (GBK, up to its first NUL or a run of 0xFF bytes).
struct ClientRecord {
    uint8_t bytes[kClientRecordSize];
};

struct UnitDevice;

// Acceptance check: 1 = serve the unit whose client record is clientName (a NUL-terminated copy of the
// 256 record bytes), 0 = refuse it. The main window installs IsClientAccepted.
using AcceptanceCheck = int (*)(void *context, const char *clientName);

// Progress sink: (user value, device, event, value 0..10000, start tick of the run in milliseconds).
using ProgressSink = void (*)(void *userValue, UnitDevice *device, uint32_t event, uint32_t value, uint32_t startTick);

// Events a progress sink receives.
enum ProgressEvent : uint32_t {
    PROGRESS_EVENT_BEGIN = 0,    // value 10000: the bar's range becomes 0..10000 at position 0
    PROGRESS_EVENT_UPDATE = 1,   // value = progress 0..10000
    PROGRESS_EVENT_MESSAGE = 3,  // value 10000, after the progress message was set
};

// What the device does with the transport's progress events.
enum ProgressMode : uint32_t {
    PROGRESS_MODE_OFF = 0,       // transport events are ignored
    PROGRESS_MODE_TRANSFER = 1,  // one transfer is one progress run (begin, add, finish)
    PROGRESS_MODE_CALLER = 2,    // the caller runs one progress over several transfers; transfers only add
};

// Fields in the order the device keeps them. Created once by the main window and kept for its life.
struct UnitDevice {
    HidTransport *transport;  // owned; null when it could not be allocated (every operation then fails)
    uint32_t layout502;       // 1: the main-setting block was found at 0x1E000 (the "502" flash layout)
    uint32_t bootVersion;
    uint32_t flashSize;               // bytes
    MainSettingBlock mainSetting;     // all zero when the unit has none, apart from what a settings record supplies
    ExtendedBlock extendedBlock;      // all zero when the unit has none
    SettingsRecord settingsRecord;    // u32 checksum followed by the body
    int32_t settingsVersion;          // form of the settings record, 1..5; -1 when not recognised
    ClientRecord clientRecord;        // 0xFF bytes when its read failed
    AcceptanceCheck acceptanceCheck;  // may be null: every unit is served
    void *acceptanceContext;
    char progressMessage[kProgressMessageSize];  // step text shown in front of the progress (GBK)
    ProgressSink progressSink;                   // may be null
    void *progressUserValue;
    uint32_t progressMode;        // ProgressMode
    uint32_t progressTotal;       // bytes that make 100 %
    uint32_t progressReportedAt;  // bytes done at the last report
    uint32_t progressDone;        // bytes done
    uint32_t progressValue;       // last reported value, 0..10000
    uint32_t progressStartTick;   // Progress_tickCount() at the start of the run
    CalendarRecord voiceDate;     // all zero when absent
    CalendarRecord radarMuteDate;
    CalendarRecord gpsDate;
    std::shared_ptr<HidPortOpener> portOpener;       // opens device paths for KV_Machine_connect; may be null
    std::shared_ptr<ReportRecorder> recorder;        // traces the channels KV_Machine_connect opens; null: no trace
    std::function<void(const char *step)> stepHook;  // told the name of each area a write begins; may be empty
    uint64_t bytesWritten;  // bytes of the areas written whole into the unit's flash since the device was made
};

// New device (zero-filled, settingsVersion -1) with a transport whose progress hook feeds the device's
// progress accounting; the transport is missing when it cannot be allocated. Null when the device itself
// cannot be allocated. Free with UnitDevice_free.
UnitDevice *UnitDevice_create(AcceptanceCheck acceptanceCheck, void *acceptanceContext, ProgressSink progressSink,
                              void *progressUserValue);

// Closes the unit's handle, frees the transport and the device. Null is ignored.
void UnitDevice_free(UnitDevice *device);

// Installs the opener KV_Machine_connect asks for a channel (shared; may be null).
void UnitDevice_setPortOpener(UnitDevice *device, std::shared_ptr<HidPortOpener> opener);

// Installs the recorder that every channel KV_Machine_connect opens from now on reports to (shared; null: no
// trace). A channel already open stays as it is.
void UnitDevice_setRecorder(UnitDevice *device, std::shared_ptr<ReportRecorder> recorder);

// "Connected": the device exists, has its transport, and the transport holds an open handle.
bool UnitDevice_isConnected(const UnitDevice *device);

// The millisecond tick count that start ticks are taken from (wraps at 2^32); the window measures the
// elapsed time of a run against it.
uint32_t Progress_tickCount();

// Sets the progress mode and the progress message (at most 255 characters; null = empty) without telling
// the sink: the preparation of a device operation.
void Progress_prepare(UnitDevice *device, uint32_t mode, const char *message);

// Starts a run of total bytes: done, reported-at and value 0, start tick now; sink event 0 with 10000.
void Progress_begin(UnitDevice *device, uint32_t total);

// Adds bytes done. Reports (event 1) only when done exceeds the last report by more than 4096 bytes and
// the value (done x 10000 / total, at most 10000) changed; never while the total is 0.
void Progress_add(UnitDevice *device, uint32_t bytes);

// Ends the run: done = total, value 10000, sink event 1 with 10000.
void Progress_finish(UnitDevice *device);

// Sets the progress message (at most 255 characters; null = empty) and sends sink event 3 with 10000.
void Progress_message(UnitDevice *device, const char *text);

// A write begins the area named step ("write gps data"): the step hook is told, when there is one; the progress
// message, the run and the sink are left as they are.
void Progress_step(UnitDevice *device, const char *step);
