// The command line's progress display: the live line's layout and width, its redraw limit, the time left, the
// lines it prints where standard error is not a terminal and the events of --json. Ticks are given by the test.
#include "tools/cli/CliProgress.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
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

TEST(CliProgressLine, LaysOutBarPercentStepBytesRateAndTimeLeft) {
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
        {"all parts", 120, "write gps data", 4567, 1536 * 1024, 3 * 1024 * 1024, 2000,
         "[#########...........]  45% write gps data  1.5 MiB / 3.0 MiB  768.0 KiB/s  0:02 left"},
        {"no time yet: no rate, no time left", 80, "load", 0, 0, 4096, 0,
         "[....................]   0% load  0 B / 4.0 KiB"},
        {"too early for the time left", 80, "write voice data", 5000, 512, 1024, 1999,
         "[##########..........]  50% write voice data  512 B / 1.0 KiB  256 B/s"},
        {"unknown total: bar and text only", 80, "updating", 10000, 0, 0, 0, "[####################] 100% updating"},
        {"value past the end is the end", 80, "x", 12000, 0, 0, 0, "[####################] 100% x"},
        {"the rate goes first", 79, "write gps data", 4567, 1536 * 1024, 3 * 1024 * 1024, 2000,
         "[#########...........]  45% write gps data  1.5 MiB / 3.0 MiB  0:02 left"},
        {"then the bytes", 61, "write radar mute data", 4567, 1536 * 1024, 3 * 1024 * 1024, 2000,
         "[#########...........]  45% write radar mute data  0:02 left"},
        {"then the time left", 50, "write radar mute data", 4567, 1536 * 1024, 3 * 1024 * 1024, 2000,
         "[#########...........]  45% write radar mute data"},
        {"narrow: text cut", 41, "write voice data Updated 12.00%", 1200, 1, 2, 5,
         "[##..................]  12% write voice…"},
        {"Chinese text cut between characters", 34, "读取失败读取失败", 0, 0, 0, 0,
         "[....................]   0% 读取…"},
        {"no room for the text", 20, "text", 5000, 0, 0, 0, "[##########........"},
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
    const std::string text = "写入 gps data 写入 gps data";
    for (int columns = 1; columns <= 160; ++columns) {
        const std::string line = CliProgress_line(columns, text, 9999, 5u << 20, 6u << 20, 1234);
        EXPECT_LE(cells(line), std::max(columns - 1, 0)) << columns;
    }
}

