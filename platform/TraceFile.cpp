#include "platform/TraceFile.h"

#include "base/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

// What the trace's writer thread and the threads that append lines share.
struct TraceFileState {
    std::string path;
    int fd = -1;  // the writer's from its start; it closes it when it ends
    std::mutex lock;
    std::condition_variable changed;
    std::string filling;       // lines not yet handed to the writer; at most kTraceFileBufferSize bytes
    bool stopping = false;     // finish asked the writer to write what is left and end
    uint64_t syncAsked = 0;    // syncs asked for: each wants the lines appended before it in the file
    uint64_t syncDone = 0;     // syncs whose lines are in the file
    bool ended = false;        // lines are no longer taken: the trace finished or failed
    bool writerDone = false;   // the writer has closed the file
    bool finished = false;     // TraceFile_finish ran
    std::string fault;         // why the trace ended early; empty while it has not
    bool faultLogged = false;  // its log record was written
    bool faultTaken = false;   // TraceFile_takeFault handed it out
    std::thread writer;
};

namespace {

using Milliseconds = std::chrono::milliseconds;

// Writes the whole of bytes at the end of the file, of which *size bytes are before it. On a refused write the
// file is cut after the last whole line it took and false comes back with *fault set.
bool writeWhole(TraceFileState *state, const std::string &bytes, uint64_t *size, std::string *fault) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(state->fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const int error = n < 0 ? errno : ENOSPC;
        const size_t lineEnd = done == 0 ? std::string::npos : bytes.rfind('\n', done - 1);
        const uint64_t keep = *size + (lineEnd == std::string::npos ? 0 : lineEnd + 1);
        // A file that cannot be cut keeps a part of a line at its end, which a reader refuses by its number.
        const bool cut = ::ftruncate(state->fd, off_t(keep)) == 0;
        *fault = "cannot write " + state->path + ": " + std::strerror(error) + (cut ? "" : " (its last line is cut)");
        return false;
    }
    *size += bytes.size();
    return true;
}

// The writer thread: hands a buffer's lines to the file when it is half full, kTraceFileFlushMs after the
// last write, and when the trace finishes.
void writeLoop(std::shared_ptr<TraceFileState> state, uint64_t size) {
    std::string writing;
    writing.reserve(kTraceFileBufferSize);
    std::unique_lock<std::mutex> hold(state->lock);
    for (;;) {
        state->changed.wait_for(hold, Milliseconds(kTraceFileFlushMs), [&state] {
            return state->stopping || state->ended || state->syncDone != state->syncAsked ||
                   state->filling.size() >= kTraceFileBufferSize / 2;
        });
        const uint64_t syncs = state->syncAsked;
        if (state->ended || state->filling.empty()) {
            if (state->ended || state->stopping) {
                break;
            }
            state->syncDone = syncs;  // nothing was waiting to be written
            state->changed.notify_all();
            continue;
        }
        writing.swap(state->filling);
        state->changed.notify_all();  // room again for a line that waits
        hold.unlock();
        std::string fault;
        const bool written = writeWhole(state.get(), writing, &size, &fault);
        writing.clear();
        hold.lock();
        if (!written) {
            state->ended = true;
            state->fault = fault;
            state->filling.clear();
            break;
        }
        state->syncDone = syncs;
        state->changed.notify_all();
    }
    state->ended = true;
    hold.unlock();
    ::close(state->fd);
    hold.lock();
    state->writerDone = true;
    state->changed.notify_all();
}

// The trace's one log record of its early end, once, outside the lock.
void logFaultOnce(TraceFileState *state, std::unique_lock<std::mutex> &hold) {
    if (state->fault.empty() || state->faultLogged) {
        return;
    }
    state->faultLogged = true;
    const std::string fault = state->fault;
    hold.unlock();
    Log_print("TraceFile", __LINE__, "TraceFile", "the trace ended early: %s", fault.c_str());
    hold.lock();
}

}  // namespace

