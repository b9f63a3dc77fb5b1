// The built torvane-cli on a bench of simulated units: factory units from make-unit, several units in
// TORVANE_VIRTUAL_UNIT, list and --unit, verify, and update --all with a unit that is refused.
#include "common_k27/KV_Machine.h"
#include "package/PackageDatabase.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UnitHold.h"
#include "tools/dkvpack/DemoPackage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reports a simulated unit moves before it stops (TORVANE_TEST_UNIT_FAULTS) in the middle of the demo package's
// update: past the main-setting check, in the first data area (an update moves about 17,000).
constexpr char kMidWrite[] = "2000";

// Waits (at most boundMs) until the text of the file at path, which a program writes, satisfies done; true when it
// does.
bool waitFor(const fs::path &path, const std::function<bool(const std::string &text)> &done, int boundMs = 60000) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, path.c_str(), IN_MODIFY) < 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    bool found = false;
    while (!(found = done(ProgramRun_readText(path)))) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd ready{watch, POLLIN, 0};
        char events[4096];
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) != 1 || read(watch, events, sizeof events) <= 0) {
            break;
        }
    }
    close(watch);
    return found;
}

// Waits (at most boundMs) until the file at path, which a program writes, holds text; true when it does.
bool waitForText(const fs::path &path, const std::string &text, int boundMs = 60000) {
    return waitFor(
        path, [&text](const std::string &written) { return written.find(text) != std::string::npos; }, boundMs);
}

class CliBenchTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("cli-bench");
        ASSERT_FALSE(folder_.empty());
        setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        package_ = (folder_ / "demo.dkv").string();
        ASSERT_EQ(DemoPackage_writeFile(package_.c_str(), "K27A"), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        fs::remove_all(folder_);
    }

    std::string image(const std::string &name) { return (folder_ / name).string(); }

    // torvane-cli with TORVANE_VIRTUAL_UNIT set to units (no variable when empty).
    ProgramRun cli(const std::string &arguments, const std::string &units = "") {
        const std::string variable = units.empty() ? "env -u TORVANE_VIRTUAL_UNIT "
                                                   : "env TORVANE_VIRTUAL_UNIT='" + units + "' ";
        return ProgramRun_run("/usr/bin/env", variable.substr(4) + "'" TORVANE_CLI_PATH "' " + arguments, folder_);
    }

    void makeUnit(const std::string &name, const std::string &options = "") {
        const ProgramRun made = cli("make-unit '" + image(name) + "' " + options);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    fs::path folder_;
    std::string package_;
};

// Every settings form, with and without network settings: the unit's settings open with that form, and the
// network texts are there only when asked for.
TEST_F(CliBenchTest, MakeUnitGivesTheSettingsOfEachForm) {
    for (int form = 1; form <= 5; ++form) {
        for (bool network : {false, true}) {
            SCOPED_TRACE("form " + std::to_string(form) + (network ? " with network" : ""));
            const std::string name = "form" + std::to_string(form) + (network ? "n" : "") + ".img";
            makeUnit(name, "--flash-size 2 --settings-form " + std::to_string(form) + (network ? " --network" : ""));
            EXPECT_EQ(fs::file_size(image(name)), 2u * 0x100000);
            const ProgramRun settings = cli("--unit-image '" + image(name) + "' settings --json");
            ASSERT_EQ(settings.exitCode, 0) << settings.err;
            const json facts = json::parse(settings.out);
            EXPECT_EQ(facts["form"], form);
            const std::string shown = facts.dump();
            EXPECT_EQ(shown.find("gps.example.net") != std::string::npos, network) << shown;
            const ProgramRun info = cli("--unit-image '" + image(name) + "' info --json");
            ASSERT_EQ(info.exitCode, 0) << info.err;
            EXPECT_EQ(json::parse(info.out)["client"], "TQA");
            EXPECT_EQ(json::parse(info.out)["boardName"], "K27A");
        }
    }
}

// Bad values are usage errors; an image that exists is never overwritten; another brand's unit is refused
// by this build.
TEST_F(CliBenchTest, MakeUnitRefusals) {
    const struct {
        std::string options;
        int exitCode;
    } cases[] = {
        {"--settings-form 6", 2},   {"--settings-form 0", 2},   {"--flash-size 65", 2},
        {"--flash-size 0", 2},      {"--brand ''", 2},          {"--brand $'TQA\\x1b[2J'", 2},
        {"--brand $'TQA\\x1f'", 2}, {"--brand $'TQA\\x7f'", 2}, {"--brand " + std::string(256, 'B'), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        const ProgramRun run = ProgramRun_run(
            "/bin/bash",
            "-c \"'" TORVANE_CLI_PATH "' make-unit '" + image("bad.img") + "' " + std::string(c.options) + "\"",
            folder_);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_FALSE(fs::exists(image("bad.img")));
    }
    std::ofstream(image("taken.img")) << "not an image";
    EXPECT_EQ(cli("make-unit '" + image("taken.img") + "'").exitCode, 1);
    EXPECT_EQ(ProgramRun_readText(image("taken.img")), "not an image");

    makeUnit("other.img", "--brand Marvolt");
    const ProgramRun info = cli("--unit-image '" + image("other.img") + "' info");
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.err.find("another client brand"), std::string::npos) << info.err;
    // The longest brand, 255 bytes, is taken whole.
    makeUnit("long.img", "--brand " + std::string(255, 'B'));
    const ProgramRun longest = cli("--unit-image '" + image("long.img") + "' info --json");
    EXPECT_EQ(json::parse(longest.out)["client"], std::string(255, 'B')) << longest.err;
}

