// The built torvane-cli and the history of jobs: units made with serials and chosen by them, a job killed in the
// middle of its write that stays visible as interrupted (in history, info and list), a history that cannot be kept
// (a link, a folder, a damaged file, a lock held past the wait) that costs one warning and nothing of the job, and
// what history prints, filtered and formatted.
#include "history/JobHistory.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UnitHold.h"
#include "tools/dkvpack/DemoPackage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reports a simulated unit moves before it stops, in the middle of the demo package's first data area.
constexpr char kMidWrite[] = "2000";
constexpr char kWarning[] = "torvane-cli: warning: the history is not kept: ";

class CliHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("cli-history");
        ASSERT_FALSE(folder_.empty());
        setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        db_ = (folder_ / "history.db").string();
        package_ = (folder_ / "demo.dkv").string();
        ASSERT_EQ(DemoPackage_writeFile(package_.c_str(), "K27A"), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        fs::remove_all(folder_);
    }

    std::string image(const std::string &name) { return (folder_ / name).string(); }

    // torvane-cli recording into history (the test's database unless given), with the virtual units units.
    ProgramRun cli(const std::string &arguments, const std::string &units = "", const std::string &history = "") {
        const std::string environment = "TORVANE_HISTORY='" + (history.empty() ? db_ : history) + "' " +
                                        (units.empty() ? "" : "TORVANE_VIRTUAL_UNIT='" + units + "' ");
        return ProgramRun_run(
            "/usr/bin/env",
            "-u TORVANE_VIRTUAL_UNIT " + environment + "'" TORVANE_CLI_PATH "' " + "--no-progress " + arguments,
            folder_);
    }

    void makeUnit(const std::string &name, const std::string &serial) {
        const ProgramRun made = cli("make-unit '" + image(name) + "' --serial '" + serial + "'");
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    json history(const std::string &arguments) {
        const ProgramRun listed = cli("history --json " + arguments);
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        return json::parse(listed.out, nullptr, false);
    }

    fs::path folder_;
    std::string db_;
    std::string package_;
};

TEST_F(CliHistoryTest, UnitsAreKnownAndChosenBySerial) {
    makeUnit("a.img", "SHOP-A1");
    makeUnit("b.img", "SHOP-B2");
    EXPECT_EQ(ProgramRun_readText(image("a.img") + ".serial"), "SHOP-A1\n");
    const std::string units = image("a.img") + ":" + image("b.img");

    const ProgramRun info = cli("--unit SHOP-B2 info --json", units);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(json::parse(info.out)["serial"], "SHOP-B2");
    const ProgramRun listed = cli("list", units);
    EXPECT_NE(listed.out.find(image("a.img") + "  port virtual  serial SHOP-A1"), std::string::npos) << listed.out;
    const ProgramRun written = cli("--unit SHOP-A1 write-info -", units);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(ProgramRun_lastLine(written.out), "serial:SHOP-A1");
    EXPECT_EQ(cli("--unit NOSUCH info", units).exitCode, 2);

    // A serial file made by hand with a control character is no serial.
    std::ofstream(image("b.img") + ".serial", std::ios::trunc) << "B\x1b[2J\n";
    EXPECT_TRUE(json::parse(cli("--unit-image '" + image("b.img") + "' info --json").out)["serial"].is_null());

    for (const std::string &bad : {std::string("''"), std::string("'has\ttab'"), "'" + std::string(127, 'x') + "'"}) {
        const ProgramRun refused = cli("make-unit '" + image("c.img") + "' --serial " + bad);
        EXPECT_EQ(refused.exitCode, 2) << bad;
        EXPECT_FALSE(fs::exists(image("c.img"))) << bad;
    }
}

