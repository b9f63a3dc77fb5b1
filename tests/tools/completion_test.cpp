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

    // The completions bash offers for the last of words (words[0] is the program's path).
    std::set<std::string> complete(const std::vector<std::string> &words, const char *function) {
        std::ofstream script(folder_ / "run.sh", std::ios::trunc);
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

}  // namespace
