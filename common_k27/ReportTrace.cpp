#include "common_k27/ReportTrace.h"

#include "common_k27/HidTransport.h"
#include "common_k27/ShownText.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kOut[] = "out";
constexpr char kIn[] = "in";
constexpr char kTimeout[] = "timeout";
constexpr char kGone[] = "gone";
// Prefix of the optional outcome field, written only when the byte count is not the payload size
// plus one.
constexpr char kMoved[] = "moved=";
// Data reports one flash unit takes on the wire.
constexpr uint64_t kReportsPerFlashUnit = kFlashUnit / kHidPayloadSize;
// Digits a time's whole seconds may have: far beyond any session, and no overflow when read.
constexpr size_t kSecondsDigitsMax = 12;
// Digits a channel number may have.
constexpr size_t kChannelDigitsMax = 9;

// Null for codes without a name; writeHint then shows the code as "0x%02x" and labels it
// "command".
const char *commandName(uint8_t code) {
    switch (code) {
    case CMD_ERASE:
        return "CMD_ERASE";
    case CMD_READ:
        return "CMD_READ";
    case CMD_WRITE:
        return "CMD_WRITE";
    case CMD_FINISH:
        return "CMD_FINISH";
    case CMD_BOOT_VERSION:
        return "CMD_BOOT_VERSION";
    case CMD_REJECT:
        return "CMD_REJECT";
    case CMD_FLASH_SIZE:
        return "CMD_FLASH_SIZE";
    default:
        return nullptr;
    }
}

// The decoded block of a payload that holds a well-formed one, for the line's hint; false otherwise.
bool decodedBlock(const TraceReport &report, CommandBlock *block) {
    // The size check comes first, so a payload shorter than a block never reaches the block
    // checks.
    return report.payloadSize >= kCommandBlockSize && CommandBlock_isWellFormed(report.payload) &&
           CommandBlock_decode(report.payload, report.payloadSize, block);
}

// Writes " # " and the hint of block into out at *at (capacity bytes in all); what does not fit is left out.
void writeHint(const CommandBlock &block, TraceDirection direction, char *out, size_t capacity, size_t *at) {
    // Replies show param1 and param2 as status and value. Erase addresses and lengths are in
    // sectors, and read and write ones in flash units, so both are multiplied out in 64 bits for
    // display.
    const char *name = commandName(block.code);
    char code[8];
    if (name == nullptr) {
        std::snprintf(code, sizeof code, "0x%02x", unsigned(block.code));
        name = code;
    }
    char hint[160];
    if (direction == TRACE_IN) {
        std::snprintf(hint, sizeof hint, "reply %s status %" PRIu32 " value %" PRIu32, name, block.param1,
                      block.param2);
    } else if (block.code == CMD_ERASE) {
        std::snprintf(hint, sizeof hint, "%s address 0x%06" PRIx64 " length 0x%" PRIx64, name,
                      uint64_t(block.param1) * kFlashSector, uint64_t(block.param2) * kFlashSector);
    } else if (block.code == CMD_READ) {
        std::snprintf(hint, sizeof hint, "%s address 0x%06" PRIx64 " length 0x%" PRIx64 " mode %u", name,
                      uint64_t(block.param1) * kFlashUnit, uint64_t(block.param2) * kFlashUnit, unsigned(block.mode));
    } else if (block.code == CMD_WRITE) {
        std::snprintf(hint, sizeof hint,
                      "%s address 0x%06" PRIx64 " length 0x%" PRIx64 " mode %u scrambled 0x%" PRIx32
                      " checksum 0x%08" PRIx32,
                      name, uint64_t(block.param1) * kFlashUnit, uint64_t(block.param2) * kFlashUnit,
                      unsigned(block.mode), block.param3, block.param4);
    } else if (commandName(block.code) != nullptr) {
        std::snprintf(hint, sizeof hint, "%s", name);
    } else {
        std::snprintf(hint, sizeof hint, "command %s", name);
    }
    // snprintf returns the length it wanted, which can exceed the room left; the min keeps *at no
    // further than the buffer's last byte, where the caller puts the newline.
    const int n = std::snprintf(out + *at, capacity - *at, " # %s", hint);
    if (n > 0) {
        *at += std::min(size_t(n), capacity - *at - 1);
    }
}

