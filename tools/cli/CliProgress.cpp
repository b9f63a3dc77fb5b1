#include "tools/cli/CliProgress.h"

#include "tools/cli/CliFacts.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kBarCells = 20;
// Cells the live line keeps for the step's name before it shows all its figures.
constexpr int kStepCells = 22;
constexpr char kEllipsis[] = "…";

// Length of the UTF-8 sequence that starts with byte lead (1 for a stray byte).
size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    return lead >= 0xC0 ? 2 : 1;
}

// Code point of the sequence at text[at] of length bytes (a broken sequence counts as one narrow cell).
uint32_t codePoint(const std::string &text, size_t at, size_t length) {
    const auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(text[at + i])); };
    switch (length) {
    case 2:
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    case 4:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    default:
        return byte(0);
    }
}

// Terminal cells of a code point: the Chinese texts and full-width forms take two.
int cellsOf(uint32_t point) {
    const bool wide = (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF) ||
                      (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
                      (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
                      (point >= 0xFFE0 && point <= 0xFFE6) || (point >= 0x20000 && point <= 0x3FFFD);
    return wide ? 2 : 1;
}

int cellsOf(const std::string &text) {
    int cells = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
        cells += cellsOf(codePoint(text, at, length));
        at += length;
    }
    return cells;
}

// The longest start of text that takes at most cells cells, cut between characters.
std::string fitCells(const std::string &text, int cells) {
    int used = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
        const int width = cellsOf(codePoint(text, at, length));
        if (used + width > cells) {
            break;
        }
        used += width;
        at += length;
    }
    return text.substr(0, at);
}

// text shortened to cells cells, with "…" in place of what was cut.
std::string shorten(const std::string &text, int cells) {
    if (cellsOf(text) <= cells) {
        return text;
    }
    return cells < 1 ? std::string() : fitCells(text, cells - 1) + kEllipsis;
}

// Draws the state as the live line; the caller holds the lock.
void drawLive(CliProgress *progress, uint32_t nowTick) {
    const std::string line = CliProgress_line(progress->columns, progress->text, progress->value, progress->done,
                                              progress->total, progress->elapsedMs);
    // Back to the line's start, the line, and the rest of an older, longer line erased.
    fprintf(progress->out, "\r%s\x1b[K", line.c_str());
    fflush(progress->out);
    progress->live = true;
    progress->shown = true;
    progress->drawnOnce = true;
    progress->lastDrawTick = nowTick;
}

// The time of day in front of a line without a terminal: "hh:mm:ss " (local time).
std::string timeOfDay(const CliProgress *progress) {
    const time_t now = progress->wallClock(nullptr);
    struct tm local {};
    char text[16] = "";
    if (localtime_r(&now, &local) != nullptr) {
        strftime(text, sizeof text, "%H:%M:%S ", &local);
    }
    return text;
}

// A line without a terminal, timestamped; the caller holds the lock.
void printLine(CliProgress *progress, const std::string &text, uint32_t nowTick) {
    fprintf(progress->out, "%s%s\n", timeOfDay(progress).c_str(), text.c_str());
    fflush(progress->out);
    progress->linedOnce = true;
    progress->lastLineTick = nowTick;
}

// One JSON Lines event; the caller holds the lock.
void printEvent(CliProgress *progress, const nlohmann::ordered_json &event) {
    nlohmann::ordered_json line{{"schema", kCliJsonSchema}};
    const auto named = event.find("event");
    if (named != event.end()) {
        line["event"] = *named;
    }
    if (!progress->unit.empty()) {
        line["unit"] = progress->unit;
    }
    for (const auto &[key, value] : event.items()) {
        line[key] = value;
    }
    fputs(CliFacts_jsonLine(line).c_str(), progress->out);
    fflush(progress->out);
}

// The state as a "progress" event; the caller holds the lock.
void printProgressEvent(CliProgress *progress) {
    printEvent(progress, CliProgress_progressEvent(progress->text, progress->value, progress->done, progress->total,
                                                   progress->elapsedMs));
}

// Parts of the figures of a progress line.
enum Figures : unsigned {
    FIGURES_BYTES = 1,  // "  done / total"
    FIGURES_RATE = 2,   // "  rate/s"
    FIGURES_LEFT = 4,   // "  m:ss left"
    FIGURES_ALL = 7,
};

