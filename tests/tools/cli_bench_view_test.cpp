// What update --all shows in a narrow terminal: each unit's live line keeps its bar and percentage whatever the
// unit is called, and the result table breaks a result onto lines of its own rather than letting the terminal cut it.
#include "tools/cli/CliUpdateAll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Terminal cells of a line: its UTF-8 characters, less the "\r" and erase it starts with ("…" is one cell).
size_t cellsOf(const std::string &line) {
    const std::string erase = "\r\x1b[K";
    const std::string text = line.rfind(erase, 0) == 0 ? line.substr(erase.size()) : line;
    size_t cells = 0;
    for (const unsigned char byte : text) {
        cells += (byte & 0xC0) != 0x80 ? 1 : 0;
    }
    return cells;
}

TEST(CliBenchViewTest, LiveLineKeepsThePercentageInANarrowTerminal) {
    const std::string longImage = "/home/shop/benches/monday/units-of-customer-4711/unit-0042.img";
    const struct {
        int columns;
        std::string name;
        std::string tail;  // the end of the name that stays
    } cases[] = {
        {60, "/dev/hidraw3", "/dev/hidraw3"}, {60, longImage, "unit-0042.img"}, {48, longImage, "…042.img"},
        {80, longImage, "unit-0042.img"},     {200, longImage, longImage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, " + c.name);
        const std::string line = CliUpdateAll_liveLine(c.columns, c.name, "write gps data", 4200, 3 << 20, 8 << 20,
                                                       2000);
        EXPECT_LT(cellsOf(line), size_t(c.columns)) << line;
        EXPECT_NE(line.find(" 42% "), std::string::npos) << line;
        EXPECT_NE(line.find(c.tail + "  ["), std::string::npos) << line;
    }
}

TEST(CliBenchViewTest, ResultRowsFitTheTerminalWithoutLosingTheResult) {
    const std::string unit = "/dev/hidraw12  port 1-2.3.4  serial K27-000417";
    const std::string refused = "refused: the unit belongs to another client brand";
    const std::string verified = "Update Successfully!, verify: 3 areas not the same";
    const struct {
        int columns;
        std::string result;
        std::vector<std::string> rows;
    } cases[] = {
        // No terminal, or a wide one: one row as ever.
        {0, refused, {unit + "    12.5 s  " + refused}},
        {120, refused, {unit + "    12.5 s  " + refused}},
        // 60 columns: the unit on its line, the time and result below, a long result broken at a space.
        {60, "Update Successfully!", {unit, "    12.5 s  Update Successfully!"}},
        {60, refused, {unit, "    12.5 s  refused: the unit belongs to another client", "            brand"}},
        {60, verified, {unit, "    12.5 s  Update Successfully!, verify: 3 areas not the", "            same"}},
        // Double spaces in a job's text stay where no line is broken.
        {60, "Update Failed!  -4", {unit, "    12.5 s  Update Failed!  -4"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns: " + c.result);
        const std::vector<std::string> rows = CliUpdateAll_resultRow(unit, unit.size(), 12.5, c.result, c.columns);
        EXPECT_EQ(rows, c.rows);
        for (const std::string &row : rows) {
            EXPECT_TRUE(c.columns == 0 || cellsOf(row) < size_t(c.columns)) << row;
        }
    }
    EXPECT_EQ(CliUpdateAll_tableHead(unit.size(), 60), "Unit\n      Time  Result");
    EXPECT_EQ(CliUpdateAll_tableHead(8, 60), "Unit          Time  Result");
}

}  // namespace
