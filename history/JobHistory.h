// The shop's record of jobs: every job that touches a unit (update, verify, configure, the service dumps) is a row
// of an SQLite database in the user's state folder. A job's row is written when it starts, with no outcome, and
// completed when it ends, so a job cut off by a kill or a power cut stays readable as interrupted. The database is
// opened in WAL mode so that the window and several torvane-cli runs record at once; every statement binds its
// values (no SQL is made of outside text). A database that cannot be used never stops a job: each call says why in
// *warning and the job goes on without a record; a corrupt file is set aside, never deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

// File name of the database in the state folder.
inline constexpr char kHistoryFileName[] = "history.db";
// Environment variable that names another database file, or "off" to record nothing.
inline constexpr char kHistoryVariable[] = "TORVANE_HISTORY";
inline constexpr char kHistoryOff[] = "off";
// How long a statement waits for another program's write to end before the record is given up.
inline constexpr int kHistoryBusyTimeoutMs = 2000;
// Version of the schema this build writes (PRAGMA user_version); older files are migrated forward.
inline constexpr int kHistorySchemaVersion = 2;
// Longest text kept in one field (outside texts are cut there).
inline constexpr size_t kHistoryTextLimit = 4096;

// Outcomes of a row; a row with none was never ended: the job is running or was interrupted.
inline constexpr char kHistorySucceeded[] = "succeeded";
inline constexpr char kHistoryFailed[] = "failed";
inline constexpr char kHistoryStopped[] = "stopped";

// What a unit reported at one moment of a job.
struct HistoryUnitState {
    int64_t programVersion = -1;  // -1: not known
    std::string gpsDate;          // "yyyymmdd", "" when none
    std::string voiceDate;
    std::string radarMuteDate;
};

// One job. Texts are UTF-8 as the tool shows them; "" and -1 are stored as NULL (not known).
struct HistoryJob {
    int64_t id = 0;              // the row's number, set by JobHistory_begin
    std::string started;         // UTC "YYYY-MM-DDTHH:MM:SSZ"
    std::string ended;           // UTC, "" while running or when interrupted
    std::string host;            // the PC's host name
    std::string frontEnd;        // "torvane" or "torvane-cli"
    std::string toolVersion;     // the tool's version
    std::string kind;            // "update", "verify", "configure", "write-info", "dump-server"
    std::string unitSerial;      // the unit's USB serial
    std::string unitPort;        // its USB port path
    std::string unitPath;        // its hidraw node or image file
    std::string board;           // its board name
    int64_t bootVersion = -1;    // its boot version
    HistoryUnitState before;     // what the unit reported when the job started
    HistoryUnitState after;      // and when it ended
    std::string packagePath;     // the package file
    int64_t packageSize = -1;    // its size in bytes
    std::string packageSha256;   // its SHA-256, lower-case hex
    std::string packageClient;   // its client block
    int64_t packageFormat = -1;  // its format version
    std::string packageDates;    // its sections' dates, "name=yyyymmdd" separated by blanks
    std::string provinces;       // "national", or the chosen provinces' numbers separated by ','
    std::string outcome;         // kHistorySucceeded, kHistoryFailed, kHistoryStopped; "" = interrupted
    int64_t resultCode = 0;      // the unit's code of the result
    std::string message;         // the message the job showed
    std::string advice;          // the plain-words advice of a failure
    std::string verifyResult;    // "same", "different" or "" when no read-back ran
    int64_t bytesWritten = -1;   // bytes written into the unit
    int64_t durationMs = -1;     // how long the job ran
};

// An open history database (JobHistory_open).
struct JobHistory {
    sqlite3 *db = nullptr;
    std::string path;
};

// Which jobs JobHistory_list gives.
struct HistoryFilter {
    std::string unit;   // only jobs of the unit with this serial, USB port path or node/image path; "" = all
    std::string since;  // only jobs started at or after this UTC time ("YYYY-MM-DD..." compared as text); "" = all
    int64_t limit = 0;  // at most this many (newest first); 0 = no limit
};

// The database file to use: TORVANE_HISTORY when set ("" when it says "off"), otherwise history.db in the state
// folder (LogFile_folder); "" when there is none.
std::string JobHistory_path();

// Opens (creating with mode 0600 and migrating to this build's schema) the database at path. The folder of the
// default path is created with mode 0700 when missing. Refused, with *warning set: a symbolic link, folder or other
// non-regular file at path, a file not this user's own, a schema newer than this build's, a database locked past
// kHistoryBusyTimeoutMs, or one that cannot be written. A file that is not a database (or is damaged at its head)
// is renamed to "<path>.corrupt-<UTC time>" with its journal files and a new one is made; *warning then says so
// and the history is still returned. Returns true with *history open (close with JobHistory_close).
[[nodiscard]] bool JobHistory_open(const std::string &path, JobHistory *history, std::string *warning);

// Closes the database; a closed one is ignored.
void JobHistory_close(JobHistory *history);

// Writes job as a new row without an outcome and sets job->id. False with *warning set when it was not written.
[[nodiscard]] bool JobHistory_begin(JobHistory *history, HistoryJob *job, std::string *warning);

// Completes the row job.id: ended, after, outcome, resultCode, message, advice, verifyResult, bytesWritten,
// durationMs. False with *warning set when it was not written.
[[nodiscard]] bool JobHistory_end(JobHistory *history, const HistoryJob &job, std::string *warning);

// The jobs filter selects, newest first, into *jobs. False with *warning set when they could not be read.
[[nodiscard]] bool JobHistory_list(JobHistory *history, const HistoryFilter &filter, std::vector<HistoryJob> *jobs,
                                   std::string *warning);

// The last job started on the unit with serial (when not empty) or else path, into *job. False when there is none
// or it cannot be read; then *unreadable (may be null) tells which: true when the history could not be read.
bool JobHistory_lastJob(JobHistory *history, const std::string &serial, const std::string &path, HistoryJob *job,
                        bool *unreadable = nullptr);

// The current UTC time as the rows carry it ("YYYY-MM-DDTHH:MM:SSZ").
std::string JobHistory_now();