// The figures of a progress line with the parts asked for, each when it is known.
std::string figuresOf(uint64_t done, uint64_t total, uint32_t elapsedMs, unsigned parts = FIGURES_ALL) {
    if (total == 0) {
        return "";
    }
    std::string figures;
    if ((parts & FIGURES_BYTES) != 0) {
        figures += "  " + CliProgress_bytes(done) + " / " + CliProgress_bytes(total);
    }
    if ((parts & FIGURES_RATE) != 0 && elapsedMs != 0) {
        figures += "  " + CliProgress_bytes(done * 1000 / elapsedMs) + "/s";
    }
    const int64_t left = CliProgress_secondsLeft(done, total, elapsedMs);
    if ((parts & FIGURES_LEFT) != 0 && left >= 0) {
        figures += "  " + CliProgress_leftText(left);
    }
    return figures;
}

// LIVE: redraws when the last redraw is at least the redraw interval ago.
void redrawWhenDue(CliProgress *progress, uint32_t nowTick) {
    progress->shown = false;
    if (!progress->drawnOnce || nowTick - progress->lastDrawTick >= kCliProgressRedrawMs) {
        drawLive(progress, nowTick);
    }
}

}  // namespace

CliProgressStyle CliProgress_styleFor(bool disabled, int fd, bool json) {
    if (json) {
        return CLI_PROGRESS_JSON;
    }
    if (disabled) {
        return CLI_PROGRESS_NONE;
    }
    return isatty(fd) ? CLI_PROGRESS_LIVE : CLI_PROGRESS_LINES;
}

