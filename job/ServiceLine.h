// The message lines a tool's window takes on its socket (SingleInstance), read without Qt: one line each,
// ended by "\n", at most SERVICE_LINE_MAX bytes before its end:
//   "ACTIVATE"          show, raise and activate the main window
//   "SYSCOMMAND <id>"   a system command
//   "COMMAND <id>"      a command
// The id is 1 to 10 decimal digits within 32 bits, and the window says which ids it takes. Anything else is
// refused.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest message line without its end: "SYSCOMMAND " and ten digits, with room to spare.
inline constexpr size_t SERVICE_LINE_MAX = 64;

// How a service command reaches the main window: as a system command or as a command.
enum ServiceCommandKind : int32_t {
    SERVICE_SYSTEM_COMMAND = 1,
    SERVICE_COMMAND = 2,
};

// What a message asks for.
enum ServiceRequest : int32_t {
    SERVICE_REQUEST_ACTIVATE = 0,  // bring the window forward
    SERVICE_REQUEST_COMMAND = 1,   // the service command kind, id
};

struct ServiceMessage {
    ServiceRequest request;
    ServiceCommandKind kind;  // of a command
    uint32_t id;              // of a command
};

// Results of ServiceLine_read.
enum ServiceLineResult : int32_t {
    SERVICE_LINE_INCOMPLETE = 0,  // no line end yet and no more than SERVICE_LINE_MAX bytes: wait for more
    SERVICE_LINE_REFUSED = 1,     // a line too long, not a message of the protocol, or a command not taken
    SERVICE_LINE_ACCEPTED = 2,    // *message is what the line asks for
};

// Reads the first line of what a connection has brought so far (size bytes at bytes; only the first
// SERVICE_LINE_MAX + 1 are looked at, what follows the line is ignored). accepts (may be null: every command is
// refused) says which commands the window takes. *message is set only when the result is SERVICE_LINE_ACCEPTED.
ServiceLineResult ServiceLine_read(const char *bytes, size_t size,
                                   bool (*accepts)(ServiceCommandKind kind, uint32_t id), ServiceMessage *message);