// make-unit holds its image from the moment it has a name: another program that goes for the image as soon as
// it appears (while make-unit waits for its log, which the test keeps locked) is refused, and make-unit ends
// with its unit whole. The name make-unit echoes is shown escaped.
TEST_F(CliBenchTest, MakeUnitHoldsItsImageFromTheMomentItHasAName) {
    const fs::path logFolder = folder_ / "state" / "torvane";
    fs::create_directories(logFolder);
    fs::permissions(folder_ / "state", fs::perms::owner_all);
    fs::permissions(logFolder, fs::perms::owner_all);
    const int log = ::open((logFolder / "torvane.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    ASSERT_EQ(::flock(log, LOCK_EX), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder_.c_str(), IN_CREATE), 0);
    setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    const std::string name = "new\x1b[2J.img";
    const ProgramStarted started = ProgramRun_start(TORVANE_CLI_PATH, {"make-unit", image(name)}, folder_, "make");
    unsetenv("XDG_STATE_HOME");
    ASSERT_NE(started.pid, 0);
    // The image appears, and the other program goes for it at once.
    bool appeared = false;
    char events[4096] __attribute__((aligned(alignof(inotify_event))));
    for (pollfd ready{watch, POLLIN, 0}; !appeared && ::poll(&ready, 1, 60000) == 1;) {
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; got > 0 && at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            appeared = appeared || (event->len > 0 && name == event->name);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    const int other = appeared ? ::open(image(name).c_str(), O_RDWR | O_CLOEXEC) : -1;
    const bool taken = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) == 0;
    ::close(watch);
    ::close(log);
    const ProgramRun made = ProgramRun_finish(started);
    if (other >= 0) {
        ::close(other);
    }
    ASSERT_TRUE(appeared) << made.err;
    EXPECT_FALSE(taken) << "another program took the unit make-unit was making";
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out, "Made " + image("new\\x1b[2J.img") + ": 8 MiB, settings form 3, brand TQA\n");
    ASSERT_TRUE(fs::exists(image(name))) << "the image is gone";
    EXPECT_EQ(fs::file_size(image(name)), 8u * 0x100000);
    const ProgramRun info = cli("--unit-image '" + image(name) + "' info --json");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(json::parse(info.out)["boardName"], "K27A");
}

// Several units: each listed (a missing image is an unplugged unit), a unit command without --unit is refused
// with the list, --unit chooses by image, and a selector that names no unit is refused with the list.
TEST_F(CliBenchTest, SeveralUnitsAreListedAndChosen) {
    makeUnit("a.img");
    makeUnit("b.img", "--brand Marvolt");
    const std::string units = image("a.img") + ":" + image("b.img") + ":" + image("gone.img");

    const ProgramRun list = cli("list --json", units);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const json listed = json::parse(list.out)["units"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["path"], image("a.img"));
    EXPECT_EQ(listed[0]["mode"], "HID");
    EXPECT_EQ(listed[0]["boardName"], "K27A");
    EXPECT_EQ(listed[0]["port"], "virtual");
    EXPECT_EQ(listed[1]["path"], image("b.img"));
    EXPECT_EQ(listed[1]["mode"], "refused (another brand)");

    const ProgramRun text = cli("list", units);
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find(image("a.img") + "  port virtual  serial -  HID  board K27A"), std::string::npos)
        << text.out;

    const ProgramRun unchosen = cli("info", units);
    EXPECT_EQ(unchosen.exitCode, 2);
    EXPECT_NE(unchosen.err.find(image("a.img")), std::string::npos);
    EXPECT_NE(unchosen.err.find(image("b.img")), std::string::npos);
    EXPECT_NE(ProgramRun_lastLine(unchosen.err).find("--unit"), std::string::npos) << unchosen.err;

    const ProgramRun chosen = cli("--unit '" + image("a.img") + "' info --json", units);
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    const ProgramRun other = cli("--unit '" + image("b.img") + "' info", units);
    EXPECT_EQ(other.exitCode, 1);

    const ProgramRun none = cli("--unit /dev/hidraw99 update '" + package_ + "'", units);
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find(image("a.img")), std::string::npos);
    EXPECT_NE(ProgramRun_lastLine(none.err).find("no unit matches --unit /dev/hidraw99"), std::string::npos)
        << none.err;
    EXPECT_EQ(cli("list", "").out, "No unit connected\n");
}

// The verify lines of a run: area name -> its state text ("same", "differs at 0x...", ...).
std::map<std::string, std::string> verifyLines(const std::string &out) {
    static const std::regex line(R"(^(.{20}) 0x[0-9A-F]+ +[0-9]+  (.+)$)");
    std::map<std::string, std::string> areas;
    std::smatch match;
    for (const std::string &text : ProgramRun_lines(out)) {
        if (std::regex_match(text, match, line)) {
            std::string name = match[1].str();
            name.erase(name.find_last_not_of(' ') + 1);
            areas[name] = match[2].str();
        }
    }
    return areas;
}

// The address a verify line gives for an area.
uint32_t verifyAddress(const std::string &out, const std::string &area) {
    const size_t line = out.find(area + " ");
    return line == std::string::npos ? 0 : uint32_t(std::stoul(out.substr(out.find("0x", line)), nullptr, 16));
}

