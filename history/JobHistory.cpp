/*
 * Keeps the job history in an SQLite file. JobHistory_open checks what stands at the path, opens
 * it in WAL mode and migrates its schema. A file SQLite reports as not a database or as corrupt is
 * renamed aside, and a new one is made in its place. JobHistory_begin inserts a row with the start
 * fields and stores the row id in the job, and JobHistory_end updates that row by id, so begin
 * must run first. JobHistory_list and JobHistory_lastJob select the same column list and turn rows
 * back into HistoryJob values with readRow.
 */
#include "history/JobHistory.h"

#include "platform/LogFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The schema, one step per version: step i takes a database of version i to version i + 1. Version 1 kept the
// job, the unit, the package and the result; version 2 adds the advice and the read-back result and the indexes
// that answer one unit's jobs and a time range without reading every row.
const char *const kMigrations[kHistorySchemaVersion] = {
    "CREATE TABLE jobs (id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT, host TEXT, frontEnd TEXT, "
    "toolVersion TEXT, kind TEXT, unitSerial TEXT, unitPort TEXT, unitPath TEXT, board TEXT, bootVersion INTEGER, "
    "programBefore INTEGER, gpsBefore TEXT, voiceBefore TEXT, radarMuteBefore TEXT, programAfter INTEGER, "
    "gpsAfter TEXT, voiceAfter TEXT, radarMuteAfter TEXT, packagePath TEXT, packageSize INTEGER, "
    "packageSha256 TEXT, packageClient TEXT, packageFormat INTEGER, packageDates TEXT, provinces TEXT, "
    "outcome TEXT, resultCode INTEGER, message TEXT, bytesWritten INTEGER, durationMs INTEGER);",
    "ALTER TABLE jobs ADD COLUMN advice TEXT; ALTER TABLE jobs ADD COLUMN verifyResult TEXT; "
    "CREATE INDEX jobs_by_serial ON jobs (unitSerial, started); "
    "CREATE INDEX jobs_by_port ON jobs (unitPort, started); "
    "CREATE INDEX jobs_by_path ON jobs (unitPath, started); "
    "CREATE INDEX jobs_by_start ON jobs (started);",
};

// readRow reads columns by position, so this order must match its reads one for one. A column
// added here needs its read at the same place in readRow.
constexpr char kColumns[] =
    "id, started, ended, host, frontEnd, toolVersion, kind, unitSerial, unitPort, unitPath, board, bootVersion, "
    "programBefore, gpsBefore, voiceBefore, radarMuteBefore, programAfter, gpsAfter, voiceAfter, radarMuteAfter, "
    "packagePath, packageSize, packageSha256, packageClient, packageFormat, packageDates, provinces, outcome, "
    "resultCode, message, advice, verifyResult, bytesWritten, durationMs";

// A null db means sqlite3_open_v2 could not even allocate a handle, so there is no handle to ask
// for a message.
std::string sqliteProblem(sqlite3 *db, const char *what) {
    return std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// A prepared statement, finalized when it goes.
class Statement {
public:
    // A failed prepare leaves statement_ null, which operator bool reports, and every caller
    // checks it before binding or stepping.
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
    // sqlite3_finalize on a null statement does nothing, so a failed prepare needs no special case
    // here.
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return statement_; }
    explicit operator bool() const { return statement_ != nullptr; }

    // Binds text (NULL for "", cut at kHistoryTextLimit bytes) or an integer (NULL below 0 when nullable).
    void text(int index, const std::string &value) {
        // An empty string is stored as NULL, and columnText turns NULL back into "". A longer
        // value is cut by bytes, so a 5000-byte message keeps its first 4096 bytes.
        // SQLITE_TRANSIENT makes SQLite copy the text, so value may go away before the step.
        if (value.empty()) {
            sqlite3_bind_null(statement_, index);
        } else {
            sqlite3_bind_text(statement_, index, value.data(), int(std::min(value.size(), kHistoryTextLimit)),
                              SQLITE_TRANSIENT);
        }
    }
    // With nullable set, any negative value, such as HistoryJob's -1 for "not known", becomes
    // NULL, and columnNumber maps it back to -1. Callers pass false where a negative number must
    // be kept: result codes, ids and the LIMIT.
    void number(int index, int64_t value, bool nullable = true) {
        if (nullable && value < 0) {
            sqlite3_bind_null(statement_, index);
        } else {
            sqlite3_bind_int64(statement_, index, value);
        }
    }

private:
    sqlite3_stmt *statement_ = nullptr;
};

