// The bash completion of torvane-cli and dkvpack, run in bash against the built programs: what a word
// completes to at each place of a command line.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("completion");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The completions bash offers for the last of words (words[0] is the program's path), with the virtual units
    // units plugged in.
    std::set<std::string> complete(const std::vector<std::string> &words, const char *function,
                                   const std::string &units = "") {
        std::ofstream script(folder_ / "run.sh", std::ios::trunc);
        script << "export TORVANE_VIRTUAL_UNIT='" << units << "'\n";
        script << "source '" << TORVANE_COMPLETION_PATH << "'\nCOMP_WORDS=(";
        for (const std::string &word : words) {
            script << " '" << word << "'";
        }
        script << ")\nCOMP_CWORD=" << words.size() - 1 << "\n" << function << "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        script.close();
        const ProgramRun run = ProgramRun_run("bash", "'" + (folder_ / "run.sh").string() + "'", folder_);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::set<std::string> offered;
        for (const std::string &line : ProgramRun_lines(run.out)) {
            if (!line.empty()) {
                offered.insert(line);
            }
        }
        return offered;
    }

    fs::path folder_;
};

TEST_F(CompletionTest, CompletesCommandsOptionsAndFiles) {
    std::ofstream(folder_ / "map.dkv") << "x";
    std::ofstream(folder_ / "notes.txt") << "x";
    const std::string cli = TORVANE_CLI_PATH;
    const std::string in = (folder_ / "").string();
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> includes;
        std::set<std::string> excludes;
    };
    const std::vector<Case> cases = {
        {{cli, ""}, {"info", "inspect", "update", "write-info", "dump-server", "download", "check-version"}, {}},
        {{cli, "up"}, {"update"}, {"info"}},
        {{cli, "--"}, {"--unit-image", "--boot-version", "--no-progress", "--verbose", "--version", "--help"}, {}},
        {{cli, "--unit-image", "unit.img", "in"}, {"info", "inspect"}, {"update"}},
        {{cli, "update", "--"}, {"--national", "--provinces", "--json"}, {"--network"}},
        {{cli, "info", "--"}, {"--json"}, {"--national"}},
        {{cli, "update", in}, {in + "map.dkv"}, {in + "notes.txt"}},
        {{cli, "write-info", in}, {in + "map.dkv", in + "notes.txt"}, {}},
        {{cli, "--unit-image", in}, {in + "map.dkv", in + "notes.txt"}, {}},
        {{cli, "update", "x.dkv", "--provinces", ""}, {}, {"info", in + "map.dkv"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.back() + " after " + std::to_string(c.words.size() - 1) + " words");
        const std::set<std::string> offered = complete(c.words, "_torvane_cli");
        for (const std::string &word : c.includes) {
            EXPECT_EQ(offered.count(word), 1u) << word;
        }
        for (const std::string &word : c.excludes) {
            EXPECT_EQ(offered.count(word), 0u) << word;
        }
        if (c.includes.empty()) {
            EXPECT_TRUE(offered.empty()) << "a number or list is not completed";
        }
    }

    const std::set<std::string> dkvpack = complete({DKVPACK_PATH, "--"}, "_torvane_dkvpack");
    for (const char *word : {"--output", "--demo", "--demo-board", "--version"}) {
        EXPECT_EQ(dkvpack.count(word), 1u) << word;
    }
}

// --unit completes as the units plugged in (a unit's image not there is no unit), and configure's KEY=VALUE as the keys
// and values configure --help lists: on|off for a switch, the carriers by name (as one word when "=" breaks words, and
// within the word when it does not), a name with a blank whole.
TEST_F(CompletionTest, CompletesUnitsConfigureKeysAndCarriers) {
    const std::string cli = TORVANE_CLI_PATH;
    const std::string a = (folder_ / "a.img").string();
    const std::string b = (folder_ / "b.img").string();
    std::ofstream(a, std::ios::binary) << std::string(1 << 20, '\xFF');
    std::ofstream(b, std::ios::binary) << std::string(1 << 20, '\xFF');
    const std::string units = a + ":" + b + ":" + (folder_ / "gone.img").string();
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;  // exactly
    };
    const std::vector<Case> cases = {
        {{cli, "--unit", ""}, {a, b}},
        {{cli, "--unit", (folder_ / "a").string()}, {a}},
        {{cli, "--unit", a, "configure", "tw"}, {"twelve-hour="}},
        {{cli, "configure", "ba"}, {"band."}},
        {{cli, "configure", "twelve-hour", "=", ""}, {"on", "off"}},
        {{cli, "configure", "band.2", "=", "of"}, {"off"}},
        {{cli, "configure", "carrier", "=", "Tu"}, {"Tuenti Movil"}},
        {{cli, "configure", "carrier", "=", "Tuenti\\ M"}, {"Tuenti Movil"}},
        {{cli, "configure", "carrier", "=", "Lo"}, {"Lowi"}},
        {{cli, "configure", "carrier=Eu"}, {"carrier=Euskaltel"}},
        {{cli, "configure", "zone", "=", ""}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.back() + " after " + c.words[c.words.size() - 2]);
        EXPECT_EQ(complete(c.words, "_torvane_cli", units), c.offered);
    }
    // The carriers configure --help lists are offered, names with a blank or beyond ASCII whole.
    const std::set<std::string> carriers = complete({cli, "configure", "carrier", "=", ""}, "_torvane_cli");
    for (const char *name : {"Vodafone", "M\u00f3bil R", "Happy Movil", "Others"}) {
        EXPECT_EQ(carriers.count(name), 1u) << name;
    }
}

}  // namespace
