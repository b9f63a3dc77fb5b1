// One open channel to the unit's HID interface: it moves single 65-byte reports (byte 0 = report id 0,
// bytes 1..64 = payload), each within a 1000 ms limit. A real unit's device node and the simulated unit
// both sit behind this interface, so the transport above runs unchanged against either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A report on the wire: report id byte plus 64 payload bytes.
inline constexpr size_t kHidReportSize = 65;
// Payload bytes of one report.
inline constexpr size_t kHidPayloadSize = 64;
// The longest one report transfer may take before it counts as failed.
inline constexpr int kHidReportTimeoutMs = 1000;

// Outcome of moving one report.
enum ReportResult : int32_t {
    REPORT_OK = 0,       // the report moved; the byte count says how many bytes
    REPORT_TIMEOUT = 1,  // the limit passed without a report; nothing stays pending on the caller's buffer
    REPORT_GONE = 2,     // the unit is no longer there (unplugged, node closed); every later call fails too
};

class ReportChannel {
public:
    virtual ~ReportChannel() = default;

    // Sends report (report id 0 in byte 0) within 1000 ms; *moved = bytes taken (65 normally), 0 unless REPORT_OK.
    [[nodiscard]] virtual ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) = 0;

    // Receives one report within 1000 ms into report (byte 0 = 0, payload in 1..64); *moved = bytes
    // received counting byte 0 (65 normally), 0 unless REPORT_OK.
    [[nodiscard]] virtual ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) = 0;
};
