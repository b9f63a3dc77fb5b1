// The one recorder both front ends share: it turns a job on a unit (update, verify, configure, a service dump) into
// a row of the history, written when the job starts and completed when it ends. The history is opened at the first
// job; a history that cannot be opened or written costs one warning for the life of the recorder and never changes
// how a job runs or ends.
#pragma once

#include "history/JobHistory.h"
#include "job/UpdateJobHost.h"

#include <cstdint>
#include <mutex>
#include <string>

struct UnitDevice;

// Kinds of job.
inline constexpr char kJobUpdate[] = "update";
inline constexpr char kJobVerify[] = "verify";
inline constexpr char kJobConfigure[] = "configure";
inline constexpr char kJobWriteInfo[] = "write-info";
inline constexpr char kJobDumpServer[] = "dump-server";

// Receives the recorder's one warning (UTF-8, escaped), on the thread of the job that met the fault.
using JobRecordWarning = void (*)(void *context, const std::string &warning);

// A recorder. Its calls may come from several threads.
struct JobRecorder {
    std::mutex lock;
    std::string path;      // the database file; "" records nothing
    std::string frontEnd;  // "torvane" or "torvane-cli"
    JobRecordWarning warn = nullptr;
    void *warnContext = nullptr;
    JobHistory history;
    bool tried = false;   // the history was opened (or that failed)
    bool usable = false;  // it is open and its last write went through
    bool warned = false;  // the one warning was given
    ~JobRecorder() { JobHistory_close(&history); }
};

// A unit as the front end found it.
struct JobUnit {
    std::string serial;  // its USB serial ("" when none)
    std::string port;    // its USB port path
    std::string path;    // its hidraw node or image file
};

// The package facts a row keeps, read once for any number of jobs.
struct JobPackage {
    std::string path;
    int64_t size = -1;
    std::string sha256;
    std::string client;
    int64_t format = -1;
    std::string dates;
};

// One job being recorded.
struct JobRecordRun {
    HistoryJob job;
    uint32_t startTick = 0;
    uint64_t writtenAtStart = 0;  // the device's bytesWritten when the job began
};

// Sets the recorder up to record into path (JobHistory_path(); "" records nothing) for frontEnd, with warn (may be
// null) receiving its one warning. Nothing is opened yet.
void JobRecorder_init(JobRecorder *recorder, const std::string &path, const char *frontEnd, JobRecordWarning warn,
                      void *warnContext);

// Closes the history.
void JobRecorder_close(JobRecorder *recorder);

// Reads the facts of the package file at path (its size, SHA-256, client, format version and section dates); a
// file that cannot be read or is no package gives what could be had (its path at least).
JobPackage JobRecord_package(const std::string &path);

// Writes the row of a job of kind on unit (device may be null when none answered; package and provinces may be
// null) and keeps it in *run.
void JobRecord_begin(JobRecorder *recorder, const char *kind, const JobUnit &unit, const UnitDevice *device,
                     const JobPackage *package, const ProvinceChoice *provinces, JobRecordRun *run);

// Completes the row of run: outcome (kHistorySucceeded, kHistoryFailed, kHistoryStopped), the result's code, the
// message the job showed (UTF-8, as shown) and the plain-words advice of a failure's code, verify ("same", "different",
// "" for none), and what device (may be null) reports now.
void JobRecord_end(JobRecorder *recorder, JobRecordRun *run, const UnitDevice *device, const char *outcome,
                   int32_t code, const std::string &message, const char *verify);

// JobRecord_end for an update job's outcome.
void JobRecord_endUpdate(JobRecorder *recorder, JobRecordRun *run, const UnitDevice *device,
                         const UpdateOutcome &outcome);

// What the history says of the last job recorded on a unit.
enum JobProblemKind : int32_t {
    JOB_PROBLEM_NONE = 0,         // it succeeded or was stopped, or the unit has no job recorded
    JOB_PROBLEM_INTERRUPTED = 1,  // it was cut off before it ended
    JOB_PROBLEM_DIFFERENT = 2,    // it did not read back the same
    JOB_PROBLEM_FAILED = 3,       // it failed
    JOB_PROBLEM_UNKNOWN = 4,      // no history is kept, or it cannot be opened or read
};

// The last job's problem with the facts a front end tells it by; texts escaped.
struct JobProblem {
    JobProblemKind kind = JOB_PROBLEM_UNKNOWN;
    std::string job;      // its kind (kJobUpdate, ...)
    std::string started;  // when it started, UTC "YYYY-MM-DDTHH:MM:SSZ"
    std::string message;  // the message a failed job showed
};

// What the last job recorded on unit left: a problem, none, or JOB_PROBLEM_UNKNOWN when the history cannot answer
// (kept nowhere, not usable, or not readable). Opens the history when no job has yet.
JobProblem JobRecord_lastJobProblem(JobRecorder *recorder, const JobUnit &unit);

// When the last job recorded on unit was cut off, failed or did not read back the same: true with *line saying so
// ("last update interrupted at 2026-12-17T16:00:00Z: update it again"). False when it succeeded, there is none or the
// history cannot be read.
bool JobRecord_lastProblem(JobRecorder *recorder, const JobUnit &unit, std::string *line);
