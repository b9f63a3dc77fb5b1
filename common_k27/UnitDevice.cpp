/*
 * Creates and frees the unit device and runs its progress accounting. Creation points the
 * transport's progress hook at onTransportEvent. Depending on the mode set by Progress_prepare,
 * that handler either turns each transfer into its own begin/add/finish run or only adds bytes to
 * a run the caller began. Progress_add gathers done bytes but tells the sink only in coarse steps,
 * and Progress_finish forces the final 10000. Every event the sink receives carries the start tick
 * of the current run.
 */
#include "common_k27/UnitDevice.h"

#include "base/TextUtil.h"

#include <chrono>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kProgressReportStep = 4096;

// With a null sink the event is dropped; otherwise each event carries the start tick that
// Progress_begin recorded.
void notifySink(UnitDevice *device, uint32_t event, uint32_t value) {
    if (device->progressSink != nullptr) {
        device->progressSink(device->progressUserValue, device, event, value, device->progressStartTick);
    }
}

void setMessage(UnitDevice *device, const char *text) {
    // Null text becomes the empty text; at most kProgressMessageSize - 1 characters are passed,
    // which leaves room for the NUL.
    Text_copyBounded(sizeof device->progressMessage, text != nullptr ? text : "", device->progressMessage,
                     kProgressMessageSize - 1);
}

// The transport's progress hook: what a transfer event means depends on who runs the progress.
void onTransportEvent(UnitDevice *device, uint32_t event, uint32_t count, uint32_t total) {
    // PROGRESS_MODE_OFF and any unknown mode fall to default, so transport events then change
    // nothing.
    switch (device->progressMode) {
    case PROGRESS_MODE_TRANSFER:
        if (event == HID_PROGRESS_START) {
            Progress_begin(device, total);
        } else if (event == HID_PROGRESS_ADVANCE) {
            Progress_add(device, count);
        } else if (event == HID_PROGRESS_END) {
            Progress_finish(device);
        }
        break;
    // Start and end events are ignored here, so several transfers add into one run whose total the
    // caller set with Progress_begin.
    case PROGRESS_MODE_CALLER:
        if (event == HID_PROGRESS_ADVANCE) {
            Progress_add(device, count);
        }
        break;
    default:
        break;
    }
}

}  // namespace

UnitDevice *UnitDevice_create(AcceptanceCheck acceptanceCheck, void *acceptanceContext, ProgressSink progressSink,
                              void *progressUserValue) {
    // Value-initialisation zero-fills every field, including the progress counters and the dates;
    // nothrow turns an allocation failure into a null return instead of an exception.
    UnitDevice *device = new (std::nothrow) UnitDevice{};
    if (device == nullptr) {
        return nullptr;
    }
    device->transport = HidTransport_create();
    if (device->transport != nullptr) {
        // The hook captures the raw device pointer, so it must not fire after the device is gone;
        // UnitDevice_free frees the transport before it deletes the device.
        device->transport->progressHook = [device](uint32_t event, uint32_t count, uint32_t total) {
            onTransportEvent(device, event, count, total);
        };
    }
    device->acceptanceCheck = acceptanceCheck;
    device->acceptanceContext = acceptanceContext;
    device->progressSink = progressSink;
    device->progressUserValue = progressUserValue;
    // -1 means the settings record is not recognised, overriding the zero fill.
    device->settingsVersion = -1;
    return device;
}

void UnitDevice_free(UnitDevice *device) {
    if (device == nullptr) {
        return;
    }
    HidTransport_free(device->transport);
    delete device;
}

void UnitDevice_setPortOpener(UnitDevice *device, std::shared_ptr<HidPortOpener> opener) {
    if (device != nullptr) {
        device->portOpener = std::move(opener);
    }
}

void UnitDevice_setRecorder(UnitDevice *device, std::shared_ptr<ReportRecorder> recorder) {
    if (device != nullptr) {
        device->recorder = std::move(recorder);
    }
}

bool UnitDevice_isConnected(const UnitDevice *device) {
    return device != nullptr && KV_Hid_isConnected(device->transport);
}

uint32_t Progress_tickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Truncating to 32 bits wraps the tick about every 49.7 days; an unsigned difference of two
    // ticks still gives the elapsed time across one wrap.
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Progress_prepare(UnitDevice *device, uint32_t mode, const char *message) {
    if (device == nullptr) {
        return;
    }
    device->progressMode = mode;
    setMessage(device, message);
}

void Progress_begin(UnitDevice *device, uint32_t total) {
    if (device == nullptr) {
        return;
    }
    device->progressTotal = total;
    device->progressReportedAt = 0;
    device->progressDone = 0;
    device->progressValue = 0;
    device->progressStartTick = Progress_tickCount();
    notifySink(device, PROGRESS_EVENT_BEGIN, kProgressFull);
}

void Progress_add(UnitDevice *device, uint32_t bytes) {
    if (device == nullptr) {
        return;
    }
    device->progressDone += bytes;
    // A zero total returns here, before the division below. Example: with total 100000 and
    // reported-at 0, adding 4096 bytes stays silent because it is not more than the step, and one
    // more byte reports 4097 × 10000 / 100000 = 409.
    if (device->progressTotal == 0 || device->progressDone - device->progressReportedAt <= kProgressReportStep) {
        return;
    }
    // The mark moves even if the value below turns out unchanged, so the next report waits another
    // full step.
    device->progressReportedAt = device->progressDone;
    // Transfers outside the planned total (the 256-byte flag record and client block of an update) can
    // carry done past the total; the bar never goes beyond 100 %.
    uint64_t value = uint64_t(device->progressDone) * kProgressFull / device->progressTotal;
    if (value > kProgressFull) {
        value = kProgressFull;
    }
    // Equal values are not sent again, for example once the clamp holds the value at 10000.
    if (uint32_t(value) != device->progressValue) {
        device->progressValue = uint32_t(value);
        notifySink(device, PROGRESS_EVENT_UPDATE, device->progressValue);
    }
}

void Progress_finish(UnitDevice *device) {
    if (device == nullptr) {
        return;
    }
    // Done is set to the total whether the transfers ended short of it or past it, and the sink
    // hears 10000 even if that value was already reported.
    device->progressDone = device->progressTotal;
    device->progressValue = kProgressFull;
    notifySink(device, PROGRESS_EVENT_UPDATE, kProgressFull);
}

void Progress_message(UnitDevice *device, const char *text) {
    if (device == nullptr) {
        return;
    }
    setMessage(device, text);
    notifySink(device, PROGRESS_EVENT_MESSAGE, kProgressFull);
}

void Progress_step(UnitDevice *device, const char *step) {
    // An empty std::function tests false and is skipped; a null step becomes the empty text.
    if (device != nullptr && device->stepHook) {
        device->stepHook(step != nullptr ? step : "");
    }
}
