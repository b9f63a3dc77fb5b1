#include "base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// The sink, its user value and the filter list are read by every logging thread and replaced by the
// front end: records hold the lock shared while they read them and call the sink, a change holds it alone,
// so a change waits for the records in flight and none sees half of it.
std::shared_mutex g_stateLock;
LogSink g_sink = Log_consoleSink;
uint32_t g_sinkUserValue = 0;
LogFilter *g_filters = nullptr;

constexpr size_t kRecordBufferSize = 4096;

const char *const kLevelNames[] = {"", "VERBOSE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL"};

// The record carries only the file name: the text after the last backslash of the path.
const char *fileNameOf(const char *path) {
    if (path == nullptr) {
        return "";
    }
    const char *slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

}  // namespace

const char *Log_levelName(int32_t level) {
    if (level < 0 || level > LOG_LEVEL_CRITICAL) {
        return "";
    }
    return kLevelNames[level];
}

void Log_setSink(LogSink sink, uint32_t userValue) {
    std::unique_lock<std::shared_mutex> lock(g_stateLock);
    g_sink = sink;
    g_sinkUserValue = userValue;
}

void Log_setFilters(LogFilter *head) {
    std::unique_lock<std::shared_mutex> lock(g_stateLock);
    g_filters = head;
}

void Log_print(const char *sourcePath, int32_t line, const char *function, const char *format, ...) {
    std::shared_lock<std::shared_mutex> lock(g_stateLock);
    const LogSink sink = g_sink;
    if (sink == nullptr || format == nullptr) {
        return;
    }
    for (const LogFilter *entry = g_filters; entry != nullptr; entry = entry->next) {
        if (entry->moduleKey == 0) {
            if (entry->minimumLevel > LOG_LEVEL_INFO) {
                return;
            }
            break;
        }
    }

    char *text = static_cast<char *>(malloc(kRecordBufferSize));
    if (text == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    int written = vsnprintf(text, kRecordBufferSize, format, args);
    va_end(args);
    if (written < 0) {
        text[0] = '\0';
    }

    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        text[--length] = '\0';
    }
    if (length > 0 && text[length - 1] == '\r') {
        text[--length] = '\0';
    }

    sink(g_sinkUserValue, fileNameOf(sourcePath), line, function ? function : "", 0, LOG_LEVEL_INFO, text);
    free(text);
}

void Log_consoleSink(uint32_t, const char *fileName, int32_t line, const char *function, uint32_t, int32_t level,
                     const char *message) {
    // One printf per record: stdio's own lock keeps records of different threads apart.
    printf("[%8s][%5d][%20s][%s]: %s\n", fileName, line, function, Log_levelName(level), message);
}

void Log_shutdown() {
    fflush(stdout);
}
