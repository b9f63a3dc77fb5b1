// How torvane-cli shows the progress of a transfer on standard error. On a terminal: one line that redraws
// itself in place (a bar, the percentage, the progress text, the bytes done and the rate), at most 20 times
// a second, ended with a line end when the command is done. Anywhere else (a pipe, a file, CI): the
// progress texts as lines, at most one per whole percent of a run. Or nothing at all (--no-progress).
// Safe to call from several threads; the tick arguments are Progress_tickCount() values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

enum CliProgressStyle : int {
    CLI_PROGRESS_NONE = 0,   // nothing is shown
    CLI_PROGRESS_LIVE = 1,   // one line redrawn in place (a terminal)
    CLI_PROGRESS_LINES = 2,  // texts as lines, one per whole percent
};

// Shortest time between two redraws of the live line: 20 redraws a second.
inline constexpr uint32_t kCliProgressRedrawMs = 50;

struct CliProgress {
    CliProgressStyle style = CLI_PROGRESS_NONE;
    FILE *out = nullptr;  // not owned
    int columns = 80;     // width of the terminal; the live line keeps one column free
    std::mutex lock;
    // The state last reported.
    std::string text;        // UTF-8
    uint32_t value = 0;      // hundredths of a percent, 0..10000
    uint64_t done = 0;       // bytes done in this run
    uint64_t total = 0;      // bytes of this run; 0 = not known
    uint32_t elapsedMs = 0;  // time since the run began
    bool shown = false;      // the state last reported is on screen
    bool live = false;       // a live line is on screen and not yet ended
    bool drawnOnce = false;  // lastDrawTick is valid
    uint32_t lastDrawTick = 0;
    int printedPercent = -1;  // lines: the whole percent last printed in this run
    std::string printedText;  // lines: the text last printed
};

// The style for standard error: NONE when disabled, LIVE when fd is a terminal, LINES otherwise.
CliProgressStyle CliProgress_styleFor(bool disabled, int fd);

// The width of the terminal on fd, or 80 when it cannot be told.
int CliProgress_columns(int fd);

// Sets the style, the stream the progress goes to and the terminal width; forgets any earlier state.
void CliProgress_init(CliProgress *progress, CliProgressStyle style, FILE *out, int columns);

// A new run begins: its bytes and time start from zero and every whole percent may be printed again.
void CliProgress_begin(CliProgress *progress);

// Progress of the run: text (UTF-8), value 0..10000, bytes done of total (0: not known), the time since
// the run began and the tick now. LIVE redraws when at least kCliProgressRedrawMs passed since the last
// redraw; LINES prints text when the whole percent differs from the one last printed in this run and the
// text differs from the line last printed.
void CliProgress_report(CliProgress *progress, const std::string &text, uint32_t value, uint64_t done, uint64_t total,
                        uint32_t elapsedMs, uint32_t nowTick);

// A text that stands on its own (a step of the job, a failure of the device): LINES prints it at once;
// LIVE shows it as the line's text on the next redraw, with the bar as it stands.
void CliProgress_message(CliProgress *progress, const std::string &text, uint32_t nowTick);

// Before another line is printed to the same terminal: the live line is cleared (the next report draws it
// again). Nothing happens for the other styles.
void CliProgress_suspend(CliProgress *progress);

// The command is done with its progress: LIVE draws the last state and ends the line; the state is kept
// for nothing more.
void CliProgress_end(CliProgress *progress);

// The live line for columns terminal columns: "[bar] pct% text  done / total  rate/s", the text shortened
// (cut at a character, "…" appended) so that the line takes at most columns - 1 cells; bytes and rate are
// left out when total is 0, the rate also when no time has passed.
std::string CliProgress_line(int columns, const std::string &text, uint32_t value, uint64_t done, uint64_t total,
                             uint32_t elapsedMs);

// A byte count for people: "512 B", "12.5 KiB", "3.4 MiB", "1.2 GiB".
std::string CliProgress_bytes(uint64_t bytes);
