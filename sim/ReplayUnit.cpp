/*
 * Serves a recorded trace back to the tool through channels that share one ReplayState with the
 * ReplayUnit that opened them. Each ReplayChannel walks the whole report list with its own cursor,
 * skips reports of other channel numbers, and compares a write with the report it lands on, or
 * serves that report to a read, marking it used. The first disagreement is kept through part,
 * which sets parted. After that every channel answers REPORT_GONE and open gives null.
 * ReplayUnit_check reports that mismatch or the first unused report, and ReplayUnit_describe makes
 * it one line.
 */
#include "sim/ReplayUnit.h"

#include <algorithm>
#include <cstring>

struct ReplayState {
    std::vector<TraceReport> reports;
    // Index for index beside reports; ReplayUnit_check looks for the first false here to find a
    // report the tool never reached.
    std::vector<bool> used;  // the reports the tool has sent or read
    // The n-th open gets channel number n whatever path it names, so the first open replays the
    // trace's c1.
    uint32_t opened = 0;     // channels opened so far
    bool parted = false;     // the tool did something the trace does not hold; the unit is gone
    ReplayMismatch mismatch;
};

namespace {

// A recorded report as the mismatch shows it: direction, data and, when it did not move whole, its outcome.
std::string shown(const TraceReport &report) {
    std::string text = std::string(report.direction == TRACE_OUT ? "out " : "in ") + ReportTrace_data(report);
    if (report.result == REPORT_TIMEOUT) {
        text += " timeout";
    } else if (report.result == REPORT_GONE) {
        text += " gone";
    }
    return text;
}

// The payload the tool sent, as a trace shows it.
std::string sentText(std::span<const uint8_t, kHidReportSize> report) {
    TraceReport sent;
    sent.payloadSize = kHidPayloadSize;
    // Byte 0 of a report is its id; the payload starts at byte 1.
    std::memcpy(sent.payload, report.data() + 1, kHidPayloadSize);
    return "out " + ReportTrace_data(sent);
}

// One channel of the replay: the reports of its number, in trace order.
class ReplayChannel final : public ReportChannel {
public:
    ReplayChannel(std::shared_ptr<ReplayState> state, uint32_t number) : state_(std::move(state)), number_(number) {}

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        *moved = 0;
        const TraceReport *expected = next();
        // Once parted, nothing more is recorded, so the mismatch kept is always the first one.
        if (state_->parted) {
            return REPORT_GONE;
        }
        // No report left for this channel, or its next recorded report is a read: the write itself
        // is the difference.
        if (expected == nullptr || expected->direction != TRACE_OUT) {
            part(expected, sentText(report), 0);
            return REPORT_GONE;
        }
        if (report[0] != 0) {
            part(expected, "a report with id " + std::to_string(report[0]), 0);
            return REPORT_GONE;
        }
        const uint8_t *sent = report.data() + 1;
        // All kHidPayloadSize bytes are compared; if they are equal up to byte 6 and differ at
        // byte 7, the mismatch keeps byte 7.
        const auto differs = std::mismatch(expected->payload, expected->payload + kHidPayloadSize, sent);
        if (differs.first != expected->payload + kHidPayloadSize) {
            part(expected, sentText(report), size_t(differs.first - expected->payload));
            return REPORT_GONE;
        }
        // The recorded moved count and result are returned as they are, so a recorded timeout or
        // short move comes back at once.
        state_->used[cursor_++] = true;
        *moved = expected->moved;
        return expected->result;
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        *moved = 0;
        const TraceReport *expected = next();
        if (state_->parted) {
            return REPORT_GONE;
        }
        if (expected == nullptr || expected->direction != TRACE_IN) {
            part(expected, "a read", 0);
            return REPORT_GONE;
        }
        std::fill(report.begin(), report.end(), uint8_t(0));
        // The report is zeroed first, so a recorded payload shorter than kHidPayloadSize leaves
        // zero bytes after it.
        std::memcpy(report.data() + 1, expected->payload, std::min(expected->payloadSize, kHidPayloadSize));
        state_->used[cursor_++] = true;
        *moved = expected->moved;
        return expected->result;
    }

private:
    // The next recorded report of this channel; null past the trace's end.
    const TraceReport *next() {
        const std::vector<TraceReport> &reports = state_->reports;
        // Each channel's cursor runs on its own, so only the order within one channel number is
        // compared here. The cursor stays on a report until it is used.
        while (cursor_ < reports.size() && reports[cursor_].channel != number_) {
            ++cursor_;
        }
        return cursor_ < reports.size() ? &reports[cursor_] : nullptr;
    }

    // The tool did what sent says where the trace holds expected (null: nothing more): the unit goes.
    void part(const TraceReport *expected, const std::string &sent, size_t byte) {
        ReplayMismatch &m = state_->mismatch;
        m.index = expected != nullptr ? cursor_ + 1 : state_->reports.size() + 1;
        m.line = expected != nullptr ? expected->line : 0;
        m.byte = byte;
        // For example "nothing more on c2" when channel 2 has no reports left.
        m.expected = expected != nullptr ? shown(*expected) : "nothing more on c" + std::to_string(number_);
        m.sent = sent;
        state_->parted = true;
    }

    std::shared_ptr<ReplayState> state_;
    uint32_t number_;
    size_t cursor_ = 0;
};

}  // namespace

ReplayUnit::ReplayUnit(std::vector<TraceReport> reports) : state(std::make_shared<ReplayState>()) {
    // used is sized from reports before reports is moved into the state, while it still holds the
    // whole trace.
    state->used.assign(reports.size(), false);
    state->reports = std::move(reports);
}

ReplayUnit::~ReplayUnit() = default;

std::unique_ptr<ReportChannel> ReplayUnit::open(const char *) {
    if (state->parted) {
        return nullptr;
    }
    return std::make_unique<ReplayChannel>(state, ++state->opened);
}

bool ReplayUnit_check(const ReplayUnit *unit, ReplayMismatch *mismatch) {
    const ReplayState &state = *unit->state;
    ReplayMismatch found;
    // A recorded mismatch comes first; otherwise the first unused report is the one reported. A
    // tool that stopped after report 4 of 6 gives index 5 with "no more reports".
    if (state.parted) {
        found = state.mismatch;
    } else {
        const auto left = std::find(state.used.begin(), state.used.end(), false);
        if (left == state.used.end()) {
            return true;
        }
        const TraceReport &report = state.reports[size_t(left - state.used.begin())];
        found.index = size_t(left - state.used.begin()) + 1;
        found.line = report.line;
        found.expected = shown(report);
        found.sent = "no more reports";
    }
    if (mismatch != nullptr) {
        *mismatch = found;
    }
    return false;
}

std::string ReplayUnit_describe(const ReplayMismatch &mismatch) {
    std::string text = "report " + std::to_string(mismatch.index);
    if (mismatch.line != 0) {
        text += " (trace line " + std::to_string(mismatch.line) + ")";
    }
    // The byte offset is shown only when both sides are out reports; "a read", "nothing more" or
    // "a report with id" leave it out.
    if (mismatch.expected.starts_with("out ") && mismatch.sent.starts_with("out ")) {
        text += " differs at payload byte " + std::to_string(mismatch.byte);
    }
    return text + ": expected " + mismatch.expected + ", sent " + mismatch.sent;
}