// A job killed at a held point of its write stays in the history as interrupted, and the unit does not look up to
// date in info and list until an update completes.
TEST_F(CliHistoryTest, KilledUpdateStaysVisibleAsInterrupted) {
    makeUnit("a.img", "SHOP-A1");
    UnitHold hold(image("a.img") + ".hold");
    setenv("TORVANE_TEST_UNIT_FAULTS", (image("a.img") + "?stop-after-reports=" + kMidWrite + ",hold").c_str(), 1);
    setenv("TORVANE_HISTORY", db_.c_str(), 1);
    const ProgramStarted started = ProgramRun_start(
        TORVANE_CLI_PATH, {"--unit-image", image("a.img"), "update", package_}, folder_, "killed");
    unsetenv("TORVANE_TEST_UNIT_FAULTS");
    unsetenv("TORVANE_HISTORY");
    ASSERT_NE(started.pid, 0);
    ASSERT_TRUE(hold.waitHeld());
    kill(started.pid, SIGKILL);
    EXPECT_EQ(ProgramRun_finish(started).exitCode, -1);
    hold.release();

    json jobs = history("--unit SHOP-A1");
    ASSERT_EQ(jobs["jobs"].size(), 1u) << jobs.dump();
    EXPECT_EQ(jobs["jobs"][0]["outcome"], "interrupted");
    EXPECT_EQ(jobs["jobs"][0]["kind"], "update");
    EXPECT_TRUE(jobs["jobs"][0]["ended"].is_null());
    EXPECT_EQ(jobs["jobs"][0]["unitPath"], image("a.img"));
    EXPECT_EQ(jobs["jobs"][0]["packageSize"], fs::file_size(package_));
    EXPECT_EQ(jobs["jobs"][0]["packageSha256"].get<std::string>().size(), 64u);

    const std::string started_at = jobs["jobs"][0]["started"];
    const std::string said = "last update interrupted at " + started_at + ": update it again";
    const ProgramRun info = cli("--unit-image '" + image("a.img") + "' info");
    EXPECT_NE(info.out.find(said), std::string::npos) << info.out;
    EXPECT_NE(cli("list", image("a.img")).out.find(said), std::string::npos);

    const ProgramRun again = cli("--unit-image '" + image("a.img") + "' update '" + package_ + "'");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    jobs = history("--unit SHOP-A1");
    ASSERT_EQ(jobs["jobs"].size(), 2u);
    EXPECT_EQ(jobs["jobs"][0]["outcome"], "succeeded");
    EXPECT_EQ(jobs["jobs"][0]["message"], "Update Successfully!");
    EXPECT_EQ(jobs["jobs"][0]["gpsAfter"], "20261120");
    // The areas written whole are counted; the killed job never said how far it got.
    ASSERT_TRUE(jobs["jobs"][0]["bytesWritten"].is_number()) << jobs.dump();
    EXPECT_GT(jobs["jobs"][0]["bytesWritten"].get<int64_t>(), 0);
    EXPECT_LE(jobs["jobs"][0]["bytesWritten"].get<int64_t>(), int64_t(fs::file_size(image("a.img"))));
    EXPECT_TRUE(jobs["jobs"][1]["bytesWritten"].is_null());
    EXPECT_EQ(cli("--unit-image '" + image("a.img") + "' info").out.find("last update"), std::string::npos);
}

