// The report trace's file (torvane-cli --trace FILE, the window's TORVANE_TRACE): a new file of this user's
// alone that the trace's lines go into through a bounded buffer, written by a thread of its own so that the
// job moving reports never waits for the disk. Writing it never fails a job: a file that refuses a write (a
// full disk, the file-size limit) or takes nothing for kTraceFileStallMs ends the trace, cut after its last
// whole line, with one log record; the job goes on untraced.
#pragma once

#include "common_k27/ReportTrace.h"

#include <cstddef>
#include <memory>
#include <string>

// The variable that names the window's trace file.
inline constexpr char kTraceFileVariable[] = "TORVANE_TRACE";

// Size of each of the trace's two buffers (one filling while the other is written).
inline constexpr size_t kTraceFileBufferSize = 1 << 20;
// Longest time a report waits for room in a full buffer before the trace ends.
inline constexpr int kTraceFileStallMs = 1000;
// Longest time the filled part of a buffer waits before it is written.
inline constexpr int kTraceFileFlushMs = 200;
// Longest time TraceFile_finish waits for the last lines to be written.
inline constexpr int kTraceFileFinishMs = 2000;

struct TraceFileState;

// A trace file being written: the recorder to give the unit device (UnitDevice_setRecorder).
class TraceFile final : public ReportRecorder {
public:
    explicit TraceFile(std::shared_ptr<TraceFileState> state);
    ~TraceFile() override;  // finishes the file (TraceFile_finish)

    // Puts line (length bytes, line end included) into the buffer; waits only while the buffer is full, at
    // most kTraceFileStallMs in all, and drops the line once the trace has ended. Any thread.
    void append(const char *line, size_t length) override;

    std::shared_ptr<TraceFileState> state;
};

// Creates path as a new trace file (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600: it may hold the unit's data),
// writes its header line and starts its writer. Refuses any path that exists, a link or other kind of file
// included: a trace never replaces a file. Null with *failure (may be null) naming the file and the reason.
std::shared_ptr<TraceFile> TraceFile_open(const std::string &path, std::string *failure);

// Writes what the buffers hold now and waits until it is in the file (at most kTraceFileFinishMs), so that a
// failed write shows in TraceFile_takeFault. Null is ignored.
void TraceFile_sync(TraceFile *trace);

// Why the trace ended early, the first time it is asked after it did; "" before, at every later call, and
// while the trace is whole. For the one warning a front end gives. Null gives "".
std::string TraceFile_takeFault(TraceFile *trace);

// Writes what the buffers hold, stops the writer (waiting at most kTraceFileFinishMs, after which it is left to
// end on its own) and closes the file; later lines are dropped. Returns "" when every line reached the file,
// else why the trace ended early (the text of its log record). Safe to call again; null gives "".
std::string TraceFile_finish(TraceFile *trace);

// The path the trace was opened with.
const std::string &TraceFile_path(const TraceFile *trace);
