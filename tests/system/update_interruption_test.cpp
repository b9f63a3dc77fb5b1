// Interrupted updates: an update of the demo package cut off at points spread over its whole length, by
// the unit vanishing after N reports and by SIGKILL of torvane-cli at random times. After each cut the
// image file must hold a unit that `info` reads and reports, and that a second update brings back to
// "Update Successfully!" with a flash byte-identical to an uninterrupted update's.
// The suite runs a few points; TORVANE_INTERRUPTION_POINTS and TORVANE_INTERRUPTION_KILLS ask for more
// (scripts/interruption_sweep.sh).
#include "base/Log.h"
#include "job/UpdateJob.h"
#include "online/ClientTable.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SilentUpdate.h"
#include "tests/support/UnitFixture.h"
#include "tools/dkvpack/DemoPackage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Points of each kind the suite tries unless the environment asks for another number.
constexpr int kSuiteVanishPoints = 12;
constexpr int kSuiteKills = 4;

int pointsFromEnvironment(const char *name, int fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// A text fact of info's JSON: "" when missing or null (a date the unit does not carry).
std::string textFact(const nlohmann::json &facts, const char *key) {
    const auto at = facts.find(key);
    return at != facts.end() && at->is_string() ? at->get<std::string>() : "";
}

// What one interrupted unit came to: what info said of it and whether the second update repaired it.
struct Outcome {
    bool infoWorked = false;
    std::string found;  // info's facts in a line
    bool recovered = false;
    std::string why;  // when not recovered
};

class UpdateInterruption : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = ScratchFolder_make("interruption");
        ASSERT_FALSE(s_folder.empty());
        // The package the demo script writes: one program entry, which a blank unit of any board takes.
        s_package = (s_folder / "demo.dkv").string();
        ASSERT_EQ(DemoPackage_writeFile(s_package.c_str(), "K27A"), 1);
        const std::string reference = blankImage("reference.img");
        const auto begin = std::chrono::steady_clock::now();
        const ProgramRun run = cli(reference, "update '" + s_package + "'");
        s_updateTime = std::chrono::steady_clock::now() - begin;
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(ProgramRun_lastLine(run.out), kUpdateSucceeded);
        s_reference = ProgramRun_readText(reference);
        ASSERT_EQ(s_reference.size(), kSimDefaultFlashSize);
    }

    static void TearDownTestSuite() { fs::remove_all(s_folder); }

    static ProgramRun cli(const std::string &image, const std::string &arguments) {
        return ProgramRun_run(TORVANE_CLI_PATH, "--unit-image '" + image + "' " + arguments, s_folder);
    }

    // A blank 8 MiB unit image of this name, made anew.
    static std::string blankImage(const char *name) {
        const std::string path = (s_folder / name).string();
        fs::remove(path);
        std::string failure;
        EXPECT_TRUE(SimUnit_createImage(path.c_str(), kSimDefaultFlashSize, &failure)) << failure;
        return path;
    }

    // Runs info and a second update on the interrupted unit of image.
    static Outcome recover(const std::string &image) {
        Outcome outcome;
        const ProgramRun info = cli(image, "info --json");
        const nlohmann::json facts = nlohmann::json::parse(info.out, nullptr, false);
        outcome.infoWorked = info.exitCode == 0 && facts.is_object() && facts.value("connected", false) &&
                             facts.value("accepted", false);
        outcome.found = facts.is_object()
                            ? "main setting " +
                                  std::string(facts.value("mainSettingValid", false) ? "valid" : "absent") +
                                  ", board '" + textFact(facts, "boardName") + "', client '" +
                                  textFact(facts, "client") + "', gps date '" + textFact(facts, "gpsDate") +
                                  "', voice date '" + textFact(facts, "voiceDate") + "'"
                            : "no facts: " + ProgramRun_lastLine(info.err);
        const ProgramRun update = cli(image, "update '" + s_package + "'");
        const std::string after = ProgramRun_readText(image);
        if (update.exitCode != 0 || ProgramRun_lastLine(update.out) != kUpdateSucceeded) {
            outcome.why = "second update: " + ProgramRun_lastLine(update.err);
        } else if (after != s_reference) {
            size_t at = 0;
            while (at < after.size() && at < s_reference.size() && after[at] == s_reference[at]) {
                ++at;
            }
            char where[64];
            std::snprintf(where, sizeof where, "flash differs from 0x%zX on", at);
            outcome.why = where;
        } else {
            outcome.recovered = outcome.infoWorked;
            outcome.why = outcome.infoWorked ? "" : "info failed: " + ProgramRun_lastLine(info.err);
        }
        return outcome;
    }

    // Prints the tally and every state info found, and fails for each point that did not recover.
    static void judge(const char *kind, const std::vector<std::pair<std::string, Outcome>> &points) {
        std::map<std::string, int> states;
        int recovered = 0;
        for (const auto &[point, outcome] : points) {
            ++states[outcome.found];
            recovered += outcome.recovered ? 1 : 0;
            EXPECT_TRUE(outcome.recovered)
                << kind << " at " << point << ": info found " << outcome.found << "; " << outcome.why;
        }
        std::printf("%s: %zu tried, %d recovered\n", kind, points.size(), recovered);
        for (const auto &[state, count] : states) {
            std::printf("  %4d x info found: %s\n", count, state.c_str());
        }
    }

    static fs::path s_folder;
    static std::string s_package;
    static std::string s_reference;
    static std::chrono::steady_clock::duration s_updateTime;
};

