// docs/architecture.md against the tree: its floors are the layer check's folders in the same order, each
// floor's targets are made in that folder, every file it names exists, and every type or function it names
// in backticks is declared in the code.
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = TORVANE_SOURCE_DIR;

const std::string &page() {
    static const std::string text = ProgramRun_readText(kRoot / "docs" / "architecture.md");
    return text;
}

// The rows of the floors table: its first cell (a folder) and its second (the targets), in page order.
struct Floor {
    std::string folder;
    std::vector<std::string> targets;
};

std::vector<Floor> floors() {
    const std::string &text = page();
    const size_t start = text.find("| floor | target |");
    std::vector<Floor> rows;
    if (start == std::string::npos) {
        return rows;
    }
    std::istringstream lines(text.substr(start));
    std::string line;
    const std::regex row(R"(^\| `([a-z_0-9]+)/` \| ([^|]+) \|)");
    const std::regex ticked("`([^`]+)`");
    while (std::getline(lines, line) && !line.empty()) {
        std::smatch match;
        if (!std::regex_search(line, match, row)) {
            continue;
        }
        Floor floor{match[1].str(), {}};
        const std::string cell = match[2].str();
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), ticked); it != std::sregex_iterator(); ++it) {
            floor.targets.push_back((*it)[1].str());
        }
        rows.push_back(floor);
    }
    return rows;
}

// Every C++ source and header of the code folders, as one text.
const std::string &sources() {
    static const std::string text = [] {
        std::string all;
        for (const char *folder : {"base", "package", "online", "common_k27", "settings", "sim", "platform", "history",
                                   "job", "app", "tools", "tests"}) {
            for (const fs::directory_entry &entry : fs::recursive_directory_iterator(kRoot / folder)) {
                const std::string extension = entry.path().extension().string();
                if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp")) {
                    all += ProgramRun_readText(entry.path());
                }
            }
        }
        return all;
    }();
    return text;
}

// True when the sources hold declaration followed by a character that cannot continue a name.
bool declares(const std::string &declaration) {
    const std::string &text = sources();
    for (size_t at = text.find(declaration); at != std::string::npos; at = text.find(declaration, at + 1)) {
        const char next = at + declaration.size() < text.size() ? text[at + declaration.size()] : ' ';
        if (!std::isalnum(static_cast<unsigned char>(next)) && next != '_') {
            return true;
        }
    }
    return false;
}

TEST(ArchitecturePage, FloorsAreTheLayerChecksFoldersInItsOrder) {
    const std::string check = ProgramRun_readText(kRoot / "cmake" / "CheckLayers.cmake");
    std::smatch ranks;
    ASSERT_TRUE(std::regex_search(check, ranks, std::regex(R"(set\(ranks ([^)]*)\))")));
    std::string order = ranks[1].str();
    for (char &c : order) {
        if (c == '"' || c == '|') {
            c = ' ';
        }
    }
    std::istringstream words(order);
    const std::vector<std::string> layers{std::istream_iterator<std::string>(words), {}};
    std::vector<std::string> onPage;
    for (const Floor &floor : floors()) {
        onPage.push_back(floor.folder);
    }
    EXPECT_EQ(onPage, layers);
}

TEST(ArchitecturePage, EachFloorsTargetsAreMadeInItsFolder) {
    for (const Floor &floor : floors()) {
        SCOPED_TRACE(floor.folder);
        const std::string cmake = ProgramRun_readText(kRoot / floor.folder / "CMakeLists.txt");
        EXPECT_FALSE(floor.targets.empty());
        for (const std::string &target : floor.targets) {
            const std::regex made("add_(library|executable)\\(" + target + "[ \n]");
            EXPECT_TRUE(std::regex_search(cmake, made)) << target;
        }
    }
}

TEST(ArchitecturePage, NamedFilesExistAndNamedCodeIsDeclared) {
    const std::string &text = page();
    const std::regex file(R"(\b((?:[a-z_0-9]+/)+[A-Za-z_0-9]+\.(?:h|cpp|cmake|md))\b)");
    size_t files = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), file); it != std::sregex_iterator(); ++it) {
        const std::string path = (*it)[1].str();
        EXPECT_TRUE(fs::exists(kRoot / path)) << path;
        ++files;
    }
    EXPECT_GT(files, 0u);
    // Names in backticks that read as code: a type or a function (CamelCase, or Module_function).
    const std::regex code("`([A-Z][A-Za-z0-9]*[a-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)?)`");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    EXPECT_GT(names.size(), 10u);
    for (const std::string &name : names) {
        EXPECT_TRUE(declares("class " + name) || declares("struct " + name) || declares("enum " + name) ||
                    sources().find(" " + name + "(") != std::string::npos)
            << name;
    }
}

}  // namespace
