// How torvane-cli shows the progress of a job on standard error. On a terminal: one line that redraws itself
// in place (a bar, the percentage, the step, the bytes done, the rate and the time left), at most 20 times a
// second, ended with a line end when the command is done. Anywhere else (a pipe, a file, CI): one timestamped
// line per step and at most one timestamped progress line every few seconds. With --json: the steps and the
// progress as JSON Lines events (at most a few a second) on standard output, beside the command's own started
// and outcome events. Or nothing at all (--no-progress). Safe to call from several threads; the tick arguments
// are Progress_tickCount() values.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

enum CliProgressStyle : int {
    CLI_PROGRESS_NONE = 0,   // nothing is shown
    CLI_PROGRESS_LIVE = 1,   // one line redrawn in place (a terminal)
    CLI_PROGRESS_LINES = 2,  // timestamped lines: one per step, a progress line every few seconds
    CLI_PROGRESS_JSON = 3,   // JSON Lines events on standard output
};

// Shortest time between two redraws of the live line: 20 redraws a second.
inline constexpr uint32_t kCliProgressRedrawMs = 50;
// Shortest time between two progress lines (or a step line and a progress line) without a terminal.
inline constexpr uint32_t kCliProgressLineMs = 5000;
// Shortest time between two progress events of --json: four a second.
inline constexpr uint32_t kCliProgressEventMs = 250;
// The time left is estimated once a run has taken this long: the rate of its first moments says little.
inline constexpr uint32_t kCliProgressEstimateMs = 2000;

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
    bool linedOnce = false;                 // lines and JSON: lastLineTick is valid in this run
    uint32_t lastLineTick = 0;              // lines: when the last line was printed; JSON: the last progress event
    std::string unit;                       // JSON: the unit every event names (update --all); "" names none
    time_t (*wallClock)(time_t *) = &time;  // lines: the time of day of each line (tests give their own)
};

// The style: JSON with json, else NONE when disabled, LIVE when fd is a terminal, LINES otherwise.
CliProgressStyle CliProgress_styleFor(bool disabled, int fd, bool json = false);

// The width of the terminal on fd, or 80 when it cannot be told.
int CliProgress_columns(int fd);

// Sets the style, the stream the progress goes to and the terminal width; forgets any earlier state.
void CliProgress_init(CliProgress *progress, CliProgressStyle style, FILE *out, int columns);

// A new run begins: its bytes and time start from zero.
void CliProgress_begin(CliProgress *progress);

// Progress of the run: text (the step, UTF-8, shown escaped), value 0..10000, bytes done of total (0: not known),
// the time since the run began and the tick now. LIVE redraws when at least kCliProgressRedrawMs passed since
// the last redraw; LINES prints a timestamped progress line when kCliProgressLineMs passed since the last line
// (or, before any, since the first report of the run); JSON writes a "progress" event when it is the run's
// first or kCliProgressEventMs passed since the last one.
void CliProgress_report(CliProgress *progress, const std::string &text, uint32_t value, uint64_t done, uint64_t total,
                        uint32_t elapsedMs, uint32_t nowTick);

// A step begins, or a text stands on its own (a failure of the device): LINES prints it at once as a
// timestamped line; LIVE shows it as the line's text on the next redraw, with the bar as it stands; JSON writes
// a "step" event.
void CliProgress_message(CliProgress *progress, const std::string &text, uint32_t nowTick);

// The "progress" event of a state: step, percent (two decimals), bytesDone, bytesTotal (null: not known),
// elapsedMs and secondsLeft (null while not known, CliProgress_secondsLeft).
nlohmann::ordered_json CliProgress_progressEvent(const std::string &text, uint32_t value, uint64_t done, uint64_t total,
                                                 uint32_t elapsedMs);

// JSON: writes event as one line, with the "schema" and (when set) the "unit" fields in front; nothing for the
// other styles. The texts in event must be shown texts already.
void CliProgress_event(CliProgress *progress, const nlohmann::ordered_json &event);

// Before another line is printed to the same terminal: the live line is cleared (the next report draws it
// again). Nothing happens for the other styles.
void CliProgress_suspend(CliProgress *progress);

// The command is done with its progress: LIVE draws the last state and ends the line; the state is kept
// for nothing more.
void CliProgress_end(CliProgress *progress);

// The live line for columns terminal columns: "[bar] pct% text  done / total  rate/s  m:ss left", the text
// shortened (cut at a character, "…" appended) so that the line takes at most columns - 1 cells; bytes, rate and
// time left are left out when total is 0, the rate also when no time has passed, the time left while it is
// not known (CliProgress_secondsLeft). Where the figures would leave the text fewer than 22 cells (or fewer than
// it has), the rate goes first, then the bytes, then the time left.
std::string CliProgress_line(int columns, const std::string &text, uint32_t value, uint64_t done, uint64_t total,
                             uint32_t elapsedMs);

// Seconds left of a run at its average rate so far, rounded up (0 once done reaches total); -1 while that is
// not known (no total, nothing done yet, or less than kCliProgressEstimateMs taken).
int64_t CliProgress_secondsLeft(uint64_t done, uint64_t total, uint32_t elapsedMs);

// A time left as "m:ss left", or "h:mm:ss left" from an hour on.
std::string CliProgress_leftText(int64_t seconds);

// A byte count for people: "512 B", "12.5 KiB", "3.4 MiB", "1.2 GiB".
std::string CliProgress_bytes(uint64_t bytes);