fs::path UpdateInterruption::s_folder;
std::string UpdateInterruption::s_package;
std::string UpdateInterruption::s_reference;
std::chrono::steady_clock::duration UpdateInterruption::s_updateTime;

}  // namespace

TEST_F(UpdateInterruption, UnitVanishingAnywhereInTheUpdateIsRepairedByTheNextOne) {
    Log_setSink(nullptr, 0);
    // The reports one whole update moves, counted on a unit like the reference's.
    uint64_t total = 0;
    {
        const std::string image = blankImage("count.img");
        std::shared_ptr<SimUnit> unit = SimUnit_openImage(image.c_str());
        ASSERT_NE(unit, nullptr);
        UnitDevice *device = UnitDevice_create(&IsClientAccepted, nullptr, nullptr, nullptr);
        UnitDevice_setPortOpener(device, std::make_shared<SimPortOpener>(unit));
        ASSERT_TRUE(KV_Machine_connect(device, kSimUnitPath));
        const uint64_t before = unit->reportsMoved;
        const std::string message = SilentUpdate(s_package, device);
        total = unit->reportsMoved - before;
        UnitDevice_free(device);
        ASSERT_EQ(message, kUpdateSucceeded);
        ASSERT_EQ(ProgramRun_readText(image), s_reference) << "the job in process writes what torvane-cli writes";
    }

    const int count = pointsFromEnvironment("TORVANE_INTERRUPTION_POINTS", kSuiteVanishPoints);
    std::vector<std::pair<std::string, Outcome>> points;
    for (int i = 0; i < count; ++i) {
        // Evenly spread from the first report of the job to its last one.
        const uint64_t cut = 1 + uint64_t(i) * (total - 1) / uint64_t(count > 1 ? count - 1 : 1);
        const std::string image = blankImage("vanish.img");
        std::string message;
        {
            std::shared_ptr<SimUnit> unit = SimUnit_openImage(image.c_str());
            ASSERT_NE(unit, nullptr);
            UnitDevice *device = UnitDevice_create(&IsClientAccepted, nullptr, nullptr, nullptr);
            UnitDevice_setPortOpener(device, std::make_shared<SimPortOpener>(unit));
            ASSERT_TRUE(KV_Machine_connect(device, kSimUnitPath));
            SimUnit_vanishAfter(unit.get(), cut);
            message = SilentUpdate(s_package, device);
            UnitDevice_free(device);
        }
        // Success is only told once every area is written and acknowledged: the unit may vanish during the
        // closing information read or the finish command, whose answers the job does not wait on.
        if (message == kUpdateSucceeded) {
            EXPECT_EQ(ProgramRun_readText(image), s_reference) << "success told after report " << cut;
        }
        points.emplace_back("report " + std::to_string(cut) + " of " + std::to_string(total) + " (" + message + ")",
                            recover(image));
    }
    judge("unit vanished", points);
}

TEST_F(UpdateInterruption, ToolKilledAtRandomTimesLeavesAUnitTheNextUpdateRepairs) {
    const int count = pointsFromEnvironment("TORVANE_INTERRUPTION_KILLS", kSuiteKills);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(s_updateTime).count();
    std::uniform_int_distribution<long long> delay(0, longest > 0 ? longest : 1);
    std::vector<std::pair<std::string, Outcome>> points;
    for (int i = 0; i < count; ++i) {
        const std::string image = blankImage("killed.img");
        const std::string null = "/dev/null";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, null.c_str(), O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, null.c_str(), O_WRONLY, 0);
        const char *arguments[] = {TORVANE_CLI_PATH, "--unit-image",    image.c_str(),
                                   "update",         s_package.c_str(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, TORVANE_CLI_PATH, &actions, nullptr, const_cast<char **>(arguments),
                                        environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        const long long wait = delay(random);
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status);
        points.emplace_back("kill after " + std::to_string(wait / 1000) + " ms of " + std::to_string(longest / 1000) +
                                (killed ? "" : " (the update had ended)") + ", seed " + std::to_string(seed),
                            recover(image));
    }
    judge("tool killed", points);
}
