// The three standard descriptors of a program: 0, 1 and 2 must be open before the program opens anything
// else. A program started with one of them closed (cron, a service manager or a daemon wrapper may do so)
// would otherwise be handed that number for the next file it opens (its log, a unit's image or node), and
// every line meant for the terminal would be written into that file.
#pragma once

// Opens /dev/null, for reading only, on each of the descriptors 0, 1 and 2 that is not open; those that are
// open are left alone. The number is then taken, while the descriptor stays as a closed one was: a write to it
// fails with EBADF, so output that goes nowhere is still noticed as output that was not written. Call it
// first thing in main, before any other file or thread is opened. True when all three are open afterwards;
// false (errno set) when /dev/null could not be opened in place of a missing one, and the program must then
// open nothing.
[[nodiscard]] bool StandardFds_ensureOpen();