// Runs sql (statements without outside values) to its end.
int execute(sqlite3 *db, const char *sql) {
    // sqlite3_exec runs each statement of sql in turn, so one migration step can hold several
    // statements. It stops at the first one that fails and returns that statement's code.
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

bool isCorrupt(int code) {
    // Only the low eight bits are kept, so extended variants of NOTADB and CORRUPT count as
    // corrupt too.
    code &= 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// The schema version of db, or -1 with the sqlite code in *code.
int schemaVersion(sqlite3 *db, int *code) {
    // A new file left empty by checkFile reads user_version 0, so migrate runs every step from the
    // first.
    Statement statement(db, "PRAGMA user_version;");
    *code = statement ? sqlite3_step(statement.get()) : sqlite3_errcode(db);
    if (*code != SQLITE_ROW) {
        if (*code == SQLITE_DONE || *code == SQLITE_OK) {
            *code = SQLITE_ERROR;
        }
        return -1;
    }
    return sqlite3_column_int(statement.get(), 0);
}

// Takes db from version to this build's schema in one transaction.
int migrate(sqlite3 *db, int version) {
    // A file already at this build's version needs no change. openDatabase has already refused any
    // file with a newer version.
    if (version >= kHistorySchemaVersion) {
        return SQLITE_OK;
    }
    // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout. No other
    // writer can then act between the version read below and the steps.
    int code = execute(db, "BEGIN IMMEDIATE;");
    if (code != SQLITE_OK) {
        return code;
    }
    // Another program may have migrated it while this one waited for the write lock.
    int readCode = SQLITE_OK;
    // The steps start from this value read under the lock, not from the version the caller passed
    // in.
    const int current = schemaVersion(db, &readCode);
    if (current < 0) {
        execute(db, "ROLLBACK;");
        return readCode;
    }
    // For example, a version 1 file runs only kMigrations[1], which adds advice, verifyResult and
    // the indexes. A new file at version 0 runs both steps. The loop stops at the first step that
    // fails.
    for (int step = current; step < kHistorySchemaVersion && code == SQLITE_OK; ++step) {
        code = execute(db, kMigrations[step]);
    }
    // The version is set inside the same transaction as the steps, so a rollback leaves both the
    // schema and the version as they were.
    if (code == SQLITE_OK) {
        // The version is a number of this build's own, not outside text.
        code = execute(db, ("PRAGMA user_version = " + std::to_string(kHistorySchemaVersion) + ";").c_str());
    }
    if (code == SQLITE_OK) {
        code = execute(db, "COMMIT;");
    }
    // A failure at any point, including COMMIT, undoes every step of this migration.
    if (code != SQLITE_OK) {
        execute(db, "ROLLBACK;");
    }
    return code;
}

// Checks what stands at path before SQLite opens it: nothing (a new file of mode 0600 is made), or a regular file
// of this user's own. Never follows a link.
bool checkFile(const std::string &path, std::string *warning) {
    // O_CREAT with mode 0600 makes a missing file owned by this user and closed to others.
    // O_NOFOLLOW makes open fail with ELOOP on a symbolic link. O_NONBLOCK keeps a FIFO at the
    // path from blocking the open.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        *warning = path + ": " + (errno == ELOOP ? "a symbolic link; it is left alone" : strerror(errno));
        return false;
    }
    struct stat st;
    // A file made just now passes this check. A FIFO, a device or a file owned by another user
    // fails it.
    const bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    // The descriptor serves only this check. SQLite opens the path again by name afterwards.
    close(fd);
    if (!plain) {
        *warning = path + ": not a plain file of this user; it is left alone";
    }
    return plain;
}

// Renames the file at path and its journal files aside as "<path>.corrupt-<time>". False when it could not.
bool setAside(const std::string &path, std::string *aside) {
    // Colons in the UTC time become dashes, so the new file name carries no ':' characters.
    std::string stamp = JobHistory_now();
    for (char &c : stamp) {
        c = c == ':' ? '-' : c;
    }
    *aside = path + ".corrupt-" + stamp;
    // Only the rename of the main file decides the result, and on failure errno is left from it
    // for JobHistory_open to report. The -wal and -shm files may not exist, so their renames are
    // tried and failures ignored.
    if (rename(path.c_str(), aside->c_str()) != 0) {
        return false;
    }
    for (const char *journal : {"-wal", "-shm"}) {
        rename((path + journal).c_str(), (*aside + journal).c_str());
    }
    return true;
}

// Opens path with SQLite and brings it to this build's schema. *corrupt is set when the file is no database.
bool openDatabase(const std::string &path, sqlite3 **out, bool *corrupt, std::string *warning) {
    *corrupt = false;
    sqlite3 *db = nullptr;
    // The flags omit CREATE because checkFile has already made the file. NOFOLLOW refuses a
    // symbolic link, and FULLMUTEX serializes use of the handle across threads.
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
    if (code == SQLITE_OK) {
        // Every statement on this handle waits up to kHistoryBusyTimeoutMs for another program's
        // lock before it fails with SQLITE_BUSY.
        sqlite3_busy_timeout(db, kHistoryBusyTimeoutMs);
        // Reading the version is the first read of the file. A file SQLite cannot use fails here,
        // and its code decides *corrupt below.
        const int version = schemaVersion(db, &code);
        // A file with a newer schema is closed without any write, and *corrupt stays false, so it
        // is never set aside.
        if (version > kHistorySchemaVersion) {
            *warning = path + ": made by a newer version of the tool (schema " + std::to_string(version) +
                       "); it is left alone";
            sqlite3_close(db);
            return false;
        }
        if (version >= 0) {
            // WAL lets several programs record at once; each commit is synced, so a job's first row outlives a
            // power cut.
            code = execute(db, "PRAGMA journal_mode = WAL;");
            if (code == SQLITE_OK) {
                code = execute(db, "PRAGMA synchronous = FULL;");
            }
            if (code == SQLITE_OK) {
                code = migrate(db, version);
            }
        }
    }
    // Only the NOTADB and CORRUPT codes mark the file corrupt. A busy file, a locked file or a
    // failed migration is refused but kept in place. sqlite3_open_v2 can return a handle even on
    // failure, so the handle is closed here too.
    if (code != SQLITE_OK) {
        *corrupt = isCorrupt(code);
        *warning = sqliteProblem(db, (path + ": cannot be used").c_str());
        sqlite3_close(db);
        return false;
    }
    *out = db;
    return true;
}

// Binds one unit state to four consecutive parameters, starting at first, in the order program,
// gps, voice, radarMute. JobHistory_begin passes 11 for the before columns, and JobHistory_end
// passes 2 for the after columns.
void bindState(Statement &statement, int first, const HistoryUnitState &state) {
    statement.number(first, state.programVersion);
    statement.text(first + 1, state.gpsDate);
    statement.text(first + 2, state.voiceDate);
    statement.text(first + 3, state.radarMuteDate);
}

// The byte count is asked after sqlite3_column_text, so it measures the text just returned, and
// the whole stored text is kept. NULL comes back as "".
std::string columnText(sqlite3_stmt *statement, int column) {
    const unsigned char *text = sqlite3_column_text(statement, column);
    return text != nullptr
               ? std::string(reinterpret_cast<const char *>(text), size_t(sqlite3_column_bytes(statement, column)))
               : std::string();
}

// none defaults to -1 to match HistoryJob's "not known" value. The id and resultCode reads pass 0,
// the defaults of those fields.
int64_t columnNumber(sqlite3_stmt *statement, int column, int64_t none = -1) {
    return sqlite3_column_type(statement, column) == SQLITE_NULL ? none : sqlite3_column_int64(statement, column);
}

// Each read advances c by one, in kColumns order. The loop reads the before state and then the
// after state, four columns each.
HistoryJob readRow(sqlite3_stmt *s) {
    HistoryJob job;
    int c = 0;
    job.id = columnNumber(s, c++, 0);
    job.started = columnText(s, c++);
    job.ended = columnText(s, c++);
    job.host = columnText(s, c++);
    job.frontEnd = columnText(s, c++);
    job.toolVersion = columnText(s, c++);
    job.kind = columnText(s, c++);
    job.unitSerial = columnText(s, c++);
    job.unitPort = columnText(s, c++);
    job.unitPath = columnText(s, c++);
    job.board = columnText(s, c++);
    job.bootVersion = columnNumber(s, c++);
    for (HistoryUnitState *state : {&job.before, &job.after}) {
        state->programVersion = columnNumber(s, c++);
        state->gpsDate = columnText(s, c++);
        state->voiceDate = columnText(s, c++);
        state->radarMuteDate = columnText(s, c++);
    }
    job.packagePath = columnText(s, c++);
    job.packageSize = columnNumber(s, c++);
    job.packageSha256 = columnText(s, c++);
    job.packageClient = columnText(s, c++);
    job.packageFormat = columnNumber(s, c++);
    job.packageDates = columnText(s, c++);
    job.provinces = columnText(s, c++);
    job.outcome = columnText(s, c++);
    job.resultCode = columnNumber(s, c++, 0);
    job.message = columnText(s, c++);
    job.advice = columnText(s, c++);
    job.verifyResult = columnText(s, c++);
    job.bytesWritten = columnNumber(s, c++);
    job.durationMs = columnNumber(s, c++);
    return job;
}

}  // namespace

