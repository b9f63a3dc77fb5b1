// The history of jobs: a row written when a job starts and completed when it ends, kept by two programs recording
// at once, and a database that is locked, full, a link, a folder, damaged or older than this build.
#include "history/JobHistory.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh scratch folder with path_ naming the history database inside it; tests
// open their own JobHistory on path_, while listAll reads through a separate connection, so what
// it returns is what reached the file rather than what one open handle holds.
class JobHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("history");
        ASSERT_FALSE(folder_.empty());
        path_ = (folder_ / kHistoryFileName).string();
    }
    void TearDown() override {
        // Permissions are restored before removal because a case in
        // RefusesWhatIsNoPlainFileAndLeavesItAlone leaves the folder read-only, and remove_all
        // could not delete its entries otherwise.
        fs::permissions(folder_, fs::perms::owner_all);
        fs::remove_all(folder_);
    }

    // A job as a front end starts it.
    static HistoryJob job(const std::string &serial, const std::string &started) {
        HistoryJob job;
        job.started = started;
        job.host = "bench-pc";
        job.frontEnd = "torvane-cli";
        job.kind = "update";
        job.unitSerial = serial;
        job.unitPath = "/images/" + serial + ".img";
        job.unitPort = "virtual";
        job.bootVersion = 1046;
        job.before.programVersion = 100;
        job.before.gpsDate = "20240101";
        job.packagePath = "/pkg/a.dkv";
        job.packageSize = 4096;
        job.packageSha256 = std::string(64, 'a');
        job.provinces = "national";
        return job;
    }

    // Records one whole job; its row number.
    int64_t record(JobHistory *history, const std::string &serial, const std::string &started) {
        HistoryJob one = job(serial, started);
        std::string warning;
        EXPECT_TRUE(JobHistory_begin(history, &one, &warning)) << warning;
        one.outcome = kHistorySucceeded;
        one.ended = started;
        EXPECT_TRUE(JobHistory_end(history, one, &warning)) << warning;
        return one.id;
    }

    // Opens, lists with a default HistoryFilter (every row) and closes a second connection, so a
    // result here shows the rows are in the file, not only visible to the caller's own handle.
    std::vector<HistoryJob> listAll() {
        JobHistory history;
        std::string warning;
        std::vector<HistoryJob> jobs;
        EXPECT_TRUE(JobHistory_open(path_, &history, &warning)) << warning;
        EXPECT_TRUE(JobHistory_list(&history, HistoryFilter(), &jobs, &warning)) << warning;
        JobHistory_close(&history);
        return jobs;
    }

    fs::path folder_;
    std::string path_;
};

TEST_F(JobHistoryTest, RowIsWrittenAtStartAndCompletedAtEnd) {
    JobHistory history;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(path_, &history, &warning)) << warning;
    EXPECT_EQ(warning, "");
    // The new database file is made readable and writable by its owner only, with no group or
    // other bits.
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    HistoryJob started = job("SN-1", "2026-12-17T10:00:00Z");
    ASSERT_TRUE(JobHistory_begin(&history, &started, &warning)) << warning;

    // Read by another connection, as a program that was killed here leaves it: interrupted.
    std::vector<HistoryJob> jobs = listAll();
    // Only begun, the row has an empty outcome and ended, keeps the before-fields, and an
    // after-version never given reads back as -1.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, started.id);
    EXPECT_EQ(jobs[0].outcome, "");
    EXPECT_EQ(jobs[0].ended, "");
    EXPECT_EQ(jobs[0].before.gpsDate, "20240101");
    EXPECT_EQ(jobs[0].after.programVersion, -1);
    EXPECT_EQ(jobs[0].packageSha256, std::string(64, 'a'));

    // Copying started keeps its id, so JobHistory_end updates the begun row instead of adding one;
    // the later listing still holds a single row.
    HistoryJob ended = started;
    ended.ended = "2026-12-17T10:01:00Z";
    ended.after.programVersion = 200;
    ended.after.gpsDate = "20261201";
    ended.outcome = kHistoryFailed;
    ended.resultCode = -6;
    ended.message = "Update Failed!  -6";
    ended.advice = "unplug it";
    ended.verifyResult = "different";
    ended.bytesWritten = 123456;
    ended.durationMs = 60000;
    ASSERT_TRUE(JobHistory_end(&history, ended, &warning)) << warning;
    JobHistory_close(&history);

    jobs = listAll();
    ASSERT_EQ(jobs.size(), 1u);
    const HistoryJob &row = jobs[0];
    EXPECT_EQ(row.ended, "2026-12-17T10:01:00Z");
    EXPECT_EQ(row.outcome, kHistoryFailed);
    EXPECT_EQ(row.resultCode, -6);
    EXPECT_EQ(row.message, "Update Failed!  -6");
    EXPECT_EQ(row.advice, "unplug it");
    EXPECT_EQ(row.verifyResult, "different");
    EXPECT_EQ(row.after.programVersion, 200);
    EXPECT_EQ(row.after.gpsDate, "20261201");
    // Fields written at begin survive the update at end, not just the fields end sets.
    EXPECT_EQ(row.before.programVersion, 100);
    EXPECT_EQ(row.bytesWritten, 123456);
    EXPECT_EQ(row.unitSerial, "SN-1");
    EXPECT_EQ(row.host, "bench-pc");
}