// Returns false so a caller can write "return fail(...)"; the text is stored only when problem is
// not null.
bool fail(std::string *problem, const std::string &text) {
    if (problem != nullptr) {
        *problem = text;
    }
    return false;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No overflow check here: every caller first limits the digit count (12 for seconds, 9 for a
// channel, 2 for moved=).
uint64_t decimal(std::string_view digits) {
    uint64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "SECONDS.UUUUUU" as microseconds.
bool parseTime(std::string_view text, uint64_t *micros) {
    // Example: "12.000345" gives 12 * 1000000 + 345 = 12000345. At most 12 seconds digits keep the
    // product below the uint64_t limit.
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot > kSecondsDigitsMax) {
        return false;
    }
    const std::string_view seconds = text.substr(0, dot);
    const std::string_view fraction = text.substr(dot + 1);
    if (!allDigits(seconds) || fraction.size() != 6 || !allDigits(fraction)) {
        return false;
    }
    *micros = decimal(seconds) * 1000000 + decimal(fraction);
    return true;
}

// The payload's hex digits ("-": none) into report.
bool parseData(std::string_view text, TraceReport *report, std::string *problem) {
    // Reset first, so a rejected data field leaves a size of 0.
    report->payloadSize = 0;
    if (text == "-") {
        return true;
    }
    if (text.size() % 2 != 0) {
        return fail(problem, "an odd number of hex digits");
    }
    // Checked before any byte is written, so writes stay within the first 64 payload bytes.
    if (text.size() / 2 > kHidPayloadSize) {
        return fail(problem, "more than 64 payload bytes");
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return fail(problem, "a character that is no hex digit in the data");
        }
        report->payload[i / 2] = uint8_t(high * 16 + low);
    }
    report->payloadSize = text.size() / 2;
    return true;
}

// Splits text at single blanks into at most capacity words; false when there are more.
bool splitWords(std::string_view text, std::string_view *words, size_t capacity, size_t *count) {
    *count = 0;
    // Runs of blanks are skipped, so several blanks separate words like one. The words are views
    // into text. False comes as soon as word capacity + 1 begins.
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(text.find(' ', at), text.size());
        if (*count == capacity) {
            return false;
        }
        words[(*count)++] = text.substr(at, end - at);
        at = end;
    }
    return true;
}

// Writes value in decimal, at least width digits, at out + *at. Every line is formatted into a buffer of at
// least kReportTraceLineMax + 1 bytes, which its fields never fill, so no length is checked here: the writing
// is done by hand because it runs for every report the tool moves.
void appendDecimal(uint64_t value, size_t width, char *out, size_t *at) {
    // Digits are collected least significant first and then copied out in reverse; 20 places hold
    // any uint64_t. Example: 345 with width 6 gives "000345". The do-while writes "0" for zero.
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 || count < width);
    while (count > 0) {
        out[(*at)++] = digits[--count];
    }
}

void appendText(const char *text, char *out, size_t *at) {
    const size_t length = std::strlen(text);
    std::memcpy(out + *at, text, length);
    *at += length;
}

// The inverse of parseTime: 12000345 gives "12.000345".
void appendTime(uint64_t micros, char *out, size_t *at) {
    appendDecimal(micros / 1000000, 1, out, at);
    out[(*at)++] = '.';
    appendDecimal(micros % 1000000, 6, out, at);
}