// A history that cannot be kept: the update runs and ends as it does with no history at all, with one warning, and
// what was at the history's place is kept.
TEST_F(CliHistoryTest, HistoryThatCannotBeKeptCostsOneWarningAndNothingElse) {
    makeUnit("a.img", "SHOP-A1");
    const std::string update = "--unit-image '" + image("a.img") + "' update '" + package_ + "'";
    const ProgramRun plain = cli(update, "", "off");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");

    struct Case {
        const char *name;
        void (*make)(const std::string &db, sqlite3 **holder);
        bool kept;  // a damaged file is set aside and a new history begins
    };
    const Case cases[] = {
        {"symbolic link",
         [](const std::string &db, sqlite3 **) {
             std::ofstream(db + ".target") << "not yours";
             fs::create_symlink(db + ".target", db);
         },
         false},
        {"folder", [](const std::string &db, sqlite3 **) { fs::create_directory(db); }, false},
        {"damaged", [](const std::string &db, sqlite3 **) { std::ofstream(db) << std::string(4096, 'z'); }, true},
        {"locked",
         [](const std::string &db, sqlite3 **holder) {
             sqlite3_open(db.c_str(), holder);
             sqlite3_exec(*holder, "PRAGMA journal_mode = WAL; CREATE TABLE other (x); BEGIN EXCLUSIVE;", nullptr,
                          nullptr, nullptr);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = (folder_ / (std::string("h-") + c.name + ".db")).string();
        sqlite3 *holder = nullptr;
        c.make(db, &holder);
        const ProgramRun run = cli(update, "", db);
        sqlite3_close(holder);
        EXPECT_EQ(run.exitCode, plain.exitCode);
        EXPECT_EQ(run.out, plain.out);
        const std::vector<std::string> lines = ProgramRun_lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind(kWarning, 0), 0u) << lines[0];
        if (fs::exists(db + ".target")) {
            EXPECT_EQ(ProgramRun_readText(db + ".target"), "not yours");
        }
        if (c.kept) {
            bool aside = false;
            for (const fs::directory_entry &entry : fs::directory_iterator(folder_)) {
                const std::string name = entry.path().filename().string();
                aside = aside || (name.rfind("h-damaged.db.corrupt-", 0) == 0 &&
                                  ProgramRun_readText(entry.path()) == std::string(4096, 'z'));
            }
            EXPECT_TRUE(aside);
            EXPECT_EQ(cli("history --json", "", db).exitCode, 0);
        }
    }
}

// What history prints: filtered by unit and day, as a table, JSON and CSV, with the texts a unit, a package or an
// edited file put there escaped.
TEST_F(CliHistoryTest, HistoryFiltersAndFormats) {
    JobHistory store;
    std::string warning;
    ASSERT_TRUE(JobHistory_open(db_, &store, &warning)) << warning;
    const auto add = [&store](const std::string &serial, const std::string &started, const std::string &message,
                              const char *outcome) {
        HistoryJob job;
        job.started = started;
        job.kind = "update";
        job.unitSerial = serial;
        job.unitPath = "/units/" + serial + ".img";
        job.before.programVersion = 7;
        std::string ignored;
        ASSERT_TRUE(JobHistory_begin(&store, &job, &ignored));
        if (outcome != nullptr) {
            job.outcome = outcome;
            job.message = message;
            job.after.programVersion = 8;
            ASSERT_TRUE(JobHistory_end(&store, job, &ignored));
        }
    };
    add("A", "2026-01-01T08:00:00Z", "Update Successfully!", kHistorySucceeded);
    add("B", "2026-02-01T08:00:00Z", "said \"no\", twice\r\nforged,line\x1b[31m", kHistoryFailed);
    add("A", "2026-03-01T08:00:00Z", "", nullptr);
    JobHistory_close(&store);

    struct Case {
        std::string arguments;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {"", {"2026-03-01T08:00:00Z", "2026-02-01T08:00:00Z", "2026-01-01T08:00:00Z"}},
        {"--unit A", {"2026-03-01T08:00:00Z", "2026-01-01T08:00:00Z"}},
        {"--unit /units/B.img", {"2026-02-01T08:00:00Z"}},
        {"--since 2026-02-01", {"2026-03-01T08:00:00Z", "2026-02-01T08:00:00Z"}},
        {"--unit A --since 2026-01-02T00:00:00Z", {"2026-03-01T08:00:00Z"}},
        {"--unit C", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const json listed = history(c.arguments);
        std::vector<std::string> started;
        for (const json &job : listed["jobs"]) {
            started.push_back(job["started"]);
        }
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(listed["schema"], 1);
    }
    for (const char *bad : {"--since yesterday", "--since 2026-1-1", "--json --csv"}) {
        EXPECT_EQ(cli(std::string("history ") + bad).exitCode, 2) << bad;
    }

    const std::string escaped = "said \"no\", twice\\x0d\\x0aforged,line\\x1b[31m";
    const json b = history("--unit B")["jobs"][0];
    EXPECT_EQ(b["message"], escaped);
    EXPECT_EQ(b["outcome"], "failed");
    EXPECT_EQ(b["programAfter"], 8);

    const ProgramRun table = cli("history");
    const std::vector<std::string> rows = ProgramRun_lines(table.out);
    ASSERT_EQ(rows.size(), 3u) << table.out;
    EXPECT_EQ(rows[0], "2026-03-01T08:00:00Z  update       interrupted  A");
    EXPECT_NE(rows[1].find(escaped), std::string::npos) << rows[1];

    const ProgramRun csv = cli("history --csv --unit B");
    const std::vector<std::string> lines = ProgramRun_lines(csv.out);
    ASSERT_EQ(lines.size(), 2u) << csv.out;
    EXPECT_EQ(lines[0].rfind("id,started,ended,outcome,kind,unitSerial,", 0), 0u);
    EXPECT_NE(lines[1].find(",\"said \"\"no\"\", twice\\x0d\\x0aforged,line\\x1b[31m\","), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[1].back(), '\r');
}

}  // namespace
