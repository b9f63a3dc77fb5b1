// torvane-cli --trace and the replay of what it recorded: an update of the demo package on a simulated unit,
// recorded by the built tool, is served again to a fresh unit device and the update job must send exactly
// the recorded reports; a package one byte off, a trace cut short and a trace the tool leaves unfinished are
// each named at the first report where they part. Also what --trace refuses, update --all's channels, and a
// full disk under the trace.
#include "base/Log.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/ReportTrace.h"
#include "job/UpdateJob.h"
#include "online/ClientTable.h"
#include "package/PackageWriter.h"
#include "sim/ReplayUnit.h"
#include "sim/SimUnit.h"
#include "tests/support/CliPackage.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SilentUpdate.h"
#include "tools/dkvpack/DemoPackage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDate = 1795132800u;  // 2026-11-20

class TraceReplay : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("trace-replay");
        ASSERT_FALSE(folder_.empty());
        Log_setSink(nullptr, 0);
        setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        package_ = (folder_ / "demo.dkv").string();
        ASSERT_EQ(DemoPackage_writeFile(package_.c_str(), "K27A"), 1);
    }
    void TearDown() override {
        Log_setSink(&Log_consoleSink, 0);
        unsetenv("XDG_CACHE_HOME");
        fs::remove_all(folder_);
    }

    std::string path(const std::string &name) const { return (folder_ / name).string(); }

    ProgramRun cli(const std::string &arguments) {
        return ProgramRun_run(TORVANE_CLI_PATH, "--no-progress " + arguments, folder_);
    }

    // Updates a fresh simulated unit with package through the built tool, recording the trace named name.
    TraceReading record(const std::string &package, const std::string &name) {
        const std::string image = path(name + ".img");
        std::string failure;
        EXPECT_TRUE(SimUnit_createImage(image.c_str(), kSimDefaultFlashSize, &failure)) << failure;
        const ProgramRun run = cli("--unit-image '" + image + "' --trace '" + path(name) + "' update '" + package +
                                   "'");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ProgramRun_lastLine(run.out), kUpdateSucceeded);
        return read(name);
    }

    TraceReading read(const std::string &name) {
        TraceReading reading;
        EXPECT_TRUE(ReportTrace_read(ProgramRun_readText(path(name)), &reading))
            << name << ":" << reading.badLine << ": " << reading.problem;
        return reading;
    }

    // Serves reports to a fresh unit device and runs the update job with package on it, as torvane-cli does
    // (connect, then the job); *message (may be null) receives the job's final message. The replay's verdict.
    static bool replayed(const std::vector<TraceReport> &reports, const std::string &package, ReplayMismatch *mismatch,
                         std::string *message = nullptr) {
        auto unit = std::make_shared<ReplayUnit>(reports);
        UnitDevice *device = UnitDevice_create(&IsClientAccepted, nullptr, nullptr, nullptr);
        UnitDevice_setPortOpener(device, unit);
        std::string shown = "not connected";
        if (KV_Machine_connect(device, "replay")) {
            shown = SilentUpdate(package, device);
        }
        UnitDevice_free(device);
        if (message != nullptr) {
            *message = shown;
        }
        return ReplayUnit_check(unit.get(), mismatch);
    }

    fs::path folder_;
    std::string package_;
};