// The channel between the tool and the unit, each report it moves written to the recorder.
class TracingChannel final : public ReportChannel {
public:
    // Each wrapped channel takes the recorder's next channel number, so lines of several channels
    // stay apart in one trace.
    TracingChannel(std::unique_ptr<ReportChannel> inner, std::shared_ptr<ReportRecorder> recorder, const char *path)
        : inner_(std::move(inner)), recorder_(std::move(recorder)), channel_(recorder_->nextChannel()) {
        // The escaped path is cut to kReportTracePathMax so the open line fits its buffer. The
        // line begins with '#', so ReportTrace_read skips it as a comment. If snprintf reports
        // truncation, the line is dropped.
        std::string shown = ShownText_escaped(path != nullptr ? path : "");
        if (shown.size() > kReportTracePathMax) {
            shown.resize(kReportTracePathMax);
        }
        char line[kReportTraceLineMax + 1];
        size_t at = 0;
        line[at++] = '#';
        line[at++] = ' ';
        appendTime(recorder_->elapsedMicros(), line, &at);
        const int n = std::snprintf(line + at, sizeof line - at, " c%" PRIu32 " open %s\n", channel_, shown.c_str());
        if (n > 0 && size_t(n) < sizeof line - at) {
            recorder_->append(line, at + size_t(n));
        }
    }

    // The inner call runs first and its result is returned unchanged. The line always shows all 64
    // payload bytes, whatever count moved.
    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        const ReportResult result = inner_->writeReport(report, moved);
        TraceReport traced;
        traced.direction = TRACE_OUT;
        traced.payloadSize = kHidPayloadSize;
        std::memcpy(traced.payload, report.data() + 1, kHidPayloadSize);
        record(&traced, result, *moved);
        return result;
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        const ReportResult result = inner_->readReport(report, moved);
        TraceReport traced;
        traced.direction = TRACE_IN;
        // Only bytes that arrived are logged, capped at 65 and less the report-id byte. Example:
        // moved 65 gives 64 payload bytes; a timeout gives none, shown as "-".
        const size_t came = result == REPORT_OK ? std::min(*moved, kHidReportSize) : 0;
        traced.payloadSize = came > 0 ? came - 1 : 0;
        std::memcpy(traced.payload, report.data() + 1, traced.payloadSize);
        record(&traced, result, *moved);
        return result;
    }

private:
    // Writes the line of a report that moved (or did not) and follows the data phases: the reports a read or
    // a write moves after its command are flash data, not blocks, whatever their bytes look like.
    void record(TraceReport *traced, ReportResult result, size_t moved) {
        // The time is taken after the transfer, so it marks when the report finished.
        traced->micros = recorder_->elapsedMicros();
        traced->channel = channel_;
        traced->result = result;
        traced->moved = result == REPORT_OK ? moved : 0;
        // phase is whichever counter matches this report's direction. inData is captured before
        // any counter changes.
        uint64_t &phase = traced->direction == TRACE_OUT ? dataOut_ : dataIn_;
        const bool inData = phase > 0;
        char line[kReportTraceLineMax + 1];
        // The hint is asked for only while neither data phase is running, so data bytes that look
        // like a block are not labelled.
        const size_t length = ReportTrace_formatLine(*traced, dataOut_ == 0 && dataIn_ == 0, line, sizeof line);
        if (length > 0) {
            recorder_->append(line, length);
        }
        CommandBlock block;
        // Any failed transfer ends both phases, so the next report is read as a block again.
        if (result != REPORT_OK) {
            dataOut_ = 0;
            dataIn_ = 0;
        } else if (inData) {
            // A data report of the running phase counts it down by one.
            --phase;
        } else if (traced->direction == TRACE_OUT && decodedBlock(*traced, &block)) {
            if (block.code == CMD_WRITE) {
                dataOut_ = uint64_t(block.param2) * kReportsPerFlashUnit;
            } else if (block.code == CMD_READ) {
                dataIn_ = uint64_t(block.param2) * kReportsPerFlashUnit;
            }
        }
    }

    std::unique_ptr<ReportChannel> inner_;
    std::shared_ptr<ReportRecorder> recorder_;
    uint32_t channel_;
    uint64_t dataOut_ = 0;  // data reports the tool still sends for the last write command
    uint64_t dataIn_ = 0;   // data reports the unit still sends for the last read command
};

}  // namespace

