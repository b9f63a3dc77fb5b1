// Subcommands of torvane-cli. Each command file adds its subcommand to the application; the command's
// callback stores the process exit code in the context.
#pragma once

#include "platform/UsbDiscovery.h"
#include "tools/cli/CliProgress.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

class TraceFile;
struct JobRecorder;

// Exit codes of every command.
inline constexpr int kCliExitSucceeded = 0;  // the command did what it was asked
inline constexpr int kCliExitFailed = 1;     // it failed; its final message is the last line of standard error
inline constexpr int kCliExitUsage = 2;      // a bad command line: one line names the problem, nothing changed

struct CliContext {
    std::string unitImage;             // --unit-image: a simulated unit over this raw flash file; empty: the real unit
    int bootVersion = 1046;            // --boot-version of the simulated unit
    std::string unitSelector;          // --unit: which of several connected units
    std::string unitPath;              // device path text of the chosen unit; empty: the first one found
    UnitPort unitPort;                 // the chosen unit as listed (node, USB port path, serial); empty when none
    bool verbose = false;              // -v: log records also on standard error
    bool noProgress = false;           // --no-progress
    bool jsonLines = false;            // --json of a job command: its events as JSON Lines on standard output
    CliProgress *progress = nullptr;   // the progress display on standard error (with jsonLines: the events on
                                       // standard output), set up once the line is parsed
    std::string tracePath;             // --trace: record the reports of the command's units into this new file
    std::shared_ptr<TraceFile> trace;  // the trace being written (CliTrace_start); null without --trace
    JobRecorder *recorder = nullptr;   // keeps every job on a unit in the history (not owned); null: none kept
    int exitCode = 0;
};

// inspect PACKAGE [--json]: the header form, format version, client, sections, programs and provinces
// of a database package; exit code 1 when the file is not a package.
void CliInspect_register(CLI::App &app, CliContext &context);

// info [--json]: the unit's information (connected, accepted, serial, boot version, flash size, layout, settings
// version, main setting, board, program version, client, data dates, and when its last recorded job was cut off
// or failed, a line that says so); exit 1 when no unit is connected or it is refused.
void CliInfo_register(CLI::App &app, CliContext &context);

// update (PACKAGE | --url URL | --online [--version-url URL] [--even-if-newest]) [--national | --provinces LIST]:
// one update job with PACKAGE as the local package, or downloading the package from URL (extracted when it is
// an archive, deleted at the end), or with the package named by the version check (the build's version URL or
// --version-url; a unit whose gps data is already as new is left alone, exit 0, unless --even-if-newest);
// exit 0 with "Update Successfully!" last on standard output, or exit 1 with the job's error text last on
// standard error. Progress, download statistics included, goes to standard error.
void CliUpdate_register(CLI::App &app, CliContext &context);

// write-info PATH: saves the device information lines; "Write Ok!" and exit 0, or exit 1.
void CliWriteInfo_register(CLI::App &app, CliContext &context);

// dump-server PATH: saves the unit's server data area; "Write Ok!" and exit 0, or exit 1.
void CliDumpServer_register(CLI::App &app, CliContext &context);

// download URL TARGET [--resume N] [--max-rate R] [--user U [--password-file F]] [--proxy HOST:PORT]: one
// download into a new file beside TARGET that replaces TARGET on success, with its progress on standard error
// and "DONE code detail" last on standard output; exit 0 on code 0. A failed or interrupted (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) download exits 1, leaving TARGET as it was and no file beside it, with what failed in
// words last on standard error; a TARGET that is no regular file is refused. The password comes from the
// file, from $TORVANE_PASSWORD or from the terminal, never from the command line.
void CliDownload_register(CLI::App &app, CliContext &context);

// check-version [--brand B | --url U]: fetches the version file and prints the internet version and the
// package URL, or the language list; exit 1 when there is no version file (the build's brand has none:
// "this build has no version file; give --version-url", --version-url being --url's other name) or the
// check failed; a --brand that has none is a usage error.
void CliCheckVersion_register(CLI::App &app, CliContext &context);

// settings [--json]: the unit's settings by name (form, bands with labels and enables, time zone, screen
// hours, display flags, network settings without the password); exit 1 when no unit is connected, it is
// refused or its settings record is not initialised.
void CliSettings_register(CLI::App &app, CliContext &context);

// configure KEY=VALUE... [--json] [--default-radar]: changes the unit's settings with the settings dialog's
// refusals, value rules and network checks, writes them, reads them back and prints them with
// "Configuration success!"; exit 1 with the refusal or "Configuration failed!" text and nothing written on
// a refusal.
void CliConfigure_register(CLI::App &app, CliContext &context);

// make-unit IMAGE [--flash-size MiB] [--settings-form 1-5] [--network] [--brand NAME] [--serial S]: creates IMAGE
// (which must not exist) as a simulated unit as it leaves the factory: the brand's client record, a settings record
// of the form, a main-setting block of the factory board with no data areas, with --network the network settings,
// and with --serial its USB serial in IMAGE.serial; exit 0, or exit 1 with nothing left behind.
void CliMakeUnit_register(CLI::App &app, CliContext &context);

// list [--json]: every connected unit, one line each: its hidraw node or image, USB port path, serial, mode
// (HID, disk mode, refused, cannot be opened) and for a HID unit its board, program version and gps date.
void CliList_register(CLI::App &app, CliContext &context);

// history [--unit SELECTOR] [--since DATE] [--json | --csv]: the jobs recorded on units, newest first, for the unit
// with that serial, USB port path, node or image and started on or after DATE; exit 1 when the history cannot be
// read.
void CliHistory_register(CLI::App &app, CliContext &context);

// verify PACKAGE [--national | --provinces LIST]: reads back every area an update with PACKAGE would write,
// laid out as the update lays it out, and compares it with what the update would send; one line per area,
// exit 0 only when every area is the same; the update's refusal text and exit 1 when it would refuse.
void CliVerify_register(CLI::App &app, CliContext &context);

// doctor [--print-rule | --print-group-rule]: one line per check of what a user needs to reach units without root
// (the udev rule installed and current, the session's seat, each connected unit's node), each failing one saying what
// to do; exit 0 when none failed, 1 otherwise. --print-rule prints this version's udev rule, --print-group-rule the
// group-based one for sessions without a seat.
void CliDoctor_register(CLI::App &app, CliContext &context);