// A non-empty variable always wins: the exact text "off" gives "", which means no history, and any
// other text is the file path. An unset or empty variable falls back to the state folder.
std::string JobHistory_path() {
    const char *chosen = getenv(kHistoryVariable);
    if (chosen != nullptr && chosen[0] != '\0') {
        return std::strcmp(chosen, kHistoryOff) == 0 ? std::string() : std::string(chosen);
    }
    const std::string folder = LogFile_folder();
    return folder.empty() ? std::string() : folder + "/" + kHistoryFileName;
}

bool JobHistory_open(const std::string &path, JobHistory *history, std::string *warning) {
    // Closing first lets a JobHistory be opened again without leaking its handle. After any
    // failure below, the history stays closed.
    JobHistory_close(history);
    if (path.empty()) {
        *warning = "no file for the history (set HOME or XDG_STATE_HOME)";
        return false;
    }
    const size_t slash = path.rfind('/');
    // Missing folders are made only for the default path. A path given through the variable needs
    // its folder to exist already.
    if (slash != std::string::npos && slash > 0 && path == LogFile_folder() + "/" + kHistoryFileName &&
        !LogFile_makeFolders(path.substr(0, slash), warning)) {
        return false;
    }
    if (!checkFile(path, warning)) {
        return false;
    }
    bool corrupt = false;
    sqlite3 *db = nullptr;
    // Only a corrupt file is set aside and retried, and only once. A second failure gives up with
    // the retry's warning.
    if (!openDatabase(path, &db, &corrupt, warning)) {
        std::string aside;
        if (!corrupt) {
            return false;
        }
        if (!setAside(path, &aside)) {
            *warning = path + ": damaged, and it cannot be set aside: " + strerror(errno);
            return false;
        }
        std::string again;
        // The rename left nothing at path, so checkFile makes a new empty file there for the new
        // database.
        if (!checkFile(path, &again) || !openDatabase(path, &db, &corrupt, &again)) {
            *warning = again;
            return false;
        }
        *warning = path + ": damaged; kept as " + aside + ", a new history begins";
    }
    history->db = db;
    history->path = path;
    return true;
}