TEST_F(JobHistoryTest, FiltersByUnitAndTimeNewestFirst) {
    JobHistory history;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(path_, &history, &warning)) << warning;
    // a2 and a3 share a start time, so ordering ties fall back to the row number and a3, written
    // later, lists before a2.
    const int64_t a1 = record(&history, "A", "2026-01-01T00:00:00Z");
    const int64_t b1 = record(&history, "B", "2026-02-01T00:00:00Z");
    const int64_t a2 = record(&history, "A", "2026-03-01T00:00:00Z");
    const int64_t a3 = record(&history, "A", "2026-03-01T00:00:00Z");  // same second: the later row first
    struct Case {
        HistoryFilter filter;
        std::vector<int64_t> ids;
    };
    // The filter's unit matches a serial ("A"), a path ("/images/B.img") or a port ("virtual");
    // since compares as text, so "2026-02" keeps b1 ("2026-02-01T…" sorts after it) and drops a1,
    // while "2026-02-15" drops b1 too; a count of 2 keeps only the newest two. The quoted-SQL unit
    // matches nothing, showing the unit is not spliced into the query text.
    const Case cases[] = {
        {{}, {a3, a2, b1, a1}},
        {{"A", "", 0}, {a3, a2, a1}},
        {{"/images/B.img", "", 0}, {b1}},
        {{"virtual", "2026-02", 0}, {a3, a2, b1}},
        {{"A", "2026-02-15", 0}, {a3, a2}},
        {{"", "", 2}, {a3, a2}},
        {{"nobody", "", 0}, {}},
        {{"A' OR 1=1 --", "", 0}, {}},
    };
    for (const Case &c : cases) {
        std::vector<HistoryJob> jobs;
        ASSERT_TRUE(JobHistory_list(&history, c.filter, &jobs, &warning)) << warning;
        std::vector<int64_t> ids;
        for (const HistoryJob &j : jobs) {
            ids.push_back(j.id);
        }
        EXPECT_EQ(ids, c.ids) << "unit " << c.filter.unit << " since " << c.filter.since;
    }
    // With no serial the last job is found by path (b1); given serial "A" and B's path, the serial
    // wins and a3 is returned.
    HistoryJob last;
    ASSERT_TRUE(JobHistory_lastJob(&history, "", "/images/B.img", &last));
    EXPECT_EQ(last.id, b1);
    ASSERT_TRUE(JobHistory_lastJob(&history, "A", "/images/B.img", &last));
    EXPECT_EQ(last.id, a3);
    EXPECT_FALSE(JobHistory_lastJob(&history, "C", "", &last));
    // No job and a history that cannot be read are told apart: the window falls back to its own mark only then.
    bool unreadable = true;
    // unreadable starts true so the test can see the call set it to false when the history simply
    // has no job for that unit.
    EXPECT_FALSE(JobHistory_lastJob(&history, "C", "", &last, &unreadable));
    EXPECT_FALSE(unreadable);
    // Dropping the jobs table through another connection while the history stays open makes the
    // next query fail, which must come back as unreadable rather than as no job.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE jobs;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_FALSE(JobHistory_lastJob(&history, "A", "", &last, &unreadable));
    EXPECT_TRUE(unreadable);
    JobHistory_close(&history);
}

