// The built torvane-cli on a bench of simulated units: factory units from make-unit, several units in
// TORVANE_VIRTUAL_UNIT, list and --unit, verify, and update --all with a unit that is refused.
#include "common_k27/KV_Machine.h"
#include "package/PackageDatabase.h"
#include "package/Scramble.h"
#include "support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tools/dkvpack/DemoPackage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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
        const std::string variable = units.empty() ? "env -u TORVANE_VIRTUAL_UNIT " : "env TORVANE_VIRTUAL_UNIT='" + units + "' ";
        return ProgramRun_run("/usr/bin/env", variable.substr(4) + "'" TORVANE_CLI_PATH "' " + arguments,
                              folder_);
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
        const char *options;
        int exitCode;
    } cases[] = {
        {"--settings-form 6", 2}, {"--settings-form 0", 2}, {"--flash-size 65", 2},
        {"--flash-size 0", 2},    {"--brand ''", 2},        {"--brand $'TQA\\x1b[2J'", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        const ProgramRun run =
            ProgramRun_run("/bin/bash", "-c \"'" TORVANE_CLI_PATH "' make-unit '" + image("bad.img") + "' " +
                                            std::string(c.options) + "\"", folder_);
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
}

// Several units: each listed (a missing image is an unplugged unit), a unit command without --unit is refused
// with the list, --unit chooses by image, and a selector that names no unit is refused with the list.
TEST_F(CliBenchTest, SeveralUnitsAreListedAndChosen) {
    makeUnit("a.img");
    makeUnit("b.img", "--brand Marvolt");
    const std::string units = image("a.img") + ":" + image("b.img") + ":" + image("gone.img");

    const ProgramRun list = cli("list --json", units);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const json listed = json::parse(list.out);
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

// After an update every area compares the same; a byte changed in the unit is found at its address; an
// area the unit keeps unscrambled is reported as such and fails the comparison; a package the layout
// refuses gives the update's refusal text.
TEST_F(CliBenchTest, VerifyComparesEveryArea) {
    makeUnit("unit.img");
    const std::string unit = "--unit-image '" + image("unit.img") + "' ";
    const ProgramRun before = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(before.exitCode, 1);

    // Areas sent as they are compare the same; a scrambled area is the same, or reported as kept unscrambled
    // by a unit that stores it so, which fails the comparison.
    const ProgramRun updated = cli(unit + "update --verify '" + package_ + "'");
    EXPECT_NE(updated.out.find("Update Successfully!"), std::string::npos) << updated.err;
    const bool unscrambled = updated.out.find("stored unscrambled") != std::string::npos;
    EXPECT_EQ(updated.exitCode, unscrambled ? 1 : 0) << updated.out << updated.err;
    for (const char *area : {"main setting", "voice", "update tool", "app flag"}) {
        EXPECT_NE(updated.out.find(std::string(area) + " "), std::string::npos) << area;
    }
    for (const char *area : {"radar mute", "gps", "program", "boot"}) {
        const size_t line = updated.out.find(std::string(area) + " ");
        ASSERT_NE(line, std::string::npos) << area;
        const std::string text = updated.out.substr(line, updated.out.find('\n', line) - line);
        EXPECT_TRUE(text.ends_with("  same") || text.ends_with("  stored unscrambled")) << text;
    }

    // One byte of the voice area, whose address the verify lines give.
    const ProgramRun same = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(same.exitCode, unscrambled ? 1 : 0) << same.out << same.err;
    const size_t voiceLine = same.out.find("voice ");
    ASSERT_NE(voiceLine, std::string::npos);
    EXPECT_NE(same.out.find("same", voiceLine), std::string::npos);
    const size_t voice = same.out.find("voice ");
    ASSERT_NE(voice, std::string::npos);
    const uint32_t voiceAddress = uint32_t(std::stoul(same.out.substr(same.out.find("0x", voice)), nullptr, 16));
    {
        std::fstream file(image("unit.img"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(voiceAddress + 0x123);
        file.put(char(0x5A));
    }
    const ProgramRun changed = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(changed.exitCode, 1);
    char expected[64];
    snprintf(expected, sizeof expected, "differs at 0x%X", voiceAddress + 0x123);
    EXPECT_NE(changed.out.find(expected), std::string::npos) << changed.out;

    // The boot image stored unscrambled, as a unit may keep it.
    PackageDatabase *package = PackageDatabase_load(package_.c_str());
    ASSERT_NE(package, nullptr);
    std::vector<uint8_t> boot(package->boot.payload, package->boot.payload + package->boot.size);
    PackageDatabase_free(package);
    ScrambleState state;
    Scramble_reset(&state);
    Scramble_decode(&state, uint32_t(boot.size()), boot.data());
    {
        std::fstream file(image("unit.img"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(kBootAddress);
        file.write(reinterpret_cast<const char *>(boot.data()), std::streamsize(boot.size()));
    }
    const ProgramRun decoded = cli(unit + "verify '" + package_ + "'");
    EXPECT_EQ(decoded.exitCode, 1);
    const size_t bootLine = decoded.out.find("boot ");
    ASSERT_NE(bootLine, std::string::npos) << decoded.out;
    EXPECT_EQ(decoded.out.substr(bootLine, decoded.out.find('\n', bootLine) - bootLine).find("stored unscrambled") ,
              decoded.out.substr(bootLine, decoded.out.find('\n', bootLine) - bootLine).size() - 18)
        << decoded.out;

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
    // A unit that keeps scrambled areas unscrambled fails its comparison (see VerifyComparesEveryArea).
    const bool unscrambled = all.out.find("areas not the same") != std::string::npos;
    EXPECT_EQ(all.exitCode, unscrambled ? 1 : 0) << all.out << all.err;
    EXPECT_NE(all.out.find(image("a.img") + "  port virtual"), std::string::npos) << all.out;
    for (const char *name : {"a.img", "b.img"}) {
        const ProgramRun info = cli("--unit-image '" + image(name) + "' info --json");
        EXPECT_EQ(json::parse(info.out)["gpsDate"], "20261120") << name;
    }
    size_t verified = 0;
    const std::string outcome = unscrambled ? "Update Successfully!, verify: " : "Update Successfully!, verified";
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

    EXPECT_EQ(cli("update --all '" + package_ + "'", "").exitCode, 1);
    EXPECT_EQ(cli("--unit '" + image("a.img") + "' update --all '" + package_ + "'", good).exitCode, 2);
}

}  // namespace