void JobHistory_close(JobHistory *history) {
    if (history->db != nullptr) {
        sqlite3_close(history->db);
        history->db = nullptr;
    }
}

bool JobHistory_begin(JobHistory *history, HistoryJob *job, std::string *warning) {
    // Only the start fields are inserted. ended, outcome and the after columns stay NULL until
    // JobHistory_end, and that NULL outcome is what marks a row as running or interrupted.
    Statement s(history->db,
                "INSERT INTO jobs (started, host, frontEnd, toolVersion, kind, unitSerial, unitPort, unitPath, board, "
                "bootVersion, programBefore, gpsBefore, voiceBefore, radarMuteBefore, packagePath, packageSize, "
                "packageSha256, packageClient, packageFormat, packageDates, provinces) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
                "?21);");
    if (!s) {
        *warning = sqliteProblem(history->db, "the history cannot be written");
        return false;
    }
    s.text(1, job->started);
    s.text(2, job->host);
    s.text(3, job->frontEnd);
    s.text(4, job->toolVersion);
    s.text(5, job->kind);
    s.text(6, job->unitSerial);
    s.text(7, job->unitPort);
    s.text(8, job->unitPath);
    s.text(9, job->board);
    s.number(10, job->bootVersion);
    bindState(s, 11, job->before);
    s.text(15, job->packagePath);
    s.number(16, job->packageSize);
    s.text(17, job->packageSha256);
    s.text(18, job->packageClient);
    s.number(19, job->packageFormat);
    s.text(20, job->packageDates);
    s.text(21, job->provinces);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        *warning = sqliteProblem(history->db, "the history cannot be written");
        return false;
    }
    // The row id is the key JobHistory_end updates by. It is read on the same handle right after
    // the step.
    job->id = sqlite3_last_insert_rowid(history->db);
    return true;
}

