// The command line's progress display: the live line's layout and width, its redraw limit, and the
// lines it prints where standard error is not a terminal. Ticks are given by the test.
#include "tools/cli/CliProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Terminal cells of a line the display drew: two for the Chinese characters, one for the rest.
int cells(const std::string &line) {
    int count = 0;
    for (size_t at = 0; at < line.size();) {
        const unsigned char lead = static_cast<unsigned char>(line[at]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // "…" (E2 80 A6) is narrow; the CJK block starts at E2 BA 80 and the texts here use E4..E9.
        count += (lead >= 0xE4 && lead <= 0xE9) || lead == 0xEF ? 2 : 1;
        at += length;
    }
    return count;
}

// Collects what the display writes to its stream.
class Captured {
public:
    Captured() : file_(tmpfile()) {}
    ~Captured() { fclose(file_); }
    FILE *file() { return file_; }
    std::string text() {
        fflush(file_);
        std::string out;
        rewind(file_);
        for (int c = fgetc(file_); c != EOF; c = fgetc(file_)) {
            out += char(c);
        }
        return out;
    }

private:
    FILE *file_;
};

size_t countOf(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(CliProgressLine, LaysOutBarPercentTextBytesAndRate) {
    struct Case {
        const char *label;
        int columns;
        const char *text;
        uint32_t value;
        uint64_t done;
        uint64_t total;
        uint32_t elapsedMs;
        const char *expected;
    };
    const Case cases[] = {
        {"all parts", 120, "write gps data Updated 45.67%   Time 2 Second", 4567, 1536 * 1024, 3 * 1024 * 1024, 2000,
         "[#########...........]  45% write gps data Updated 45.67%   Time 2 Second  1.5 MiB / 3.0 MiB  768.0 KiB/s"},
        {"no time yet: no rate", 80, "load", 0, 0, 4096, 0, "[....................]   0% load  0 B / 4.0 KiB"},
        {"unknown total: bar and text only", 80, "updating", 10000, 0, 0, 0, "[####################] 100% updating"},
        {"value past the end is the end", 80, "x", 12000, 0, 0, 0, "[####################] 100% x"},
        {"narrow: figures dropped, text cut", 41, "write voice data Updated 12.00%", 1200, 1, 2, 5,
         "[##..................]  12% write voice…"},
        {"Chinese text cut between characters", 34, "读取失败读取失败", 0, 0, 0, 0,
         "[....................]   0% 读取…"},
        {"no room for the text", 20, "text", 5000, 0, 0, 0, "[##########........"},
        {"figures that would leave the text no cell are dropped", 61, "write gps data Updated 45.67%   Time 2 Second",
         4567, 1536 * 1024, 3 * 1024 * 1024, 2000, "[#########...........]  45% write gps data Updated 45.67%  …"},
        {"one cell more keeps the figures", 62, "write gps data Updated 45.67%   Time 2 Second", 4567, 1536 * 1024,
         3 * 1024 * 1024, 2000, "[#########...........]  45% …  1.5 MiB / 3.0 MiB  768.0 KiB/s"},
        {"four-byte characters cut between characters", 34,
         "\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80", 0, 0, 0, 0,
         "[....................]   0% \xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80\xF4\x80\x80\x80…"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string line = CliProgress_line(c.columns, c.text, c.value, c.done, c.total, c.elapsedMs);
        EXPECT_EQ(line, c.expected);
        EXPECT_LE(cells(line), c.columns - 1);
    }
}

// However narrow or wide the terminal, the line never wraps (a wrapped line cannot be redrawn in place).
TEST(CliProgressLine, NeverTakesTheLastColumn) {
    const std::string text = "写入 gps data Updated 99.99%   Time 3599 Second";
    for (int columns = 1; columns <= 160; ++columns) {
        const std::string line = CliProgress_line(columns, text, 9999, 5u << 20, 6u << 20, 1234);
        EXPECT_LE(cells(line), std::max(columns - 1, 0)) << columns;
    }
}

TEST(CliProgressBytes, PicksTheUnit) {
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536 * 1024, "1.5 MiB"}, {uint64_t(3) << 30, "3.0 GiB"}};
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(CliProgress_bytes(bytes), text);
    }
}

