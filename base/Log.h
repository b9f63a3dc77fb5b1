// Logging: every module hands its records to one sink; the preset sink prints them to standard output.
#pragma once

#include <cstdint>

// Level indexes as the sink receives them; every record of the tool is written at LOG_LEVEL_INFO.
enum LogLevel : int32_t {
    LOG_LEVEL_NONE = 0,
    LOG_LEVEL_VERBOSE = 1,
    LOG_LEVEL_DEBUG = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_WARN = 4,
    LOG_LEVEL_ERROR = 5,
    LOG_LEVEL_CRITICAL = 6,
};

// Receives one record: user value, source file name (path already reduced), line, function name,
// a reserved argument (always 0), level index and the message without its line end.
using LogSink = void (*)(uint32_t userValue, const char *fileName, int32_t line, const char *function,
                         uint32_t reserved, int32_t level, const char *message);

// One entry of the level filter; module key 0 applies to all modules.
struct LogFilter {
    uint32_t moduleKey;
    int32_t minimumLevel;
    LogFilter *next;
};

// Writes one record at level INFO: formats the message (cut at 4095 characters), removes one line end
// ("\n", then a "\r" before it), reduces the source path to the text after its last backslash and calls
// the sink. Does nothing when no sink is set or the first module-0 filter entry asks for more than INFO.
// Safe to call from any thread, also while another thread changes the sink or the filters; keeps no
// state between calls. A sink may log again, but must not change the sink or the filters.
void Log_print(const char *sourcePath, int32_t line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// The preset sink: prints "[%8s][%5d][%20s][%s]: %s\n" (file, line, function, level name, text) to stdout.
void Log_consoleSink(uint32_t userValue, const char *fileName, int32_t line, const char *function, uint32_t reserved,
                     int32_t level, const char *message);

// Replaces the sink and its user value; a null sink drops every record before it is formatted. Safe
// from any thread: returns once no record is being handed to the old sink.
void Log_setSink(LogSink sink, uint32_t userValue);

// Sets the head of the filter list (the caller owns the entries and must not change them while they are
// set); null empties the list. Safe from any thread: returns once no record reads the old list, so the
// old entries may then be freed.
void Log_setFilters(LogFilter *head);

// Releases what the logger holds; the sink setting does not change.
void Log_shutdown();

// Name printed for a level index ("" for 0 and for indexes outside 0..6).
const char *Log_levelName(int32_t level);