bool JobHistory_end(JobHistory *history, const HistoryJob &job, std::string *warning) {
    Statement s(history->db,
                "UPDATE jobs SET ended = ?1, programAfter = ?2, gpsAfter = ?3, voiceAfter = ?4, radarMuteAfter = ?5, "
                "outcome = ?6, resultCode = ?7, message = ?8, advice = ?9, verifyResult = ?10, bytesWritten = ?11, "
                "durationMs = ?12 WHERE id = ?13;");
    if (!s) {
        *warning = sqliteProblem(history->db, "the history cannot be written");
        return false;
    }
    s.text(1, job.ended);
    bindState(s, 2, job.after);
    s.text(6, job.outcome);
    // nullable is false here, so a negative result code is stored as it is, not as NULL.
    s.number(7, job.resultCode, false);
    s.text(8, job.message);
    s.text(9, job.advice);
    s.text(10, job.verifyResult);
    s.number(11, job.bytesWritten);
    s.number(12, job.durationMs);
    s.number(13, job.id, false);
    // Exactly one row must change. An id whose row is gone updates nothing, and that counts as a
    // failure even though the step itself succeeded.
    if (sqlite3_step(s.get()) != SQLITE_DONE || sqlite3_changes(history->db) != 1) {
        *warning = sqliteProblem(history->db, "the history cannot be written");
        return false;
    }
    return true;
}

bool JobHistory_list(JobHistory *history, const HistoryFilter &filter, std::vector<HistoryJob> *jobs,
                     std::string *warning) {
    jobs->clear();
    // The clauses are this file's own texts; the values are bound. Each unit column has its index, so one unit's
    // jobs are found without reading every row.
    std::string sql = std::string("SELECT ") + kColumns + " FROM jobs WHERE 1";
    if (!filter.unit.empty()) {
        // ?1 appears three times but is bound once, so the same value is matched against the
        // serial, port and path columns.
        sql += " AND (unitSerial = ?1 OR unitPort = ?1 OR unitPath = ?1)";
    }
    if (!filter.since.empty()) {
        // started holds fixed-width UTC text, so text order is time order. A since of only
        // "YYYY-MM-DD" selects from the start of that day, because longer texts with the same
        // prefix compare greater.
        sql += " AND started >= ?2";
    }
    // Jobs started in the same second tie on started, and id then puts the later insert first.
    sql += " ORDER BY started DESC, id DESC LIMIT ?3;";
    Statement s(history->db, sql.c_str());
    if (!s) {
        *warning = sqliteProblem(history->db, "the history cannot be read");
        return false;
    }
    if (!filter.unit.empty()) {
        s.text(1, filter.unit);
    }
    if (!filter.since.empty()) {
        s.text(2, filter.since);
    }
    // A limit of 0 or below binds -1, which SQLite takes as no limit.
    s.number(3, filter.limit > 0 ? filter.limit : -1, false);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(s.get())) == SQLITE_ROW) {
        jobs->push_back(readRow(s.get()));
    }
    // After an error partway through, *jobs keeps the rows read before it.
    if (code != SQLITE_DONE) {
        *warning = sqliteProblem(history->db, "the history cannot be read");
        return false;
    }
    return true;
}

bool JobHistory_lastJob(JobHistory *history, const std::string &serial, const std::string &path, HistoryJob *job,
                        bool *unreadable) {
    bool ignored = false;
    // A null unreadable is pointed at a local, so the code below can always write through it.
    unreadable = unreadable != nullptr ? unreadable : &ignored;
    *unreadable = false;
    const bool bySerial = !serial.empty();
    // A non-empty serial is used and the path ignored. When both are empty, the result is false
    // with *unreadable false, the same as having no job.
    if ((bySerial ? serial : path).empty()) {
        return false;
    }
    // The column name comes from one of two fixed texts, and the unit's value is bound as ?1.
    const std::string sql = std::string("SELECT ") + kColumns + " FROM jobs WHERE " +
                            (bySerial ? "unitSerial" : "unitPath") + " = ?1 ORDER BY started DESC, id DESC LIMIT 1;";
    Statement s(history->db, sql.c_str());
    if (!s) {
        *unreadable = true;
        return false;
    }
    s.text(1, bySerial ? serial : path);
    const int code = sqlite3_step(s.get());
    // SQLITE_DONE means no row matched, which is not an error. Any other code sets *unreadable.
    if (code != SQLITE_ROW) {
        *unreadable = code != SQLITE_DONE;
        return false;
    }
    *job = readRow(s.get());
    return true;
}

// gmtime_r gives UTC, so rows from PCs in different time zones sort together as text. The
// 20-character result fits the 32-byte buffer.
std::string JobHistory_now() {
    const time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}
