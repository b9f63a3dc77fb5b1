// A recorded unit: serves the unit's side of a report trace (ReportTrace_read) to the tool again and checks
// that the tool sends exactly the recorded reports, in order. Each open gives the trace's next channel (c1, c2,
// ... whatever the path); on it every report the tool writes must equal the next recorded out report, and each
// read gets the next recorded in report (its bytes, count and outcome; a recorded timeout comes back at once).
// At the first difference the unit vanishes (every later report is REPORT_GONE) and the difference is kept.
// Times in the trace are not waited for. Not synchronised: one thread drives the unit at a time.
#pragma once

#include "common_k27/HidPort.h"
#include "common_k27/ReportTrace.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The first place where the tool and the trace part.
struct ReplayMismatch {
    size_t index = 0;      // the report's number in the trace (1 = its first report); count + 1 past its end
    size_t line = 0;       // its line in the trace; 0 past the end or for a channel the trace never opened
    size_t byte = 0;       // first differing payload byte (0-based) when both are out reports
    std::string expected;  // what the trace holds there: "out HEX", "in HEX", "nothing more"
    std::string sent;      // what the tool did: "out HEX", "a read", "no more reports", "an open"
};

struct ReplayState;

class ReplayUnit final : public HidPortOpener {
public:
    // reports: a whole trace's reports, every channel, in trace order.
    explicit ReplayUnit(std::vector<TraceReport> reports);
    ~ReplayUnit() override;

    // The channel of the trace's next channel number, whatever path names; null (and a mismatch) once the
    // replay has parted from the trace. The channel shares the replay's state.
    std::unique_ptr<ReportChannel> open(const char *path) override;

    std::shared_ptr<ReplayState> state;
};

// Ends the replay: true when the tool sent every recorded out report and read every recorded in report, on
// the channels in their order, and nothing more. Otherwise false with *mismatch (may be null) set to the first
// difference; a tool that stopped early parts at the first report it left ("no more reports").
bool ReplayUnit_check(const ReplayUnit *unit, ReplayMismatch *mismatch);

// One line for a mismatch: "report N (trace line L) differs at payload byte B: expected out ..., sent out ...".
std::string ReplayUnit_describe(const ReplayMismatch &mismatch);
