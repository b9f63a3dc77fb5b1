// The tool's log file: the records of the logging module (what was read from the unit and written to it)
// appended to one file in the user's state folder, rotated by size. The window and torvane-cli write the
// same file; each record is one write of a whole line to a file opened for appending, and a rotation
// happens under an exclusive lock of the file, so several processes can share it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

inline constexpr char kLogFileName[] = "torvane.log";
// A file reaching this size is rotated before the next record.
inline constexpr uint64_t kLogFileRotateSize = 1024 * 1024;
// Rotated files kept beside the live one: torvane.log.1 (newest) .. torvane.log.3 (oldest).
inline constexpr int kLogFileKept = 3;

struct LogFile;

// The folder of the log: $XDG_STATE_HOME/torvane when XDG_STATE_HOME is an absolute path, otherwise
// $HOME/.local/state/torvane when HOME is an absolute path; "" when neither gives one.
std::string LogFile_folder();

// Creates the folders of path (absolute) that are missing, parents included, each with mode 0700. False with
// *error saying which could not be made.
bool LogFile_makeFolders(const std::string &path, std::string *error);

// Opens folder/torvane.log for appending. Missing folders on the way are created with mode 0700, the file
// with mode 0600. Refused: a folder or file that is a symbolic link, a file that is not a regular file, is
// not the user's own or has other names (hard links). rotateSize is the size at which the file is rotated
// (0 = never), kept the number of rotated files kept (0..9). Returns the open log (free with
// LogFile_close), or null with *error (may be null) saying why.
LogFile *LogFile_open(const std::string &folder, uint64_t rotateSize, int kept, std::string *error);

// Appends line and a line end in one write. When the file holds something and the line would take it past
// the rotate size, the file is rotated first: torvane.log.(kept-1) becomes torvane.log.kept (the oldest is
// replaced), ..., torvane.log becomes torvane.log.1, and a new torvane.log is created. A file another
// process rotated is reopened first. The file's lock is waited for at most 250 ms, and not at all while the
// record before was skipped for it: another process holding it for good costs records, never time. False
// when the line could not be written whole, or was skipped because the lock could not be had.
bool LogFile_append(LogFile *file, const char *line);

// The path of the live file.
std::string LogFile_path(const LogFile *file);

// Closes the file and frees the record; null is ignored.
void LogFile_close(LogFile *file);

// One record as the file holds it: local time "YYYY-MM-DD HH:MM:SS", a blank, then the console record
// form "[%8s][%5d][%20s][%s]: %s" (file, line, function, level name, message).
std::string LogFile_recordLine(time_t when, const char *fileName, int32_t line, const char *function, int32_t level,
                               const char *message);

// Receives each record in the console form (no time, no line end) while the log sink is installed.
using LogEcho = void (*)(void *context, const char *record);

// Makes the log file the logging module's sink: every record, its GBK message shown as UTF-8, is appended
// to file and, when echo is not null, handed to echo(context, record) as well. file is not owned and must stay open
// until LogFile_uninstall. The sink is process-wide (the logging module has one sink); call this before other threads
// log.
void LogFile_install(LogFile *file, LogEcho echo, void *context);

// Drops the log sink (records are then discarded) and forgets the file; call before closing it.
void LogFile_uninstall();
