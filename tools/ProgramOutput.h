// Standard output of the command-line programs (torvane-cli, dkvpack) as one check at the end of a run: a
// command whose output did not reach standard output (a full disk, a closed descriptor, an I/O error) never
// ends as a success, and a command whose reader went away (a pipe closed early, as `| head -1` closes it) ends
// quietly, as a Unix tool that writes into a closed pipe ends.
#pragma once

// First thing in main: a write into a pipe or socket whose reader went away fails (EPIPE) instead of ending the
// program at once (SIGPIPE), so that no write into a unit is cut off because a reader of the output left.
void ProgramOutput_start();

// Last thing in main, given the command's exit code: flushes standard output (the C and the C++ stream) and
// checks both streams' error state. Returns exitCode when everything written reached standard output. When
// standard output is a pipe or socket whose reader went away, a command that succeeded ends by SIGPIPE (as
// though it had not ignored it: no message, the shell sees 128+SIGPIPE) and one that failed returns its
// exitCode (its message is on standard error already). Any other failure prints
// "<program>: cannot write standard output: <reason>" on standard error and returns exitCode, or 1 when it was 0.
int ProgramOutput_finish(const char *program, int exitCode);