// After an update every area compares the same: the simulated unit keeps the radar-mute area as sent and
// the gps, oled, program and boot areas decoded, which is reported on their lines and counts as the same.
// A byte changed in the unit is found at its address, in an area kept as sent and in one kept decoded;
// a package the layout refuses gives the update's refusal text.
TEST_F(CliBenchTest, VerifyComparesEveryArea) {
    makeUnit("unit.img");
    const std::string unit = "--unit-image '" + image("unit.img") + "' ";
    const ProgramRun before = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(before.exitCode, 1);

    const ProgramRun updated = cli(unit + "update --verify '" + package_ + "'");
    EXPECT_NE(updated.out.find("Update Successfully!"), std::string::npos) << updated.err;
    EXPECT_EQ(updated.exitCode, 0) << updated.out << updated.err;
    const std::string decodedSame = "same (stored unscrambled)";
    std::map<std::string, std::string> expected = {
        {"main setting", "same"}, {"voice", "same"},    {"radar mute", "same"},   {"update tool", "same"},
        {"gps", decodedSame},     {"app flag", "same"}, {"program", decodedSame}, {"boot", decodedSame},
    };
    std::map<std::string, std::string> lines = verifyLines(updated.out);
    if (lines.count("oled") != 0) {
        expected["oled"] = decodedSame;
    }
    EXPECT_EQ(lines, expected) << updated.out;
    EXPECT_NE(updated.out.find("Verify Ok: " + std::to_string(expected.size()) + " areas are the same"),
              std::string::npos)
        << updated.out;

    const ProgramRun same = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    EXPECT_EQ(verifyLines(same.out), expected) << same.out;
    const uint32_t voiceAddress = verifyAddress(same.out, "voice");
    ASSERT_NE(voiceAddress, 0u) << same.out;

    // The boot image stored as sent is the same too; one byte changed in it, or in the voice area, is
    // a real difference at its address.
    PackageDatabase *package = PackageDatabase_load(package_.c_str());
    ASSERT_NE(package, nullptr);
    const std::vector<uint8_t> boot(package->boot.payload, package->boot.payload + package->boot.size);
    PackageDatabase_free(package);
    ASSERT_GT(boot.size(), 0x45u);
    const auto poke = [this](uint32_t address, const void *bytes, size_t length) {
        std::fstream file(image("unit.img"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(address);
        file.write(static_cast<const char *>(bytes), std::streamsize(length));
    };
    // Changes the unit's byte at address, whatever it holds.
    const auto flip = [this, &poke](uint32_t address) {
        std::ifstream file(image("unit.img"), std::ios::binary);
        file.seekg(address);
        const uint8_t changed = uint8_t(file.get() ^ 0x5A);
        poke(address, &changed, 1);
    };
    poke(kBootAddress, boot.data(), boot.size());
    const ProgramRun asSent = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(asSent.exitCode, 0) << asSent.out << asSent.err;
    EXPECT_EQ(verifyLines(asSent.out)["boot"], "same") << asSent.out;

    char differs[64];
    flip(kBootAddress + 0x45);
    const ProgramRun bootChanged = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(bootChanged.exitCode, 1);
    snprintf(differs, sizeof differs, "differs at 0x%X", kBootAddress + 0x45);
    EXPECT_EQ(verifyLines(bootChanged.out)["boot"], differs) << bootChanged.out;
    EXPECT_NE(bootChanged.err.find("Verify failed: 1 of"), std::string::npos) << bootChanged.err;

    // The program area, which the unit keeps decoded: a byte changed in what it keeps.
    ASSERT_EQ(cli(unit + "update '" + package_ + "'").exitCode, 0);
    const uint32_t programAddress = verifyAddress(same.out, "program");
    flip(programAddress + 0x77);
    flip(voiceAddress + 0x123);
    const ProgramRun changedTwice = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(changedTwice.exitCode, 1);
    lines = verifyLines(changedTwice.out);
    snprintf(differs, sizeof differs, "differs at 0x%X", programAddress + 0x77);
    EXPECT_EQ(lines["program"], differs) << changedTwice.out;
    snprintf(differs, sizeof differs, "differs at 0x%X", voiceAddress + 0x123);
    EXPECT_EQ(lines["voice"], differs) << changedTwice.out;
    EXPECT_EQ(lines["boot"], decodedSame) << changedTwice.out;

    // A 1 MiB unit cannot take the demo package: the update's own refusal.
    makeUnit("small.img", "--flash-size 1");
    const ProgramRun small = cli("--unit-image '" + image("small.img") + "' verify '" + package_ + "'");
    EXPECT_EQ(small.exitCode, 1);
    EXPECT_EQ(ProgramRun_lastLine(small.err), "Error!The gps data is too large!  1") << small.err;
}

// update --all: every unit is updated at once and verified; a unit of another brand is refused alone and
// the command fails; the table names every unit with its result.
TEST_F(CliBenchTest, UpdateAllUpdatesEveryUnitAndReportsRefusals) {
    makeUnit("a.img");
    makeUnit("b.img", "--settings-form 5");
    makeUnit("c.img", "--brand Marvolt");
    const std::string good = image("a.img") + ":" + image("b.img");

    const ProgramRun all = cli("update --all --verify '" + package_ + "'", good);
    EXPECT_EQ(all.exitCode, 0) << all.out << all.err;
    EXPECT_NE(all.out.find(image("a.img") + "  port virtual"), std::string::npos) << all.out;
    for (const char *name : {"a.img", "b.img"}) {
        const ProgramRun info = cli("--unit-image '" + image(name) + "' info --json");
        EXPECT_EQ(json::parse(info.out)["gpsDate"], "20261120") << name;
    }
    size_t verified = 0;
    const std::string outcome = "Update Successfully!, verified";
    for (size_t at = all.out.find(outcome); at != std::string::npos; at = all.out.find(outcome, at + 1)) {
        ++verified;
    }
    EXPECT_EQ(verified, 2u) << all.out;

    const ProgramRun mixed = cli("update --all '" + package_ + "'", good + ":" + image("c.img"));
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_NE(mixed.out.find("refused: the unit belongs to another client brand"), std::string::npos) << mixed.out;
    EXPECT_NE(mixed.out.find(image("b.img")), std::string::npos);
    EXPECT_EQ(ProgramRun_lastLine(mixed.err), "torvane-cli: not every unit was updated");
    // Lines elsewhere than a terminal: one per unit and step.
    EXPECT_NE(mixed.err.find(image("a.img") + ": updating"), std::string::npos) << mixed.err;

    // With --json: events only on standard output, each unit's named by it, each unit's outcome, then the
    // command's; the table goes to standard error.
    const ProgramRun events = cli("update --all --json '" + package_ + "'", good + ":" + image("c.img"));
    EXPECT_EQ(events.exitCode, 1);
    std::map<std::string, bool> unitOutcomes;
    json last;
    for (const std::string &line : ProgramRun_lines(events.out)) {
        last = json::parse(line, nullptr, false);
        ASSERT_TRUE(last.is_object()) << line;
        EXPECT_EQ(last["schema"], 1) << line;
        if (last["event"] == "outcome" && last.contains("unit")) {
            unitOutcomes[last["unit"]] = last["succeeded"];
        }
    }
    EXPECT_EQ(unitOutcomes,
              (std::map<std::string, bool>{{image("a.img"), true}, {image("b.img"), true}, {image("c.img"), false}}));
    EXPECT_EQ(last["event"], "outcome");
    EXPECT_EQ(last["exitCode"], 1);
    EXPECT_FALSE(last.contains("unit"));
    EXPECT_NE(events.err.find("refused: the unit belongs to another client brand"), std::string::npos);

    // A unit another program holds is listed as in use and left alone by update --all.
    const int held = open(image("b.img").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const ProgramRun listed = cli("list", good);
    EXPECT_NE(listed.out.find("in use by another program (PID " + std::to_string(getpid()) + ")"), std::string::npos)
        << listed.out;
    const ProgramRun busy = cli("update --all '" + package_ + "'", good);
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.out.find("not opened: "), std::string::npos) << busy.out;
    EXPECT_NE(busy.out.find("in use"), std::string::npos) << busy.out;
    close(held);

    // One image listed twice (spelled two ways): the second open is refused as listed twice, not as a unit another
    // program holds (the holder would be torvane-cli itself). The first open is held at its first report until the
    // second has been refused, so the two cannot follow each other instead.
    {
        UnitHold hold(image("a.img") + ".hold");
        setenv("TORVANE_TEST_UNIT_FAULTS", (image("a.img") + "?stop-after-reports=1,hold").c_str(), 1);
        setenv("TORVANE_VIRTUAL_UNIT", (image("a.img") + ":" + folder_.string() + "/./a.img").c_str(), 1);
        const ProgramStarted started = ProgramRun_start(TORVANE_CLI_PATH, {"update", "--all", package_}, folder_,
                                                        "twice");
        unsetenv("TORVANE_VIRTUAL_UNIT");
        unsetenv("TORVANE_TEST_UNIT_FAULTS");
        ASSERT_NE(started.pid, 0);
        EXPECT_TRUE(hold.waitHeld() && waitForText(started.err, "is listed twice"));
        hold.release();
        const ProgramRun twice = ProgramRun_finish(started);
        EXPECT_EQ(twice.exitCode, 1);
        EXPECT_NE(twice.out.find("is listed twice: this program has it open already"), std::string::npos) << twice.out;
        EXPECT_EQ(twice.out.find("in use by another program"), std::string::npos) << twice.out;
    }

    EXPECT_EQ(cli("update --all '" + package_ + "'", "").exitCode, 1);
    EXPECT_EQ(cli("--unit '" + image("a.img") + "' update --all '" + package_ + "'", good).exitCode, 2);
}

// A unit unplugged while update --all runs (its image cut short under it, which ends the simulated unit
// as a unit that goes away): that unit fails alone with its message, the others are updated, exit 1. Unit b is
// held in the middle of its first data area by its fault switch while its image is cut.
TEST_F(CliBenchTest, UpdateAllGoesOnWhenOneUnitIsUnplugged) {
    for (const char *name : {"a.img", "b.img", "c.img"}) {
        makeUnit(name);
    }
    UnitHold hold(image("b.img") + ".hold");
    setenv("TORVANE_TEST_UNIT_FAULTS", (image("b.img") + "?stop-after-reports=" + kMidWrite + ",hold").c_str(), 1);
    setenv("TORVANE_VIRTUAL_UNIT", (image("a.img") + ":" + image("b.img") + ":" + image("c.img")).c_str(), 1);
    const ProgramStarted started = ProgramRun_start(TORVANE_CLI_PATH, {"update", "--all", package_}, folder_, "all");
    unsetenv("TORVANE_VIRTUAL_UNIT");
    unsetenv("TORVANE_TEST_UNIT_FAULTS");
    ASSERT_NE(started.pid, 0);
    const bool held = hold.waitHeld();
    if (held) {
        fs::resize_file(image("b.img"), 0x100000);
    }
    hold.release();
    const ProgramRun all = ProgramRun_finish(started);
    ASSERT_TRUE(held) << all.out << all.err;

    EXPECT_EQ(all.exitCode, 1) << all.out << all.err;
    EXPECT_EQ(ProgramRun_lastLine(all.err), "torvane-cli: not every unit was updated");
    const auto row = [&all, this](const std::string &name) {
        const size_t at = all.out.find(image(name) + "  port virtual");
        return at == std::string::npos ? std::string() : all.out.substr(at, all.out.find('\n', at) - at);
    };
    EXPECT_TRUE(row("a.img").ends_with("  Update Successfully!")) << all.out;
    EXPECT_TRUE(row("c.img").ends_with("  Update Successfully!")) << all.out;
    EXPECT_EQ(row("b.img").find("Update Successfully!"), std::string::npos) << all.out;
    EXPECT_NE(row("b.img").find("  unit gone: the unit image " + image("b.img") + " changed size under the command"),
              std::string::npos)
        << all.out;
    for (const char *name : {"a.img", "c.img"}) {
        const ProgramRun info = cli("--unit-image '" + image(name) + "' info --json");
        EXPECT_EQ(json::parse(info.out)["gpsDate"], "20261120") << name;
    }
}

// Unplugging a virtual unit the README's way while it is written: its image removed during update, or another
// file renamed over it during update --all. The unit vanishes at its next reply: the command fails with the
// unplug outcome (exit 1, the reason last), the other units are updated, and nothing more is written into the old
// file or into the new one.
TEST_F(CliBenchTest, AnImageRemovedOrReplacedDuringAnUpdateIsAnUnpluggedUnit) {
    for (const char *name : {"a.img", "b.img", "c.img", "new.img"}) {
        makeUnit(name);
    }
    const std::string fresh = ProgramRun_readText(image("new.img"));
    {
        UnitHold hold(image("a.img") + ".hold");
        setenv("TORVANE_TEST_UNIT_FAULTS", (image("a.img") + "?stop-after-reports=" + kMidWrite + ",hold").c_str(), 1);
        const ProgramStarted started = ProgramRun_start(
            TORVANE_CLI_PATH, {"--unit-image", image("a.img"), "update", package_}, folder_, "removed");
        unsetenv("TORVANE_TEST_UNIT_FAULTS");
        ASSERT_NE(started.pid, 0);
        const bool held = hold.waitHeld();
        EXPECT_TRUE(held && fs::remove(image("a.img")));
        hold.release();
        const ProgramRun removed = ProgramRun_finish(started);
        EXPECT_EQ(removed.exitCode, 1) << removed.err;
        EXPECT_EQ(ProgramRun_lastLine(removed.err),
                  "torvane-cli: the unit image " + image("a.img") + " was removed under the command (unplugged)");
        EXPECT_EQ(removed.out.find("Update Successfully!"), std::string::npos) << removed.out;
    }
    makeUnit("a.img");
    UnitHold hold(image("b.img") + ".hold");
    setenv("TORVANE_TEST_UNIT_FAULTS", (image("b.img") + "?stop-after-reports=" + kMidWrite + ",hold").c_str(), 1);
    setenv("TORVANE_VIRTUAL_UNIT", (image("a.img") + ":" + image("b.img") + ":" + image("c.img")).c_str(), 1);
    const ProgramStarted started = ProgramRun_start(TORVANE_CLI_PATH, {"update", "--all", package_}, folder_, "all");
    unsetenv("TORVANE_VIRTUAL_UNIT");
    unsetenv("TORVANE_TEST_UNIT_FAULTS");
    ASSERT_NE(started.pid, 0);
    const bool held = hold.waitHeld();
    EXPECT_TRUE(held && std::rename(image("new.img").c_str(), image("b.img").c_str()) == 0);
    hold.release();
    const ProgramRun all = ProgramRun_finish(started);
    EXPECT_EQ(all.exitCode, 1) << all.out << all.err;
    EXPECT_EQ(ProgramRun_lastLine(all.err), "torvane-cli: not every unit was updated");
    for (const char *name : {"a.img", "c.img"}) {
        const size_t at = all.out.find(image(name) + "  port virtual");
        ASSERT_NE(at, std::string::npos) << all.out;
        EXPECT_TRUE(all.out.substr(at, all.out.find('\n', at) - at).ends_with("  Update Successfully!")) << all.out;
    }
    EXPECT_NE(all.out.find("  unit gone: the unit image " + image("b.img") +
                           " was replaced by another file under the command (unplugged)"),
              std::string::npos)
        << all.out;
    EXPECT_TRUE(ProgramRun_readText(image("b.img")) == fresh) << "the file renamed into place is left alone";
}

// Ctrl-C during update, with the unit held by its fault switch in the middle of its first data area. The first
// Ctrl-C warns and the job goes on to an image like that of an update nobody interrupted; a second Ctrl-C, or
// one SIGTERM or SIGHUP, stops the job at its next report: the unit is said to be incomplete, the exit code is 128
// + the signal, and the image holds what the unit had acknowledged when it was held. Outside a write (the unit
// held while the job still reads it) Ctrl-C ends the program at once, as it always did, and nothing is written.
TEST_F(CliBenchTest, CtrlCDuringAWriteWarnsFirstAndASecondStopsLeavingTheUnitIncomplete) {
    makeUnit("reference.img");
    const ProgramRun reference = cli("--unit-image '" + image("reference.img") + "' update '" + package_ + "'");
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const std::string updated = ProgramRun_readText(image("reference.img"));
    const std::string warning =
        "torvane-cli: a unit is being written: stopping now leaves it incomplete, and it must "
        "be updated again. Press Ctrl-C again to stop anyway.";
    struct Case {
        const char *name;
        const char *stopAfter;
        std::vector<int> signals;
        int exitCode;  // -1: ended by the signal itself
        const char *lastLine;
    };
    const Case cases[] = {
        {"one Ctrl-C", kMidWrite, {SIGINT}, 0, "Update Successfully!"},
        {"two Ctrl-C",
         kMidWrite,
         {SIGINT, SIGINT},
         130,
         "torvane-cli: stopped by SIGINT while the unit was being written: it is incomplete and must be updated again"},
        {"SIGTERM",
         kMidWrite,
         {SIGTERM},
         143,
         "torvane-cli: stopped by SIGTERM while the unit was being written: it is incomplete and must be updated "
         "again"},
        {"SIGHUP",
         kMidWrite,
         {SIGHUP},
         129,
         "torvane-cli: stopped by SIGHUP while the unit was being written: it is incomplete and must be updated again"},
        {"Ctrl-C before the write", "10", {SIGINT}, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(image("unit.img"));
        makeUnit("unit.img");
        const std::string blank = ProgramRun_readText(image("unit.img"));
        UnitHold hold(image("unit.img") + ".hold");
        setenv("TORVANE_TEST_UNIT_FAULTS", (image("unit.img") + "?stop-after-reports=" + c.stopAfter + ",hold").c_str(),
               1);
        const ProgramStarted started = ProgramRun_start(
            TORVANE_CLI_PATH, {"--unit-image", image("unit.img"), "update", package_}, folder_, "signalled");
        unsetenv("TORVANE_TEST_UNIT_FAULTS");
        ASSERT_NE(started.pid, 0);
        ASSERT_TRUE(hold.waitHeld());
        const std::string atHold = ProgramRun_readText(image("unit.img"));
        // Each signal is taken, and answered, before the next is sent (two pending ones would be one) or the unit
        // released.
        for (size_t i = 0; i < c.signals.size(); ++i) {
            kill(started.pid, c.signals[i]);
            if (c.exitCode >= 0) {
                const std::string name = c.signals[i] == SIGINT    ? "SIGINT"
                                         : c.signals[i] == SIGTERM ? "SIGTERM"
                                                                   : "SIGHUP";
                const bool warns = c.signals[i] == SIGINT && i == 0;
                EXPECT_TRUE(waitForText(started.err, warns ? warning : "torvane-cli: stopping (" + name + ")"));
            }
        }
        int status = 0;
        if (c.exitCode < 0) {
            ASSERT_EQ(waitpid(started.pid, &status, 0), started.pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
            EXPECT_TRUE(ProgramRun_readText(image("unit.img")) == blank) << "nothing was written";
            continue;
        }
        hold.release();
        const ProgramRun run = ProgramRun_finish(started);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(ProgramRun_lastLine(c.exitCode == 0 ? run.out : run.err), c.lastLine) << run.err;
        if (c.exitCode == 0) {
            EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
            EXPECT_TRUE(ProgramRun_readText(image("unit.img")) == updated) << "the job went on to the end";
        } else {
            EXPECT_TRUE(ProgramRun_readText(image("unit.img")) == atHold) << "nothing more was written once stopped";
            EXPECT_FALSE(atHold == blank || atHold == updated) << "the unit was held in the middle of its write";
            EXPECT_EQ(run.err.find("Update Failed!"), std::string::npos) << "the stop is not blamed on the unit";
        }
    }
}

// Ctrl-C twice during update --all: a unit already updated keeps its result, and the two units held in the middle
// of their writes are stopped, named as incomplete on standard error and in the table; exit 130.
TEST_F(CliBenchTest, CtrlCTwiceDuringUpdateAllNamesEveryUnitLeftIncomplete) {
    for (const char *name : {"a.img", "b.img", "c.img"}) {
        makeUnit(name);
    }
    UnitHold holdB(image("b.img") + ".hold");
    UnitHold holdC(image("c.img") + ".hold");
    const std::string faults = image("b.img") + "?stop-after-reports=" + kMidWrite + ",hold:" + image("c.img") +
                               "?stop-after-reports=" + kMidWrite + ",hold";
    setenv("TORVANE_TEST_UNIT_FAULTS", faults.c_str(), 1);
    setenv("TORVANE_VIRTUAL_UNIT", (image("a.img") + ":" + image("b.img") + ":" + image("c.img")).c_str(), 1);
    const ProgramStarted started = ProgramRun_start(TORVANE_CLI_PATH, {"update", "--all", package_}, folder_, "all");
    unsetenv("TORVANE_VIRTUAL_UNIT");
    unsetenv("TORVANE_TEST_UNIT_FAULTS");
    ASSERT_NE(started.pid, 0);
    const bool held = holdB.waitHeld() && holdC.waitHeld();
    const bool aDone = waitForText(started.err, image("a.img") + ": Update Successfully!");
    if (held && aDone) {
        kill(started.pid, SIGINT);
        EXPECT_TRUE(waitForText(started.err, "Press Ctrl-C again to stop anyway."));
        kill(started.pid, SIGINT);
        EXPECT_TRUE(waitForText(started.err, "torvane-cli: stopping (SIGINT)"));
    }
    holdB.release();
    holdC.release();
    const ProgramRun all = ProgramRun_finish(started);
    ASSERT_TRUE(held && aDone) << all.err;
    EXPECT_EQ(all.exitCode, 130) << all.out << all.err;
    const auto row = [&all, this](const std::string &name) {
        const size_t at = all.out.find(image(name) + "  port virtual");
        return at == std::string::npos ? std::string() : all.out.substr(at, all.out.find('\n', at) - at);
    };
    EXPECT_TRUE(row("a.img").ends_with("  Update Successfully!")) << all.out;
    for (const char *name : {"b.img", "c.img"}) {
        EXPECT_TRUE(row(name).ends_with("  stopped while being written: incomplete, it must be updated again"))
            << all.out;
        EXPECT_NE(all.err.find("torvane-cli: " + image(name) + ": incomplete, it must be updated again\n"),
                  std::string::npos)
            << all.err;
    }
    EXPECT_EQ(ProgramRun_lastLine(all.err),
              "torvane-cli: stopped by SIGINT; 2 units are incomplete and must be updated again");
}

// Province numbers are the province table's rows, as inspect prints them (text and JSON), and --provinces takes
// them or the names inspect prints (or the Latin ones). A province the package does not carry is a usage error
// of update, update --all and verify that lists the package's provinces, and nothing is written.
TEST_F(CliBenchTest, ProvincesAreTakenAsInspectNumbersAndNamesThem) {
    const ProgramRun text = cli("inspect '" + package_ + "'");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Provinces: 5\n"
                            "   0  \xE5\x8C\x97\xE4\xBA\xAC (beijing)  240 records\n"
                            "   1  \xE4\xB8\x8A\xE6\xB5\xB7 (shanghai)  310 records\n"
                            "  27  \xE5\xB9\xBF\xE4\xB8\x9C (guangdong)  420 records\n"),
              std::string::npos)
        << text.out;
    const json facts = json::parse(cli("inspect --json '" + package_ + "'").out);
    ASSERT_EQ(facts["provinces"].size(), 5u);
    EXPECT_EQ(
        facts["provinces"][2],
        json({{"number", 27}, {"name", "\xE5\xB9\xBF\xE4\xB8\x9C"}, {"latinName", "guangdong"}, {"records", 420}}));

    makeUnit("a.img");
    const std::string blank = ProgramRun_readText(image("a.img"));
    const std::string list =
        "its provinces: 0 \xE5\x8C\x97\xE4\xBA\xAC (beijing), 1 \xE4\xB8\x8A\xE6\xB5\xB7 (shanghai), "
        "27 \xE5\xB9\xBF\xE4\xB8\x9C (guangdong), 20 \xE6\xB5\x99\xE6\xB1\x9F (zhejiang), "
        "26 \xE5\x9B\x9B\xE5\xB7\x9D (sichuan)";
    for (const std::string &command :
         {"update '" + package_ + "' --provinces 0,7", "update --all '" + package_ + "' --provinces 7",
          "verify '" + package_ + "' --provinces guangdong,tianjin", "update '" + package_ + "' --provinces 0,x"}) {
        SCOPED_TRACE(command);
        const ProgramRun refused = cli("--no-progress " + command, image("a.img"));
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        EXPECT_NE(ProgramRun_lastLine(refused.err).find(list), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("\n"), refused.err.size() - 1) << "one line";
    }
    EXPECT_TRUE(ProgramRun_readText(image("a.img")) == blank);
}

// update --all --provinces writes the chosen provinces into every unit, and verify --provinces compares a unit with
// them, not with the national data (nor verify without it with the provinces).
TEST_F(CliBenchTest, UpdateAllWithProvincesWritesThemAndVerifyComparesWithThem) {
    for (const char *name : {"a.img", "b.img", "national.img"}) {
        makeUnit(name);
    }
    const ProgramRun all = cli("--no-progress update --all '" + package_ + "' --provinces 0,guangdong",
                               image("a.img") + ":" + image("b.img"));
    ASSERT_EQ(all.exitCode, 0) << all.out << all.err;
    ASSERT_EQ(cli("--no-progress --unit-image '" + image("national.img") + "' update '" + package_ + "'").exitCode, 0);
    struct Case {
        const char *name;
        const char *option;
        int exitCode;
    };
    const Case cases[] = {
        {"a.img", "--provinces beijing,27", 0},
        {"b.img", "--provinces 27,0", 0},
        {"a.img", "", 1},
        {"b.img", "--national", 1},
        {"a.img", "--provinces 0", 1},
        {"national.img", "", 0},
        {"national.img", "--provinces 0,27", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.option);
        const ProgramRun verified = cli("--no-progress --unit-image '" + image(c.name) + "' verify '" + package_ +
                                        "' " + c.option);
        EXPECT_EQ(verified.exitCode, c.exitCode) << verified.out << verified.err;
    }
}

// A unit whose flash does not take one byte of the update (its fault switch) though every write was acknowledged:
// update --verify and update --all --verify find it and fail, naming the area; the other unit is verified.
TEST_F(CliBenchTest, VerifyAfterAnUpdateFindsAByteTheUnitDidNotTake) {
    makeUnit("reference.img");
    ASSERT_EQ(cli("--no-progress --unit-image '" + image("reference.img") + "' update '" + package_ + "'").exitCode, 0);
    const ProgramRun layout = cli("--no-progress --unit-image '" + image("reference.img") + "' verify '" + package_ +
                                  "'");
    ASSERT_EQ(layout.exitCode, 0) << layout.err;
    // A byte in the first read of the scrambled gps area, and one past the first 64 KiB read of the voice area.
    char badText[16] = "";
    for (const auto &[area, offset] : {std::pair<std::string, unsigned long>{"gps", 0x100}, {"voice", 0x10005}}) {
        SCOPED_TRACE(area);
        std::smatch found;
        ASSERT_TRUE(std::regex_search(layout.out, found, std::regex("\n(" + area + " +0x([0-9A-F]+)) +([0-9]+) ")));
        snprintf(badText, sizeof badText, "0x%lX", std::stoul(found[2].str(), nullptr, 16) + offset);
        fs::remove(image("a.img"));
        makeUnit("a.img");
        setenv("TORVANE_TEST_UNIT_FAULTS", (image("a.img") + "?corrupt-byte=" + badText).c_str(), 1);
        const ProgramRun one = cli("--no-progress --unit-image '" + image("a.img") + "' update --verify '" + package_ +
                                   "'");
        unsetenv("TORVANE_TEST_UNIT_FAULTS");
        EXPECT_EQ(one.exitCode, 1) << one.out << one.err;
        EXPECT_NE(one.out.find("\n" + found[1].str() + " " + std::string(9 - found[3].length(), ' ') + found[3].str() +
                               "  differs at " + badText + "\n"),
                  std::string::npos)
            << one.out;
        EXPECT_EQ(ProgramRun_lastLine(one.err), "Verify failed: 1 of 8 areas are not the same") << one.err;
    }
    makeUnit("b.img");
    fs::remove(image("a.img"));
    makeUnit("a.img");
    setenv("TORVANE_TEST_UNIT_FAULTS", (image("a.img") + "?corrupt-byte=" + badText).c_str(), 1);
    const ProgramRun all = cli("--no-progress update --all --verify '" + package_ + "'",
                               image("a.img") + ":" + image("b.img"));
    unsetenv("TORVANE_TEST_UNIT_FAULTS");
    EXPECT_EQ(all.exitCode, 1) << all.out << all.err;
    EXPECT_NE(all.out.find(image("a.img") + "  port virtual"), std::string::npos) << all.out;
    const size_t rowA = all.out.find(image("a.img") + "  port virtual");
    const size_t rowB = all.out.find(image("b.img") + "  port virtual");
    ASSERT_NE(rowA, std::string::npos);
    ASSERT_NE(rowB, std::string::npos);
    EXPECT_TRUE(all.out.substr(rowA, all.out.find('\n', rowA) - rowA)
                    .ends_with("  Update Successfully!, verify: 1 areas not the same"))
        << all.out;
    EXPECT_TRUE(all.out.substr(rowB, all.out.find('\n', rowB) - rowB).ends_with("  Update Successfully!, verified"))
        << all.out;
    EXPECT_EQ(ProgramRun_lastLine(all.err), "torvane-cli: not every unit was updated");
}

// update --all --watch: a station. A unit plugged in before it starts and each one plugged in later is updated (and
// verified) once, with its result row on standard output; one left plugged in while others come is not updated
// again, and one unplugged and plugged in again is. A unit of another brand is refused alone. Ctrl-C between writes
// ends it with a summary, exit 1 for the refused unit. Units are plugged in by moving their images into the folder
// the command watches; each step waits for the command's own words.
TEST_F(CliBenchTest, WatchUpdatesEachUnitOnceEachTimeItIsPluggedIn) {
    makeUnit("a.img");
    makeUnit("b.img");
    makeUnit("c.img", "--brand Marvolt");
    const fs::path bench = folder_ / "bench";
    fs::create_directory(bench);
    const auto plug = [&](const std::string &name) { fs::rename(image(name), bench / name); };
    const auto unplug = [&](const std::string &name) { fs::rename(bench / name, image(name)); };
    const auto row = [&](const std::string &name) { return (bench / name).string() + "  port virtual  serial -  "; };
    std::ofstream(image("notes.txt")) << "not a package";
    const std::string units = (bench / "a.img").string() + ":" + (bench / "b.img").string() + ":" +
                              (bench / "c.img").string();
    const ProgramRun refused = cli("update --all --watch '" + image("notes.txt") + "'", units);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(ProgramRun_lastLine(refused.err), "torvane-cli: " + image("notes.txt") + " is not a database package");

    plug("a.img");
    setenv("TORVANE_VIRTUAL_UNIT", units.c_str(), 1);
    const ProgramStarted started = ProgramRun_start(
        TORVANE_CLI_PATH, {"update", "--all", "--watch", "--verify", package_}, folder_, "watch");
    unsetenv("TORVANE_VIRTUAL_UNIT");
    ASSERT_NE(started.pid, 0);
    bool steps = waitForText(started.err, "torvane-cli: waiting for units") && waitForText(started.out, row("a.img"));
    if (steps) {
        plug("b.img");
        steps = waitForText(started.out, row("b.img"));
    }
    if (steps) {
        unplug("a.img");
        plug("a.img");
        plug("c.img");
        steps = waitForText(started.out, row("c.img"));
    }
    const auto rowsOf = [&](const std::string &text) {
        std::map<std::string, std::vector<std::string>> rows;
        for (const std::string &line : ProgramRun_lines(text)) {
            for (const char *name : {"a.img", "b.img", "c.img"}) {
                if (line.starts_with(row(name))) {
                    rows[name].push_back(line.substr(line.find(" s  ") + 4));
                }
            }
        }
        return rows;
    };
    // a's second row may come after c's.
    steps = steps && waitFor(started.out, [&](const std::string &text) { return rowsOf(text)["a.img"].size() == 2; });
    kill(started.pid, SIGINT);
    const ProgramRun watch = ProgramRun_finish(started);
    std::map<std::string, std::vector<std::string>> rows = rowsOf(watch.out);
    ASSERT_TRUE(steps) << watch.out << watch.err;
    EXPECT_EQ(watch.exitCode, 1) << watch.out << watch.err;
    const std::vector<std::string> verified{"Update Successfully!, verified"};
    EXPECT_EQ(rows["a.img"], std::vector<std::string>(2, verified.front())) << watch.out;
    EXPECT_EQ(rows["b.img"], verified) << watch.out;
    EXPECT_EQ(rows["c.img"], std::vector<std::string>{"refused: the unit belongs to another client brand"})
        << watch.out;
    EXPECT_EQ(ProgramRun_lastLine(watch.err),
              "torvane-cli: stopped by SIGINT; 3 units updated, 1 failed, 0 incomplete");
    for (const char *name : {"a.img", "b.img"}) {
        const ProgramRun info = cli("--unit-image '" + (bench / name).string() + "' info --json");
        EXPECT_EQ(json::parse(info.out)["gpsDate"], "20261120") << name;
    }
}

// Ending a station: a signal between writes ends it at once with its summary (exit 0 when every unit was updated,
// not the signal's death); Ctrl-C in the middle of a write warns first, a second one stops the job and names the
// unit left incomplete (exit 130). Unit b is held in the middle of its first data area by its fault switch.
TEST_F(CliBenchTest, WatchEndsOnASignalWithItsSummary) {
    makeUnit("a.img");
    makeUnit("b.img");
    const struct {
        const char *unit;
        std::vector<int> signals;
        int exitCode;
        std::string lastLine;
    } cases[] = {
        {"a.img", {SIGTERM}, 0, "torvane-cli: stopped by SIGTERM; 1 unit updated, 0 failed, 0 incomplete"},
        {"a.img", {SIGINT}, 0, "torvane-cli: stopped by SIGINT; 1 unit updated, 0 failed, 0 incomplete"},
        {"b.img", {SIGINT, SIGINT}, 130, "torvane-cli: stopped by SIGINT; 0 units updated, 1 failed, 1 incomplete"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + c.lastLine);
        UnitHold hold(image("b.img") + ".hold");
        setenv("TORVANE_TEST_UNIT_FAULTS", (image("b.img") + "?stop-after-reports=" + kMidWrite + ",hold").c_str(), 1);
        setenv("TORVANE_VIRTUAL_UNIT", image(c.unit).c_str(), 1);
        const ProgramStarted started = ProgramRun_start(TORVANE_CLI_PATH, {"update", "--all", "--watch", package_},
                                                        folder_, "watch");
        unsetenv("TORVANE_VIRTUAL_UNIT");
        unsetenv("TORVANE_TEST_UNIT_FAULTS");
        ASSERT_NE(started.pid, 0);
        const bool atPoint = c.exitCode == 0 ? waitForText(started.out, image(c.unit) + "  port virtual")
                                             : hold.waitHeld();
        if (atPoint) {
            kill(started.pid, c.signals[0]);
            if (c.signals.size() > 1) {
                EXPECT_TRUE(waitForText(started.err, "Press Ctrl-C again to stop anyway."));
                kill(started.pid, c.signals[1]);
                EXPECT_TRUE(waitForText(started.err, "torvane-cli: stopping (SIGINT)"));
            }
        }
        hold.release();
        const ProgramRun watch = ProgramRun_finish(started);
        ASSERT_TRUE(atPoint) << watch.err;
        EXPECT_EQ(watch.exitCode, c.exitCode) << watch.out << watch.err;
        EXPECT_EQ(ProgramRun_lastLine(watch.err), c.lastLine) << watch.err;
        if (c.exitCode != 0) {
            EXPECT_TRUE(ProgramRun_lastLine(watch.out).ends_with(
                "  stopped while being written: incomplete, it must be updated again"))
                << watch.out;
        }
    }
}

}  // namespace