size_t ReportTrace_formatLine(const TraceReport &report, bool hint, char *out, size_t capacity) {
    // Returns 0 unless the buffer holds kReportTraceLineMax + 1 bytes; the unchecked append
    // helpers rely on that room. The line is "TIME cN out|in HEX|- [timeout|gone|moved=N] [#
    // hint]", ending in '\n' with no NUL. The returned length counts the newline.
    if (out == nullptr || capacity < kReportTraceLineMax + 1) {
        return 0;
    }
    size_t at = 0;
    appendTime(report.micros, out, &at);
    appendText(" c", out, &at);
    appendDecimal(report.channel, 1, out, &at);
    out[at++] = ' ';
    appendText(report.direction == TRACE_OUT ? kOut : kIn, out, &at);
    out[at++] = ' ';
    const size_t shown = std::min(report.payloadSize, kHidPayloadSize);
    if (shown == 0) {
        out[at++] = '-';
    }
    for (size_t i = 0; i < shown; ++i) {
        out[at++] = kHexDigits[report.payload[i] >> 4];
        out[at++] = kHexDigits[report.payload[i] & 0x0F];
    }
    // A normal transfer moves the payload plus the report-id byte, so its count is left out.
    // ReportTrace_parseLine assumes exactly that when the field is absent. Example: a sent report
    // with moved 0 shows "moved=0".
    if (report.result == REPORT_TIMEOUT || report.result == REPORT_GONE) {
        out[at++] = ' ';
        appendText(report.result == REPORT_TIMEOUT ? kTimeout : kGone, out, &at);
    } else if (report.moved != shown + 1) {
        out[at++] = ' ';
        appendText(kMoved, out, &at);
        appendDecimal(report.moved, 1, out, &at);
    }
    CommandBlock block;
    if (hint && decodedBlock(report, &block)) {
        writeHint(block, report.direction, out, capacity, &at);
    }
    out[at++] = '\n';
    return at;
}

// The same hex digits as the line's data field, or "-" for an empty payload.
std::string ReportTrace_data(const TraceReport &report) {
    const size_t shown = std::min(report.payloadSize, kHidPayloadSize);
    if (shown == 0) {
        return "-";
    }
    std::string hex;
    hex.reserve(shown * 2);
    for (size_t i = 0; i < shown; ++i) {
        hex += kHexDigits[report.payload[i] >> 4];
        hex += kHexDigits[report.payload[i] & 0x0F];
    }
    return hex;
}

