// What the recorder says of the last job on a unit: its problem with the facts a front end tells it by, no problem,
// or that the history cannot answer (none kept, or not readable), which a front end must tell from "no problem".
#include "job/JobRecord.h"
#include "tests/support/ScratchFolder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(JobRecordTest, LastJobProblemByUnit) {
    const std::filesystem::path folder = ScratchFolder_make("record");
    ASSERT_FALSE(folder.empty());
    const std::string path = (folder / "history.db").string();
    struct Row {
        const char *serial;
        const char *kind;
        const char *outcome;
        const char *verify;
        JobProblemKind expected;
    };
    const Row rows[] = {
        {"A", kJobUpdate, "", "", JOB_PROBLEM_INTERRUPTED},
        {"B", kJobUpdate, kHistoryFailed, "", JOB_PROBLEM_FAILED},
        {"C", kJobVerify, kHistorySucceeded, "different", JOB_PROBLEM_DIFFERENT},
        {"D", kJobUpdate, kHistorySucceeded, "same", JOB_PROBLEM_NONE},
        {"E", kJobUpdate, kHistoryStopped, "", JOB_PROBLEM_NONE},
    };
    JobHistory store;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(path, &store, &warning)) << warning;
    for (const Row &row : rows) {
        HistoryJob job;
        job.started = "2026-12-17T16:00:00Z";
        job.kind = row.kind;
        job.unitSerial = row.serial;
        job.message = "Update Failed!  -4";
        ASSERT_TRUE(JobHistory_begin(&store, &job, &warning)) << warning;
        if (row.outcome[0] != '\0') {
            job.outcome = row.outcome;
            job.verifyResult = row.verify;
            ASSERT_TRUE(JobHistory_end(&store, job, &warning)) << warning;
        }
    }
    JobHistory_close(&store);

    JobRecorder recorder;
    JobRecorder_init(&recorder, path, "torvane", nullptr, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.serial);
        const JobProblem problem = JobRecord_lastJobProblem(&recorder, JobUnit{row.serial, "", ""});
        EXPECT_EQ(problem.kind, row.expected);
        EXPECT_EQ(problem.job, row.kind);
        EXPECT_EQ(problem.started, "2026-12-17T16:00:00Z");
    }
    EXPECT_EQ(JobRecord_lastJobProblem(&recorder, JobUnit{"nobody", "", ""}).kind, JOB_PROBLEM_NONE);

    // A history that cannot be read, or none kept, cannot answer.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE jobs;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(JobRecord_lastJobProblem(&recorder, JobUnit{"A", "", ""}).kind, JOB_PROBLEM_UNKNOWN);
    JobRecorder off;
    JobRecorder_init(&off, "", "torvane", nullptr, nullptr);
    EXPECT_EQ(JobRecord_lastJobProblem(&off, JobUnit{"A", "", ""}).kind, JOB_PROBLEM_UNKNOWN);
    JobRecorder_close(&recorder);
    std::filesystem::remove_all(folder);
}

}  // namespace
