// Single instance of the tool family: one lock shared by this tool and its two sibling update tools, and a local
// socket per tool, named by its window class, through which a second start brings the running tool's window
// forward and an outside sender gives the service commands.
//
// Messages on the socket are one line each (ServiceLine), answered with "OK\n" or "ERROR\n" before the connection
// is closed.
#pragma once

#include "job/ServiceLine.h"

#include <cstdint>
#include <string>

class QLocalServer;
class QLockFile;

// Name of the family's lock in the user's runtime folder.
inline constexpr const char *SINGLE_INSTANCE_LOCK_NAME = "KV_APP_ONE_HANDLE";

// Window classes of the family, in the order a second start looks for them. Each names its tool's socket.
inline constexpr const char *TORVANE_WINDOW_CLASS = "TORVANE_CLASS";
inline constexpr const char *MIRELL_WINDOW_CLASS = "MIRELL_CLASS";
inline constexpr const char *OSTRAK_WINDOW_CLASS = "OSTRAK_CLASS";

// What the first instance does with messages. The sender is answered and its connection closed first; an
// accepted message's handler then runs from the event loop, on the thread that runs it, so a handler may
// open a modal dialog without holding the connection. Any function may be null: a null accepts refuses
// every service command, a null activate or command accepts its message and ignores it.
struct SingleInstanceHandlers {
    void (*activate)(void *user);                                       // show normally, raise, activate
    bool (*accepts)(ServiceCommandKind kind, uint32_t id);              // whether the window takes this command
    void (*command)(void *user, ServiceCommandKind kind, uint32_t id);  // an accepted service command
    void *user;
};

// The first instance's hold on the family: the lock and its window's socket.
struct SingleInstance {
    QLockFile *lock;       // the family lock, held
    QLocalServer *server;  // null when the socket could not be made
    SingleInstanceHandlers handlers;
};

// Results of SingleInstance_start.
enum SingleInstanceStart : int32_t {
    SINGLE_INSTANCE_NO_LOCK = -2,    // no private folder for the lock, or the lock cannot be made: the caller tells
                                     // the user and ends (unlocked, two tools could drive one unit at once)
    SINGLE_INSTANCE_NO_WINDOW = -1,  // another tool of the family runs, no window of the family answers
    SINGLE_INSTANCE_ACTIVATED = 0,   // another tool of the family runs and its window was asked to come forward
    SINGLE_INSTANCE_FIRST = 1,       // this is the first instance
};

// The user's runtime folder: $XDG_RUNTIME_DIR, else "kv-app-<uid>" under $TMPDIR or /tmp (created with mode 0700),
// else the tool's folder in the user's cache folder (Platform_cacheFolder). A folder that is not a directory owned
// by the user, closed to group and others, is not used. Returns the path without a trailing "/", or "" when no
// such folder is available.
std::string SingleInstance_runtimeFolder();

// Start-up of the tool whose main window has windowClass. Takes the family lock; a lock left by a process that no
// longer runs is taken over. First instance: *instance is set (listening on windowClass's socket, handlers called
// from the event loop) and SINGLE_INSTANCE_FIRST is returned. Otherwise asks the first window found in the order
// TORVANE_CLASS, MIRELL_CLASS, OSTRAK_CLASS to come forward and returns SINGLE_INSTANCE_ACTIVATED, or
// SINGLE_INSTANCE_NO_WINDOW when none answers; SINGLE_INSTANCE_NO_LOCK when the lock cannot be made at all. *instance
// is then null and the caller ends. A connection to the window's socket that brings no message line within 2000 ms is
// closed. Needs a QCoreApplication.
int32_t SingleInstance_start(const char *windowClass, const SingleInstanceHandlers *handlers,
                             SingleInstance **instance);

// What the user can do when SingleInstance_start returned result (SINGLE_INSTANCE_NO_WINDOW or
// SINGLE_INSTANCE_NO_LOCK), in plain words naming the lock file and the process that holds it, or the folders the
// lock was looked for in; "" for other results. Control characters in names are written out.
std::string SingleInstance_startAdvice(int32_t result);

// Sends one message line (without its line end) to the window of windowClass. Returns 1 when a window of that
// class accepted the connection and the line was written, 0 otherwise. Waits at most 1000 ms per step.
int32_t SingleInstance_send(const char *windowClass, const char *line);

// The exit hook: closes the window's socket, then releases the lock and frees instance. Null is ignored.
void SingleInstance_release(SingleInstance *instance);