// The time left is the rest at the average rate so far, rounded up, and only once a run has taken long enough to
// tell; past an hour it shows the hours.
TEST(CliProgressLeft, EstimatesFromTheAverageRateOnceItCanTell) {
    struct Case {
        uint64_t done;
        uint64_t total;
        uint32_t elapsedMs;
        int64_t seconds;
        const char *text;
    };
    const Case cases[] = {
        {0, 100, 60000, -1, nullptr},                        // nothing done: no rate yet
        {50, 0, 60000, -1, nullptr},                         // no total
        {50, 100, kCliProgressEstimateMs - 1, -1, nullptr},  // the first moments say little
        {50, 100, kCliProgressEstimateMs, 2, "0:02 left"},
        {1, 3, 2000, 4, "0:04 left"},
        {3, 1000, 2000, 665, "11:05 left"},  // 664.67 s, rounded up
        {1, 7200, 2000, 14398, "3:59:58 left"},
        {100, 100, 5000, 0, "0:00 left"},
        {150, 100, 5000, 0, "0:00 left"},                        // a total passed counts as done
        {1, UINT64_MAX, UINT32_MAX, 1000000000000000, nullptr},  // bounded, never overflowing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total) + " in " + std::to_string(c.elapsedMs));
        EXPECT_EQ(CliProgress_secondsLeft(c.done, c.total, c.elapsedMs), c.seconds);
        if (c.text != nullptr) {
            EXPECT_EQ(CliProgress_leftText(c.seconds), c.text);
        }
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

// A fixed time of day for the lines: 1970-01-02 10:17:36 UTC.
time_t fixedClock(time_t *) {
    return 123456;
}

// Without a terminal: one timestamped line per step at once, and a progress line only when five seconds passed
// since the last line, not one per percent; nothing at all for --no-progress.
TEST(CliProgressLines, OneLinePerStepAndAProgressLineEveryFewSeconds) {
    setenv("TZ", "UTC", 1);
    tzset();
    Captured out;
    CliProgress progress;
    CliProgress_init(&progress, CLI_PROGRESS_LINES, out.file(), 80);
    progress.wallClock = &fixedClock;
    CliProgress_message(&progress, "write voice data", 1000);
    CliProgress_begin(&progress);
    // Every hundredth of a percent at one report a millisecond: 10 s of reports.
    for (uint32_t value = 0; value <= 10000; ++value) {
        CliProgress_report(&progress, "write voice data", value, value, 10000, value, 1000 + value);
    }
    CliProgress_message(&progress, "write gps data", 11001);
    CliProgress_report(&progress, "write gps data", 100, 1, 100, 1, 11002);
    CliProgress_end(&progress);
    EXPECT_EQ(out.text(),
              "10:17:36 write voice data\n"
              "10:17:36  50% write voice data  4.9 KiB / 9.8 KiB  1000 B/s  0:05 left\n"
              "10:17:36 100% write voice data  9.8 KiB / 9.8 KiB  1000 B/s  0:00 left\n"
              "10:17:36 write gps data\n");

    Captured quiet;
    CliProgress none;
    CliProgress_init(&none, CLI_PROGRESS_NONE, quiet.file(), 80);
    CliProgress_report(&none, "x", 100, 0, 0, 0, 0);
    CliProgress_message(&none, "y", 0);
    CliProgress_end(&none);
    EXPECT_EQ(quiet.text(), "");
}

// --json: every line is one JSON object with the schema and its event; a step at once, the first progress of a run
// at once and then at most one every 250 ms; texts that are not UTF-8 never make a line invalid.
TEST(CliProgressJson, EventsAreJsonLinesAtMostFourProgressEventsASecond) {
    Captured out;
    CliProgress progress;
    CliProgress_init(&progress, CLI_PROGRESS_JSON, out.file(), 80);
    progress.unit = "/dev/hidraw3";
    CliProgress_message(&progress, "write gps data", 0);
    CliProgress_begin(&progress);
    for (uint32_t tick = 0; tick <= 1000; tick += 10) {
        CliProgress_report(&progress, "write gps data", tick * 10, tick, 1000, tick, tick);
    }
    CliProgress_message(&progress, "bad \xff byte", 1001);
    CliProgress_event(&progress, {{"event", "outcome"}, {"succeeded", true}});
    std::vector<nlohmann::ordered_json> events;
    std::istringstream lines(out.text());
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::ordered_json event = nlohmann::ordered_json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        EXPECT_EQ(event["schema"], 1) << line;
        EXPECT_EQ(event["unit"], "/dev/hidraw3") << line;
        events.push_back(event);
    }
    std::vector<std::string> names;
    std::vector<uint32_t> ticks;
    for (const nlohmann::ordered_json &event : events) {
        names.push_back(event["event"]);
        if (event["event"] == "progress") {
            ticks.push_back(event["elapsedMs"]);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"step", "progress", "progress", "progress", "progress", "progress",
                                               "step", "outcome"}));
    EXPECT_EQ(ticks, (std::vector<uint32_t>{0, 250, 500, 750, 1000}));
    EXPECT_EQ(events[5]["percent"], 100.0);
    EXPECT_EQ(events[5]["bytesDone"], 1000);
    EXPECT_EQ(events[5]["secondsLeft"], 0);
    EXPECT_TRUE(events[1]["secondsLeft"].is_null()) << "no estimate at the start";
    EXPECT_EQ(events[6]["step"], "bad \xef\xbf\xbd byte");
}

TEST(CliProgressStyle, FollowsTheOptionAndTheTerminal) {
    FILE *file = tmpfile();
    EXPECT_EQ(CliProgress_styleFor(false, fileno(file)), CLI_PROGRESS_LINES);
    EXPECT_EQ(CliProgress_styleFor(true, fileno(file)), CLI_PROGRESS_NONE);
    EXPECT_EQ(CliProgress_styleFor(true, fileno(file), true), CLI_PROGRESS_JSON);
    EXPECT_EQ(CliProgress_columns(fileno(file)), 80) << "not a terminal: the usual width";
    fclose(file);
}

}  // namespace