TraceFile::TraceFile(std::shared_ptr<TraceFileState> fileState) : state(std::move(fileState)) {}

TraceFile::~TraceFile() {
    TraceFile_finish(this);
}

void TraceFile::append(const char *line, size_t length) {
    TraceFileState *s = state.get();
    std::unique_lock<std::mutex> hold(s->lock);
    if (!s->ended && s->filling.size() + length > kTraceFileBufferSize) {
        s->changed.notify_all();
        const bool room = s->changed.wait_for(hold, Milliseconds(kTraceFileStallMs), [s, length] {
            return s->ended || s->filling.size() + length <= kTraceFileBufferSize;
        });
        if (!room) {
            // The disk holds the writer up: the job goes on without the trace rather than wait for it.
            s->ended = true;
            s->fault = s->path + " took no data for " + std::to_string(kTraceFileStallMs) + " ms";
            s->filling.clear();
            s->changed.notify_all();
        }
    }
    if (s->ended) {
        logFaultOnce(s, hold);
        return;
    }
    s->filling.append(line, length);
    if (s->filling.size() >= kTraceFileBufferSize / 2) {
        s->changed.notify_all();
    }
}

std::shared_ptr<TraceFile> TraceFile_open(const std::string &path, std::string *failure) {
    const auto fail = [failure, &path](const std::string &reason) {
        if (failure != nullptr) {
            *failure = "cannot create the trace " + path + ": " + reason;
        }
        return nullptr;
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(errno == EEXIST ? "it exists (a trace never replaces a file)" : std::strerror(errno));
    }
    auto state = std::make_shared<TraceFileState>();
    state->path = path;
    state->fd = fd;
    state->filling.reserve(kTraceFileBufferSize);
    const std::string header = std::string(kReportTraceHeader) + "\n";
    uint64_t size = 0;
    std::string fault;
    if (!writeWhole(state.get(), header, &size, &fault)) {
        ::close(fd);
        ::unlink(path.c_str());
        return fail(fault);
    }
    state->writer = std::thread(writeLoop, state, size);
    return std::make_shared<TraceFile>(state);
}

void TraceFile_sync(TraceFile *trace) {
    if (trace == nullptr) {
        return;
    }
    TraceFileState *s = trace->state.get();
    std::unique_lock<std::mutex> hold(s->lock);
    const uint64_t sync = ++s->syncAsked;
    s->changed.notify_all();
    s->changed.wait_for(hold, Milliseconds(kTraceFileFinishMs), [s, sync] { return s->ended || s->syncDone >= sync; });
    logFaultOnce(s, hold);
}

std::string TraceFile_takeFault(TraceFile *trace) {
    if (trace == nullptr) {
        return std::string();
    }
    TraceFileState *s = trace->state.get();
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->fault.empty() || s->faultTaken) {
        return std::string();
    }
    s->faultTaken = true;
    return s->fault;
}

std::string TraceFile_finish(TraceFile *trace) {
    if (trace == nullptr) {
        return std::string();
    }
    TraceFileState *s = trace->state.get();
    std::unique_lock<std::mutex> hold(s->lock);
    if (!s->finished) {
        s->finished = true;
        s->stopping = true;
        s->changed.notify_all();
        const bool done = s->changed.wait_for(hold, Milliseconds(kTraceFileFinishMs), [s] { return s->writerDone; });
        if (!done && s->fault.empty()) {
            s->fault = s->path + " took no data for " + std::to_string(kTraceFileFinishMs) + " ms";
        }
        s->ended = true;
        hold.unlock();
        // A writer still held up by the disk is left to end on its own; it keeps the state it shares.
        if (done) {
            s->writer.join();
        } else {
            s->writer.detach();
        }
        hold.lock();
        logFaultOnce(s, hold);
    }
    return s->fault;
}

const std::string &TraceFile_path(const TraceFile *trace) {
    return trace->state->path;
}
