// The history's rows as people and programs read them: every field by name, its texts escaped by the one rule
// of ShownText (a history is a file anybody may have edited), and the rows as CSV for a spreadsheet.
#pragma once

#include "history/JobHistory.h"

#include <cstdint>
#include <string>
#include <vector>

// Outcome shown for a row that was never ended: the job was cut off (or is running right now).
inline constexpr char kHistoryInterrupted[] = "interrupted";

// One field of a row.
struct HistoryField {
    const char *name = "";  // the column's name, as CSV's header and JSON's key
    bool number = false;    // a number (value in count), else text
    bool null = false;      // not known
    int64_t count = 0;
    std::string text;  // escaped
};

// The outcome shown for job: its outcome, or kHistoryInterrupted when it has none.
std::string HistoryFormat_outcome(const HistoryJob &job);

// Every field of job, in the order of the columns.
std::vector<HistoryField> HistoryFormat_fields(const HistoryJob &job);

// jobs as CSV (RFC 4180): a header line of the column names, then one line per job; a field holding a comma, a
// quote, a line end or a blank at either end is quoted, its quotes doubled; unknown fields are empty. Lines end
// with CR LF.
std::string HistoryFormat_csv(const std::vector<HistoryJob> &jobs);
