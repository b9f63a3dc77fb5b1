// The report trace: every report that crosses a unit's report channel, both ways, failed ones included, as
// one line of text with the time since the trace began, so that what a unit said can be read, handed in and
// served again to the tool (sim/ReplayUnit.h). The unit device wraps each channel it opens when it has a
// recorder (UnitDevice_setRecorder); where the lines go is the recorder's business (platform/TraceFile.h).
//
// The lines, in this order: the header line kReportTraceHeader; then report lines
//     SECONDS CHANNEL DIRECTION DATA [OUTCOME] [# HINT]
// e.g. "0.001234 c1 out f717000000...cc # CMD_BOOT_VERSION", and note lines that begin with "#" (a channel
// opened: "# 0.000012 c1 open PATH"). SECONDS has six decimals; CHANNEL is "c1", "c2", ... in the order the
// channels were opened (update --all opens one per unit); DIRECTION is "out" (tool to unit) or "in" (unit to
// tool); DATA is the payload (report bytes 1..64; byte 0 is the report id, always 0) in lower-case hex, "-"
// when a read brought nothing. An out report always shows its 64 bytes, an in report the bytes that came.
// OUTCOME is "timeout" or "gone" for a report that did not move, or "moved=N" when the channel counted N bytes
// (report id included) other than those shown plus one; none for a report that moved whole. HINT, for a
// command or reply block outside a data phase, decodes it; a reader ignores it. Empty lines are ignored.
#pragma once

#include "common_k27/ReportChannel.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// First line of every trace: the format and its version.
inline constexpr char kReportTraceHeader[] = "# torvane report trace 1";
// Longest line a trace holds, its line end not counted; a reader refuses a longer one.
inline constexpr size_t kReportTraceLineMax = 400;
// Longest device path a channel's note line shows (its escapes counted); a longer one is cut.
inline constexpr size_t kReportTracePathMax = 240;

// Which way a report went.
enum TraceDirection : int32_t {
    TRACE_OUT = 0,  // "out": the tool sent it to the unit
    TRACE_IN = 1,   // "in": the tool received it from the unit
};

// One report as a trace holds it.
struct TraceReport {
    uint64_t micros = 0;   // time since the trace began, in microseconds
    uint32_t channel = 0;  // 1, 2, ...: the channels in the order they were opened
    TraceDirection direction = TRACE_OUT;
    ReportResult result = REPORT_OK;
    size_t moved = 0;        // bytes the channel counted, report id included; 0 unless REPORT_OK
    size_t payloadSize = 0;  // bytes of payload: 64 for out, for in the bytes that came (moved - 1, or 0)
    uint8_t payload[kHidPayloadSize] = {};
    size_t line = 0;  // when read: its line in the trace (1 = the header line); 0 otherwise
};

// Writes report as one trace line with its line end into out (capacity bytes, at least
// kReportTraceLineMax + 1; a line never needs more); with hint, a payload that is a well-formed command or
// reply block gets its decoded hint. Returns the line's length, or 0 when capacity is too small.
size_t ReportTrace_formatLine(const TraceReport &report, bool hint, char *out, size_t capacity);

// The report's DATA field as its line shows it: its payload in lower-case hex, or "-" when it has none.
std::string ReportTrace_data(const TraceReport &report);

// Reads one report line (without its line end) into *report (its line left as it was). False with *problem
// (may be null) naming what is wrong when the line is not a well-formed report line; *report is then undefined.
[[nodiscard]] bool ReportTrace_parseLine(std::string_view line, TraceReport *report, std::string *problem);

// What a trace holds, as ReportTrace_read found it.
struct TraceReading {
    std::vector<TraceReport> reports;  // every report line before the first refused line, in trace order
    size_t badLine = 0;                // the first line refused (1 = the first line); 0 when none was
    std::string problem;               // why it was refused
};

// Reads a whole trace (text, as the file holds it; lines end in "\n", a "\r" before it is ignored): the header
// line first, then report lines, note lines and empty lines. True when every line was taken; false at the first
// line refused (a missing or other header, a line longer than kReportTraceLineMax, a malformed report line),
// with reading->badLine and reading->problem set. Never reads past text; allocates only for the reports.
[[nodiscard]] bool ReportTrace_read(std::string_view text, TraceReading *reading);

// Where a trace's lines go. append is called on the thread that moved the report, by several channels (and
// threads) at once; it must neither block for long nor fail its caller.
class ReportRecorder {
public:
    ReportRecorder() : start_(std::chrono::steady_clock::now()) {}
    virtual ~ReportRecorder() = default;
    ReportRecorder(const ReportRecorder &) = delete;
    ReportRecorder &operator=(const ReportRecorder &) = delete;

    // Takes one whole line, line end included (length bytes of line).
    virtual void append(const char *line, size_t length) = 0;

    // The number of a newly opened channel: 1, 2, ... in the order of the calls; any thread.
    uint32_t nextChannel() { return channels_.fetch_add(1) + 1; }
    // Microseconds since the recorder was made; any thread.
    uint64_t elapsedMicros() const {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
    }

private:
    std::atomic<uint32_t> channels_{0};
    const std::chrono::steady_clock::time_point start_;
};

// inner (ownership passes in) wrapped so that each report it moves, both ways and failed ones too, goes to
// recorder as one line after the move, on the mover's thread; first a note line names the channel's number and
// path (control characters escaped, cut to kReportTracePathMax). The wrapped channel moves reports exactly as
// inner does. Null when inner is null; inner alone when recorder is null.
std::unique_ptr<ReportChannel> ReportTrace_wrap(std::unique_ptr<ReportChannel> inner,
                                                std::shared_ptr<ReportRecorder> recorder, const char *path);