bool ReportTrace_parseLine(std::string_view line, TraceReport *report, std::string *problem) {
    // The hint after '#' is cut off and not checked.
    const std::string_view fields = line.substr(0, line.find('#'));
    std::string_view words[6];
    size_t count = 0;
    // Room for six words but a capacity of five, so a sixth word makes splitWords fail instead of
    // writing past the array.
    if (!splitWords(fields, words, 5, &count) || count < 4) {
        return fail(problem, "a report line has 4 or 5 fields before its hint");
    }
    if (!parseTime(words[0], &report->micros)) {
        return fail(problem, "the time is not seconds with six decimals: " + std::string(words[0]));
    }
    const std::string_view channel = words[1];
    // At most 9 digits, so the value fits uint32_t (999999999 < 2^32). c0 is rejected.
    if (channel.size() < 2 || channel.size() > kChannelDigitsMax + 1 || channel[0] != 'c' ||
        !allDigits(channel.substr(1)) || decimal(channel.substr(1)) == 0) {
        return fail(problem, "the channel is not c1, c2, ...: " + std::string(channel));
    }
    report->channel = uint32_t(decimal(channel.substr(1)));
    if (words[2] == kOut) {
        report->direction = TRACE_OUT;
    } else if (words[2] == kIn) {
        report->direction = TRACE_IN;
    } else {
        return fail(problem, "the direction is neither out nor in: " + std::string(words[2]));
    }
    if (!parseData(words[3], report, problem)) {
        return false;
    }
    // The tracer always logs all 64 bytes of a sent report, so a shorter out line cannot come from
    // it.
    if (report->direction == TRACE_OUT && report->payloadSize != kHidPayloadSize) {
        return fail(problem, "an out report shows all of its 64 payload bytes");
    }
    // Without an outcome field, the report counts as moved in full: payload plus the report-id
    // byte.
    report->result = REPORT_OK;
    report->moved = report->payloadSize + 1;
    if (count == 5) {
        const std::string_view outcome = words[4];
        if (outcome == kTimeout || outcome == kGone) {
            report->result = outcome == kTimeout ? REPORT_TIMEOUT : REPORT_GONE;
            report->moved = 0;
        } else if (outcome.starts_with(kMoved) && allDigits(outcome.substr(std::strlen(kMoved))) &&
                   outcome.size() <= std::strlen(kMoved) + 2 &&
                   decimal(outcome.substr(std::strlen(kMoved))) <= kHidReportSize) {
            report->moved = size_t(decimal(outcome.substr(std::strlen(kMoved))));
        } else {
            return fail(problem, "the outcome is none of timeout, gone, moved=N: " + std::string(outcome));
        }
    }
    if (report->direction == TRACE_IN) {
        // This matches what readReport logs. A successful read shows moved minus one bytes, or
        // nothing when moved is 0. A timeout or gone shows no bytes.
        const bool consistent = report->result == REPORT_OK ? report->moved == report->payloadSize + 1 ||
                                                                  (report->moved == 0 && report->payloadSize == 0)
                                                            : report->payloadSize == 0;
        if (!consistent) {
            return fail(problem, "an in report's bytes and its count differ");
        }
    }
    return true;
}

bool ReportTrace_read(std::string_view text, TraceReading *reading) {
    // All outputs are cleared first, so a failure leaves only the reports before the bad line.
    reading->reports.clear();
    reading->badLine = 0;
    reading->problem.clear();
    size_t number = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        // at moves past the newline, so text ending in '\n' produces no extra empty line.
        at = end + 1;
        ++number;
        // A carriage return is dropped, so CRLF traces read the same.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        std::string problem;
        // The length is checked before anything else, even on the header line.
        if (line.size() > kReportTraceLineMax) {
            problem = "the line is longer than " + std::to_string(kReportTraceLineMax) + " characters";
        } else if (number == 1) {
            if (line != kReportTraceHeader) {
                problem = std::string("the first line is not \"") + kReportTraceHeader + "\"";
            }
        } else if (!line.empty() && line[0] != '#') {
            TraceReport report;
            if (ReportTrace_parseLine(line, &report, &problem)) {
                report.line = number;
                reading->reports.push_back(report);
            }
        }
        if (!problem.empty()) {
            reading->badLine = number;
            reading->problem = problem;
            return false;
        }
    }
    // Only empty text reaches here with no line; "\n" alone fails on the header instead.
    if (number == 0) {
        reading->badLine = 1;
        reading->problem = "the trace is empty";
        return false;
    }
    return true;
}

std::unique_ptr<ReportChannel> ReportTrace_wrap(std::unique_ptr<ReportChannel> inner,
                                                std::shared_ptr<ReportRecorder> recorder, const char *path) {
    // Without an inner channel or a recorder, inner is returned as it is (possibly null), so
    // tracing stays optional.
    if (inner == nullptr || recorder == nullptr) {
        return inner;
    }
    return std::make_unique<TracingChannel>(std::move(inner), std::move(recorder), path);
}