// The recorded update, served again to a fresh device with the same package, writes the same reports, all of
// them, and succeeds as it did.
TEST_F(TraceReplay, ARecordedUpdateOfTheDemoPackageReplaysReportForReport) {
    const TraceReading recorded = record(package_, "demo.trace");
    ASSERT_GT(recorded.reports.size(), 10000u);
    ReplayMismatch mismatch;
    std::string message;
    EXPECT_TRUE(replayed(recorded.reports, package_, &mismatch, &message)) << ReplayUnit_describe(mismatch);
    EXPECT_EQ(message, kUpdateSucceeded);
    struct stat st {};
    ASSERT_EQ(lstat(path("demo.trace").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a trace holds the unit's data";
}

// A package that differs by one byte: the replay parts at the first report the change reaches and names it by
// its number and line, with the recorded and the sent bytes (found here independently, by recording the
// changed package's update too and comparing the two traces).
TEST_F(TraceReplay, APackageOneByteOffIsCaughtAtTheFirstReportItChanges) {
    PackageWriter writer;
    ASSERT_EQ(DemoPackage_fill(&writer, "K27A"), 1);
    std::vector<uint8_t> &radarMute = writer.sections[PACKAGE_SLOT_RADAR_MUTE].bytes;
    ASSERT_GT(radarMute.size(), 0x1000u);
    radarMute[radarMute.size() / 2] ^= 0x01;
    const std::string changed = path("changed.dkv");
    ASSERT_EQ(PackageWriter_writeFile(&writer, changed.c_str()), 1);

    const TraceReading original = record(package_, "original.trace");
    const TraceReading other = record(changed, "changed.trace");
    size_t first = 0;
    while (first < original.reports.size() && first < other.reports.size() &&
           original.reports[first].direction == other.reports[first].direction &&
           ReportTrace_data(original.reports[first]) == ReportTrace_data(other.reports[first])) {
        ++first;
    }
    ASSERT_LT(first, original.reports.size());
    ASSERT_LT(first, other.reports.size());
    const TraceReport &expected = original.reports[first];
    const TraceReport &sent = other.reports[first];
    ASSERT_EQ(expected.direction, TRACE_OUT);
    ASSERT_EQ(sent.direction, TRACE_OUT);
    size_t byte = 0;
    while (expected.payload[byte] == sent.payload[byte]) {
        ++byte;
    }

    ReplayMismatch mismatch;
    std::string message;
    EXPECT_FALSE(replayed(original.reports, changed, &mismatch, &message));
    EXPECT_EQ(mismatch.index, first + 1);
    EXPECT_EQ(mismatch.line, expected.line);
    EXPECT_EQ(mismatch.byte, byte);
    EXPECT_EQ(mismatch.expected, "out " + ReportTrace_data(expected));
    EXPECT_EQ(mismatch.sent, "out " + ReportTrace_data(sent));
    EXPECT_EQ(ReplayUnit_describe(mismatch), "report " + std::to_string(first + 1) + " (trace line " +
                                                 std::to_string(expected.line) + ") differs at payload byte " +
                                                 std::to_string(byte) + ": expected out " + ReportTrace_data(expected) +
                                                 ", sent out " + ReportTrace_data(sent));
    EXPECT_NE(message, kUpdateSucceeded) << "the unit is gone once the replay parted";
}

// A trace cut short: the tool goes on past its end, which is named. A trace with a report more than the tool
// moves: the report the tool left is named.
TEST_F(TraceReplay, ATraceCutShortOrLeftUnfinishedIsNamed) {
    const TraceReading recorded = record(package_, "demo.trace");
    ASSERT_GT(recorded.reports.size(), 100u);
    size_t last = recorded.reports.size() - 1;
    while (recorded.reports[last].direction != TRACE_OUT) {
        --last;
    }
    const std::vector<TraceReport> cut(recorded.reports.begin(), recorded.reports.begin() + long(last));
    ReplayMismatch mismatch;
    EXPECT_FALSE(replayed(cut, package_, &mismatch));
    EXPECT_EQ(mismatch.index, cut.size() + 1);
    EXPECT_EQ(mismatch.line, 0u);
    EXPECT_EQ(mismatch.expected, "nothing more on c1");
    EXPECT_EQ(mismatch.sent, "out " + ReportTrace_data(recorded.reports[last]));

    std::vector<TraceReport> longer = recorded.reports;
    TraceReport extra = longer.back();
    extra.line = longer.back().line + 1;
    longer.push_back(extra);
    EXPECT_FALSE(replayed(longer, package_, &mismatch));
    EXPECT_EQ(mismatch.index, longer.size());
    EXPECT_EQ(mismatch.line, extra.line);
    EXPECT_EQ(mismatch.expected, "in " + ReportTrace_data(extra));
    EXPECT_EQ(mismatch.sent, "no more reports");
}

// update --all writes one file: each unit's reports on a channel of their own, whose open line names the unit;
// each channel alone replays as the update of one unit.
TEST_F(TraceReplay, UpdateAllRecordsEachUnitOnItsOwnChannel) {
    for (const char *name : {"a.img", "b.img"}) {
        std::string failure;
        ASSERT_TRUE(SimUnit_createImage(path(name).c_str(), kSimDefaultFlashSize, &failure)) << failure;
    }
    setenv("TORVANE_VIRTUAL_UNIT", (path("a.img") + ":" + path("b.img")).c_str(), 1);
    const ProgramRun all = cli("--trace '" + path("all.trace") + "' update --all '" + package_ + "'");
    unsetenv("TORVANE_VIRTUAL_UNIT");
    ASSERT_EQ(all.exitCode, 0) << all.out << all.err;
    const std::string text = ProgramRun_readText(path("all.trace"));
    std::vector<std::string> opens;
    for (const std::string &line : ProgramRun_lines(text)) {
        if (line.find(" open ") != std::string::npos) {
            opens.push_back(line.substr(line.find(" c")));
        }
    }
    ASSERT_EQ(opens.size(), 2u) << text.substr(0, 2000);
    EXPECT_TRUE((opens[0].find(path("a.img")) != std::string::npos) !=
                (opens[1].find(path("a.img")) != std::string::npos))
        << opens[0] << " / " << opens[1];
    EXPECT_TRUE((opens[0].find(path("b.img")) != std::string::npos) !=
                (opens[1].find(path("b.img")) != std::string::npos))
        << opens[0] << " / " << opens[1];
    const TraceReading reading = read("all.trace");
    for (uint32_t channel : {1u, 2u}) {
        std::vector<TraceReport> own;
        for (TraceReport report : reading.reports) {
            if (report.channel == channel) {
                report.channel = 1;
                own.push_back(report);
            }
        }
        ASSERT_GT(own.size(), 10000u) << channel;
        ReplayMismatch mismatch;
        std::string message;
        EXPECT_TRUE(replayed(own, package_, &mismatch, &message)) << channel << ": " << ReplayUnit_describe(mismatch);
        EXPECT_EQ(message, kUpdateSucceeded) << channel;
    }
}

// --trace never replaces or follows anything at its path, and wants a command that talks to a unit: usage
// errors, with nothing created or changed.
TEST_F(TraceReplay, RefusesAPathThatExistsAndACommandWithoutAUnit) {
    const std::string image = path("unit.img");
    std::string failure;
    ASSERT_TRUE(SimUnit_createImage(image.c_str(), kSimDefaultFlashSize, &failure)) << failure;
    const std::string blank = ProgramRun_readText(image);
    const std::string kept = path("kept.txt");
    { std::ofstream(kept) << "kept"; }
    const std::string link = path("link.trace");
    fs::create_symlink(kept, link);
    const std::string dangling = path("dangling.trace");
    fs::create_symlink(path("through-link.trace"), dangling);
    for (const std::string &target : {kept, link, dangling}) {
        const ProgramRun run = cli("--unit-image '" + image + "' --trace '" + target + "' info");
        EXPECT_EQ(run.exitCode, 2) << target << ": " << run.err;
        EXPECT_NE(run.err.find("exists (a trace never replaces a file)"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ProgramRun_readText(kept), "kept");
    EXPECT_FALSE(fs::exists(path("through-link.trace")));
    EXPECT_TRUE(ProgramRun_readText(image) == blank) << "nothing ran";

    const ProgramRun inspect = cli("--trace '" + path("inspect.trace") + "' inspect '" + package_ + "'");
    EXPECT_EQ(inspect.exitCode, 2);
    EXPECT_EQ(ProgramRun_lastLine(inspect.err),
              "torvane-cli: --trace records a unit's reports; inspect talks to no unit (see torvane-cli --help)");
    EXPECT_FALSE(fs::exists(path("inspect.trace")));
    const ProgramRun noFolder = cli("--unit-image '" + image + "' --trace '" + path("none/x.trace") + "' info");
    EXPECT_EQ(noFolder.exitCode, 2);
}

// A trace whose disk fills up (here: the file-size limit, at the unit image's size) ends with one warning
// before the command's final message, cut after its last whole line; the update goes on and succeeds.
TEST_F(TraceReplay, AFullDiskEndsTheTraceWithOneWarningAndTheUpdateGoesOn) {
    constexpr uint32_t kLimit = 0x100000;
    const std::string image = path("small.img");
    std::string failure;
    ASSERT_TRUE(SimUnit_createImage(image.c_str(), kLimit, &failure)) << failure;
    PackageWriter writer = CliPackage_make("TQA trace", kDate);
    writer.sections[PACKAGE_SLOT_VOICE_STD0].bytes = PackageWriter_datedSection(kDate, 1, 0x60000, 3);
    writer.sections[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(kDate, 0x40000, 4);
    const std::string package = path("big.dkv");
    ASSERT_EQ(PackageWriter_writeFile(&writer, package.c_str()), 1);
    const std::string trace = path("full.trace");
    const ProgramRun run = ProgramRun_run("/bin/sh",
                                          "-c 'ulimit -f " + std::to_string(kLimit / 512) + "; exec \"" +
                                              std::string(TORVANE_CLI_PATH) + "\" --no-progress --unit-image \"" +
                                              image + "\" --trace \"" + trace + "\" update \"" + package + "\"'",
                                          folder_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ProgramRun_lastLine(run.out), kUpdateSucceeded);
    const std::string warning = "torvane-cli: the trace ended early: cannot write " + trace +
                                ": File too large; the command went on without it\n";
    EXPECT_EQ(run.err, warning);
    EXPECT_LE(fs::file_size(trace), kLimit);
    TraceReading reading = read("full.trace");
    EXPECT_GT(reading.reports.size(), 1000u);
    const ProgramRun info = cli("--unit-image '" + image + "' info");
    EXPECT_NE(info.out.find("20261120"), std::string::npos) << info.out;
}

}  // namespace