// What stands at the database's path that the history must not use; each is left as it was.
TEST_F(JobHistoryTest, RefusesWhatIsNoPlainFileAndLeavesItAlone) {
    // Each make builds one obstacle at the database path: a link to a real file, a dangling link,
    // a folder or a fifo.
    struct Case {
        const char *name;
        void (*make)(const fs::path &folder, const std::string &path);
    };
    std::vector<Case> cases = {
        {"symbolic link",
         [](const fs::path &folder, const std::string &path) {
             std::ofstream(folder / "target") << "keep";
             fs::create_symlink(folder / "target", path);
         }},
        {"dangling link",
         [](const fs::path &folder, const std::string &path) { fs::create_symlink(folder / "nothing", path); }},
        {"folder", [](const fs::path &, const std::string &path) { fs::create_directory(path); }},
        {"fifo", [](const fs::path &, const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }}};
    // A folder the history cannot be made in (root writes it regardless).
    if (geteuid() != 0) {
        cases.push_back({"read-only folder", [](const fs::path &folder, const std::string &) {
                             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
                         }});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Permissions are restored and the folder emptied before each case, so the previous case's
        // obstacle or read-only mode does not carry over.
        fs::permissions(folder_, fs::perms::owner_all);
        for (const fs::directory_entry &entry : fs::directory_iterator(folder_)) {
            fs::remove_all(entry.path());
        }
        c.make(folder_, path_);
        // The folder's names before and after a refused open must match, so the open may not
        // create the database, a journal or a set-aside copy.
        std::vector<std::string> before;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder_)) {
            before.push_back(entry.path().filename().string());
        }
        JobHistory history;
        std::string warning;
        EXPECT_FALSE(JobHistory_open(path_, &history, &warning));
        EXPECT_NE(warning, "");
        // After a refused open the handle holds no database connection.
        EXPECT_EQ(history.db, nullptr);
        std::vector<std::string> after;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder_)) {
            after.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(after, before);
        // Only the symbolic-link case makes target; its text still being "keep" shows the link was
        // not followed and written through.
        if (fs::exists(folder_ / "target")) {
            EXPECT_EQ(ProgramRun_readText(folder_ / "target"), "keep");
        }
    }
}

TEST_F(JobHistoryTest, DamagedFileIsSetAsideAndANewOneBegins) {
    // 8192 bytes of 'x' are no SQLite database, so the open sets the file aside, starts a new one
    // and still succeeds, with a warning that names the damage.
    const std::string garbage(8192, 'x');
    std::ofstream(path_, std::ios::binary) << garbage;
    JobHistory history;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(path_, &history, &warning));
    EXPECT_NE(warning.find("damaged"), std::string::npos) << warning;
    record(&history, "A", "2026-01-01T00:00:00Z");
    JobHistory_close(&history);
    // Exactly one file whose name starts with "history.db.corrupt-" must hold the original bytes,
    // and the new database holds only the row recorded after the open.
    std::vector<fs::path> aside;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder_)) {
        if (entry.path().filename().string().rfind("history.db.corrupt-", 0) == 0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ProgramRun_readText(aside[0]), garbage);
    EXPECT_EQ(listAll().size(), 1u);
}

TEST_F(JobHistoryTest, OlderSchemaMigratesForwardAndNewerIsLeftAlone) {
    // A history of version 1: the jobs without advice, read-back result or indexes.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE jobs (id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT, host TEXT, "
                           "frontEnd TEXT, toolVersion TEXT, kind TEXT, unitSerial TEXT, unitPort TEXT, unitPath "
                           "TEXT, board TEXT, bootVersion INTEGER, programBefore INTEGER, gpsBefore TEXT, voiceBefore "
                           "TEXT, radarMuteBefore TEXT, programAfter INTEGER, gpsAfter TEXT, voiceAfter TEXT, "
                           "radarMuteAfter TEXT, packagePath TEXT, packageSize INTEGER, packageSha256 TEXT, "
                           "packageClient TEXT, packageFormat INTEGER, packageDates TEXT, provinces TEXT, outcome "
                           "TEXT, resultCode INTEGER, message TEXT, bytesWritten INTEGER, durationMs INTEGER);"
                           "INSERT INTO jobs (started, unitSerial, outcome) VALUES ('2025-05-05T05:05:05Z', 'OLD', "
                           "'succeeded'); PRAGMA user_version = 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    JobHistory history;
    std::string warning;
    // Opening migrates the old file, so the advice column can be written and read back, while the
    // old row keeps its serial and outcome; newest first puts the new row at index 0.
    ASSERT_TRUE(JobHistory_open(path_, &history, &warning)) << warning;
    HistoryJob failed = job("NEW", "2026-01-01T00:00:00Z");
    ASSERT_TRUE(JobHistory_begin(&history, &failed, &warning)) << warning;
    failed.outcome = kHistoryFailed;
    failed.advice = "plug it in again";
    ASSERT_TRUE(JobHistory_end(&history, failed, &warning)) << warning;
    JobHistory_close(&history);
    const std::vector<HistoryJob> jobs = listAll();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].advice, "plug it in again");
    EXPECT_EQ(jobs[1].unitSerial, "OLD");
    EXPECT_EQ(jobs[1].outcome, kHistorySucceeded);

    // A user_version of 99 is newer than this build knows, so the open refuses with a warning
    // mentioning "newer".
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(JobHistory_open(path_, &history, &warning));
    EXPECT_NE(warning.find("newer"), std::string::npos) << warning;
}