int CliProgress_columns(int fd) {
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void CliProgress_init(CliProgress *progress, CliProgressStyle style, FILE *out, int columns) {
    std::lock_guard<std::mutex> guard(progress->lock);
    progress->style = style;
    progress->out = out;
    progress->columns = columns;
    progress->text.clear();
    progress->value = 0;
    progress->done = 0;
    progress->total = 0;
    progress->elapsedMs = 0;
    progress->shown = false;
    progress->live = false;
    progress->drawnOnce = false;
    progress->linedOnce = false;
    progress->unit.clear();
}

void CliProgress_begin(CliProgress *progress) {
    std::lock_guard<std::mutex> guard(progress->lock);
    progress->value = 0;
    progress->done = 0;
    progress->total = 0;
    progress->elapsedMs = 0;
    // A run's first progress event is written at once; without a terminal the first progress line still waits
    // a few seconds after the last line.
    if (progress->style == CLI_PROGRESS_JSON) {
        progress->linedOnce = false;
    }
}

void CliProgress_report(CliProgress *progress, const std::string &text, uint32_t value, uint64_t done, uint64_t total,
                        uint32_t elapsedMs, uint32_t nowTick) {
    std::lock_guard<std::mutex> guard(progress->lock);
    progress->text = text;
    progress->value = std::min<uint32_t>(value, 10000);
    progress->done = done;
    progress->total = total;
    progress->elapsedMs = elapsedMs;
    if (progress->style == CLI_PROGRESS_LIVE) {
        redrawWhenDue(progress, nowTick);
    } else if (progress->style == CLI_PROGRESS_LINES) {
        if (!progress->linedOnce) {
            progress->linedOnce = true;
            progress->lastLineTick = nowTick;
        } else if (nowTick - progress->lastLineTick >= kCliProgressLineMs) {
            char percent[16];
            snprintf(percent, sizeof percent, "%3u%% ", unsigned(progress->value / 100));
            printLine(progress, percent + progress->text + figuresOf(done, total, elapsedMs), nowTick);
        }
    } else if (progress->style == CLI_PROGRESS_JSON) {
        if (!progress->linedOnce || nowTick - progress->lastLineTick >= kCliProgressEventMs) {
            progress->linedOnce = true;
            progress->lastLineTick = nowTick;
            printProgressEvent(progress);
        }
    }
}

void CliProgress_message(CliProgress *progress, const std::string &text, uint32_t nowTick) {
    std::lock_guard<std::mutex> guard(progress->lock);
    progress->text = text;
    if (progress->style == CLI_PROGRESS_LIVE) {
        redrawWhenDue(progress, nowTick);
    } else if (progress->style == CLI_PROGRESS_LINES) {
        printLine(progress, text, nowTick);
    } else if (progress->style == CLI_PROGRESS_JSON) {
        printEvent(progress, {{"event", "step"}, {"step", text}});
    }
}

void CliProgress_event(CliProgress *progress, const nlohmann::ordered_json &event) {
    std::lock_guard<std::mutex> guard(progress->lock);
    if (progress->style == CLI_PROGRESS_JSON) {
        printEvent(progress, event);
    }
}

void CliProgress_suspend(CliProgress *progress) {
    std::lock_guard<std::mutex> guard(progress->lock);
    if (progress->style == CLI_PROGRESS_LIVE && progress->live) {
        fputs("\r\x1b[K", progress->out);
        fflush(progress->out);
        progress->live = false;
        progress->shown = false;
    }
}

void CliProgress_end(CliProgress *progress) {
    std::lock_guard<std::mutex> guard(progress->lock);
    if (progress->style != CLI_PROGRESS_LIVE || !progress->drawnOnce) {
        return;
    }
    if (!progress->shown) {
        drawLive(progress, progress->lastDrawTick);
    }
    fputc('\n', progress->out);
    fflush(progress->out);
    progress->live = false;
    progress->drawnOnce = false;
    progress->shown = false;
}

std::string CliProgress_line(int columns, const std::string &text, uint32_t value, uint64_t done, uint64_t total,
                             uint32_t elapsedMs) {
    value = std::min<uint32_t>(value, 10000);
    const int filled = int(value * kBarCells / 10000);
    char head[64];
    snprintf(head, sizeof head, "[%s%s] %3u%% ", std::string(size_t(filled), '#').c_str(),
             std::string(size_t(kBarCells - filled), '.').c_str(), unsigned(value / 100));
    const int room = std::max(columns - 1, 0);
    const int headCells = cellsOf(head);
    // The step keeps room for its name: a narrower terminal drops the rate, then the bytes, then the time left.
    const int textWanted = std::min(cellsOf(text), kStepCells);
    std::string figures;
    for (const unsigned parts :
         {unsigned(FIGURES_ALL), unsigned(FIGURES_BYTES | FIGURES_LEFT), unsigned(FIGURES_LEFT)}) {
        figures = figuresOf(done, total, elapsedMs, parts);
        if (headCells + cellsOf(figures) + std::max(textWanted, 1) <= room) {
            break;
        }
        figures.clear();  // a narrow terminal keeps the bar and the text
    }
    const int textRoom = room - headCells - cellsOf(figures);
    if (textRoom < 1) {
        return fitCells(head, room);
    }
    return head + shorten(text, textRoom) + figures;
}

nlohmann::ordered_json CliProgress_progressEvent(const std::string &text, uint32_t value, uint64_t done, uint64_t total,
                                                 uint32_t elapsedMs) {
    const int64_t left = CliProgress_secondsLeft(done, total, elapsedMs);
    return {{"event", "progress"},
            {"step", text},
            {"percent", std::min<uint32_t>(value, 10000) / 100.0},
            {"bytesDone", done},
            {"bytesTotal", total != 0 ? nlohmann::ordered_json(total) : nlohmann::ordered_json(nullptr)},
            {"elapsedMs", elapsedMs},
            {"secondsLeft", left >= 0 ? nlohmann::ordered_json(left) : nlohmann::ordered_json(nullptr)}};
}

int64_t CliProgress_secondsLeft(uint64_t done, uint64_t total, uint32_t elapsedMs) {
    if (total != 0 && done >= total) {
        return 0;
    }
    if (total == 0 || done == 0 || elapsedMs < kCliProgressEstimateMs) {
        return -1;
    }
    // The rest at the average rate so far, in whole seconds rounded up (a run is never "0:00 left" early).
    const long double left = ((long double)(total - done) * elapsedMs / done + 999.0L) / 1000.0L;
    constexpr long double kLongest = 1e15L;  // far past any run, and well inside the range of the result
    return left >= kLongest ? int64_t(kLongest) : int64_t(left);
}

std::string CliProgress_leftText(int64_t seconds) {
    char text[48];
    if (seconds >= 3600) {
        snprintf(text, sizeof text, "%lld:%02lld:%02lld left", (long long)(seconds / 3600),
                 (long long)(seconds % 3600 / 60), (long long)(seconds % 60));
    } else {
        snprintf(text, sizeof text, "%lld:%02lld left", (long long)(seconds / 60), (long long)(seconds % 60));
    }
    return text;
}

std::string CliProgress_bytes(uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        snprintf(text, sizeof text, "%u B", unsigned(bytes));
    } else if (bytes < 1024 * 1024) {
        snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024.0);
    } else if (bytes < uint64_t(1024) * 1024 * 1024) {
        snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
    } else {
        snprintf(text, sizeof text, "%.1f GiB", double(bytes) / (1024.0 * 1024.0 * 1024.0));
    }
    return text;
}