// A terminal gets at most one redraw per 50 ms; the end draws the state not yet shown and ends the line.
TEST(CliProgressLive, RedrawsAtMostTwentyTimesASecondAndEndsTheLine) {
    Captured out;
    CliProgress progress;
    CliProgress_init(&progress, CLI_PROGRESS_LIVE, out.file(), 80);
    CliProgress_begin(&progress);
    const std::vector<uint32_t> ticks = {1000, 1010, 1049, 1050, 1051, 1120, 1125};
    for (size_t i = 0; i < ticks.size(); ++i) {
        CliProgress_report(&progress, "step " + std::to_string(i), uint32_t(i * 1000), i, 10, 0, ticks[i]);
    }
    // Drawn at 1000, 1050 (exactly the interval after the first) and 1120; the state of 1125 only at the end.
    EXPECT_EQ(countOf(out.text(), "\r"), 3u);
    for (const char *drawn : {"step 0", "step 3", "step 5"}) {
        EXPECT_NE(out.text().find(drawn), std::string::npos) << drawn;
    }
    for (const char *skipped : {"step 1", "step 2", "step 4", "step 6"}) {
        EXPECT_EQ(out.text().find(skipped), std::string::npos) << skipped;
    }
    CliProgress_end(&progress);
    const std::string text = out.text();
    EXPECT_EQ(countOf(text, "\r"), 4u);
    EXPECT_NE(text.find("step 6"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(countOf(text, "\n"), 1u) << "one line, redrawn in place";
    EXPECT_EQ(countOf(text, "\x1b[K"), 4u) << "each redraw erases what an older, longer line left";
}

// The end of a run whose last state is on screen only ends the line: nothing is drawn twice.
TEST(CliProgressLive, EndDrawsNothingAlreadyShown) {
    Captured out;
    CliProgress progress;
    CliProgress_init(&progress, CLI_PROGRESS_LIVE, out.file(), 80);
    CliProgress_report(&progress, "writing", 5000, 5, 10, 100, 0);
    CliProgress_end(&progress);
    const std::string text = out.text();
    EXPECT_EQ(countOf(text, "\r"), 1u) << text;
    EXPECT_EQ(countOf(text, "writing"), 1u) << text;
    EXPECT_EQ(text.back(), '\n');
}

// A log record echoed on the terminal clears the line first; the end draws the line again below it.
TEST(CliProgressLive, SuspendClearsTheLineForAnotherLine) {
    Captured out;
    CliProgress progress;
    CliProgress_init(&progress, CLI_PROGRESS_LIVE, out.file(), 80);
    CliProgress_report(&progress, "writing", 5000, 5, 10, 100, 0);
    CliProgress_suspend(&progress);
    fputs("record\n", out.file());
    CliProgress_end(&progress);
    const std::string text = out.text();
    const size_t record = text.find("record\n");
    ASSERT_NE(record, std::string::npos);
    EXPECT_EQ(text.substr(record - 4, 4), "\r\x1b[K");
    EXPECT_NE(text.find("writing", record), std::string::npos) << "the line is drawn again after the record";
    EXPECT_EQ(text.back(), '\n');
}

// Without a terminal: at most one line per whole percent of a run, the same text never twice in a row,
// messages always; nothing at all for --no-progress.
TEST(CliProgressLines, OneLinePerWholePercent) {
    Captured out;
    CliProgress progress;
    CliProgress_init(&progress, CLI_PROGRESS_LINES, out.file(), 80);
    CliProgress_begin(&progress);
    for (uint32_t value : {0u, 50u, 99u, 100u, 150u, 10000u}) {
        CliProgress_report(&progress, "a" + std::to_string(value), value, 0, 0, 0, 0);
    }
    CliProgress_message(&progress, "read fail", 0);
    CliProgress_begin(&progress);
    CliProgress_report(&progress, "b0", 0, 0, 0, 0, 0);
    // The same step text over an extraction is printed once.
    for (uint32_t value : {100u, 200u, 300u}) {
        CliProgress_report(&progress, "Decompressing", value, 0, 0, 0, 0);
    }
    CliProgress_end(&progress);
    EXPECT_EQ(out.text(), "a0\na100\na10000\nread fail\nb0\nDecompressing\n");

    Captured quiet;
    CliProgress none;
    CliProgress_init(&none, CLI_PROGRESS_NONE, quiet.file(), 80);
    CliProgress_report(&none, "x", 100, 0, 0, 0, 0);
    CliProgress_message(&none, "y", 0);
    CliProgress_end(&none);
    EXPECT_EQ(quiet.text(), "");
}

TEST(CliProgressStyle, FollowsTheOptionAndTheTerminal) {
    FILE *file = tmpfile();
    EXPECT_EQ(CliProgress_styleFor(false, fileno(file)), CLI_PROGRESS_LINES);
    EXPECT_EQ(CliProgress_styleFor(true, fileno(file)), CLI_PROGRESS_NONE);
    EXPECT_EQ(CliProgress_columns(fileno(file)), 80) << "not a terminal: the usual width";
    fclose(file);
}

}  // namespace