TEST_F(JobHistoryTest, LockedPastTheTimeoutGivesUpTheRecordNotTheHistory) {
    JobHistory history;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(path_, &history, &warning)) << warning;
    record(&history, "A", "2026-01-01T00:00:00Z");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE on another connection holds the lock until COMMIT; begin gives up with a
    // warning, and the same handle then records C normally, so B never appears and two rows
    // remain, C first.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    HistoryJob blocked = job("B", "2026-02-01T00:00:00Z");
    EXPECT_FALSE(JobHistory_begin(&history, &blocked, &warning));
    EXPECT_NE(warning, "");
    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    record(&history, "C", "2026-03-01T00:00:00Z");
    JobHistory_close(&history);
    const std::vector<HistoryJob> jobs = listAll();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].unitSerial, "C");
    EXPECT_EQ(jobs[1].unitSerial, "A");
}

// Each child records jobs of its own unit; the code it exits with tells whether all of them were written.
int recordInChild(const std::string &path, const std::string &serial, int jobs, rlim_t fileSizeLimit) {
    // The child lowers its file size limit only when one is given; ignoring SIGXFSZ makes a write
    // past the limit fail with an error instead of killing the child, so the history must report
    // the failure itself.
    const pid_t child = fork();
    if (child == 0) {
        if (fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        JobHistory history;
        std::string warning;
        bool all = JobHistory_open(path, &history, &warning);
        // The loop stops at the first begin or end that fails, leaving all false; each row carries
        // a 2048-byte message so the jobs take real space in the file.
        for (int i = 0; all && i < jobs; ++i) {
            HistoryJob one;
            one.started = "2026-06-01T00:00:00Z";
            one.unitSerial = serial;
            one.message = std::string(2048, 'm');
            all = JobHistory_begin(&history, &one, &warning);
            one.outcome = kHistorySucceeded;
            all = all && JobHistory_end(&history, one, &warning);
        }
        JobHistory_close(&history);
        // _exit ends the child without running the exit handlers and stdio flushing it inherited
        // from the test process.
        _exit(all ? 0 : 1);
    }
    return child;
}

int exitCodeOf(pid_t child) {
    int status = 0;
    // Returns -1 when waitpid fails or the child did not exit normally, so a crash reads neither
    // as success (0) nor as a failed record (1).
    return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The parent creates the history first, so the two children then open an existing file and race
// only on recording.
TEST_F(JobHistoryTest, TwoProgramsRecordingAtOnceKeepEveryRow) {
    JobHistory history;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(path_, &history, &warning)) << warning;
    JobHistory_close(&history);
    const pid_t first = recordInChild(path_, "FIRST", 40, RLIM_INFINITY);
    const pid_t second = recordInChild(path_, "SECOND", 40, RLIM_INFINITY);
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(exitCodeOf(second), 0);
    std::set<int64_t> ids;
    std::map<std::string, int> perUnit;
    for (const HistoryJob &row : listAll()) {
        ids.insert(row.id);
        perUnit[row.unitSerial] += row.outcome == kHistorySucceeded ? 1 : 0;
    }
    // 80 distinct ids and 40 succeeded rows per unit show no row from either program was lost or
    // overwritten while both wrote at once.
    EXPECT_EQ(ids.size(), 80u);
    EXPECT_EQ(perUnit["FIRST"], 40);
    EXPECT_EQ(perUnit["SECOND"], 40);
}

TEST_F(JobHistoryTest, FullDiskFailsTheRecordAndKeepsTheRowsBefore) {
    JobHistory history;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(path_, &history, &warning)) << warning;
    record(&history, "KEPT", "2026-01-01T00:00:00Z");
    JobHistory_close(&history);
    // No file may grow past 4 KiB in the child: the journal cannot take a page.
    EXPECT_EQ(exitCodeOf(recordInChild(path_, "LOST", 1, 4096)), 1);
    // The child could not record, and the row written before its attempt is still the only one in
    // the file.
    const std::vector<HistoryJob> jobs = listAll();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].unitSerial, "KEPT");
}

}  // namespace
