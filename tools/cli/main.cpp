// torvane-cli: the headless front end over the Torvane engine.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliDiskUnit.h"
#include "tools/cli/CliSelect.h"
#include "tools/cli/CliTrace.h"
#include "tools/cli/CliUnit.h"

#include "TorvaneConfig.h"
#include "base/StandardFds.h"
#include "common_k27/ShownText.h"
#include "job/JobRecord.h"
#include "platform/PacedUnit.h"
#include "platform/SysfsStorage.h"
#include "tools/ProgramOutput.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>

namespace {

constexpr char kExitCodesHelp[] = R"(Exit codes:
  0  the command succeeded
  1  the command failed; its message is the last line of standard error
  2  usage error (unknown option, missing argument, bad value); nothing was changed
Device log records go to $XDG_STATE_HOME/torvane/torvane.log (~/.local/state/torvane/ without it), and every job
on a unit to history.db beside it (TORVANE_HISTORY=FILE records into another file, TORVANE_HISTORY=off nowhere).)";

// Parses the command line and runs its command; the process exit code.
int runCommandLine(int argc, char **argv) {
    // A write past the file-size limit fails with EFBIG, handled as a full disk, instead of ending the program
    // in the middle of an update.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Torvane: update and configure the K27 unit without a window"};
    app.name("torvane-cli");
    app.require_subcommand(1);
    app.footer(kExitCodesHelp);
    app.set_version_flag("--version", std::string("torvane-cli ") + TorvaneConfig::kToolVersion);
    CliContext context;
    CliProgress progress;
    app.add_option("--unit-image", context.unitImage,
                   "Use a simulated unit whose whole flash is this raw file, whole 4 KiB sectors from 1 to 64 MiB "
                   "(make one with make-unit)")
        ->check(CliCheck_unitImage());
    app.add_option("--boot-version", context.bootVersion, "Boot version of the simulated unit")
        ->check(CLI::Range(0, 65535))
        ->needs(app.get_option("--unit-image"));
    app.add_option("--unit", context.unitSelector,
                   "The unit to drive when several are connected: its USB serial, hidraw node, USB port path (see "
                   "list) or virtual unit image")
        ->excludes(app.get_option("--unit-image"));
    // Every job on a unit goes into the history; a history that cannot be kept costs one warning.
    JobRecorder recorder;
    JobRecorder_init(&recorder, JobHistory_path(), "torvane-cli", &CliUnit_historyWarning, &progress);
    context.recorder = &recorder;
    bool paced = false;
    app.add_flag("--paced", paced,
                 "Let simulated units answer at the real wire's pace, one report per 1 ms frame each way (as "
                 "TORVANE_SIM_PACE=1 does)");
    app.add_flag("--no-progress", context.noProgress, "Show no progress");
    app.add_flag("-v,--verbose", context.verbose, "Also print the device log records on standard error");
    CliTrace_addOption(app, context);
    CliDownload_register(app, context);
    CliCheckVersion_register(app, context);
    CliInspect_register(app, context);
    CliInfo_register(app, context);
    CliUpdate_register(app, context);
    CliWriteInfo_register(app, context);
    CliDumpServer_register(app, context);
    CliSettings_register(app, context);
    CliConfigure_register(app, context);
    CliMakeUnit_register(app, context);
    CliList_register(app, context);
    CliVerify_register(app, context);
    CliDoctor_register(app, context);
    CliHistory_register(app, context);
    // Runs once the whole line is parsed and checked, before the command.
    app.parse_complete_callback([&app, &context, &progress, &paced] {
        // Every simulated unit the command opens, over an image or a virtual one, takes the pace from there.
        if (paced) {
            setenv(kSimPaceVariable, "1", 1);
        }
        // The unit of a unit command is chosen before it runs (a unit in disk mode switched first); naming
        // none of several is a usage error, a switched unit that does not come back a failure.
        const std::vector<CLI::App *> commands = app.get_subcommands();
        if (context.unitImage.empty() && !commands.empty() && CliSelect_drivesOneUnit(commands.front())) {
            const std::unique_ptr<RemovableStorage> storage = SysfsStorage_create();
            std::string problem;
            const int code = CliSelect_resolve(&context, storage.get(), kCliDiskSwitchDeadline, &problem);
            if (code == kCliExitUsage) {
                throw CLI::ParseError(problem, kCliExitUsage);
            }
            if (code != kCliExitSucceeded) {
                std::fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(problem).c_str());
                throw CLI::RuntimeError(code);
            }
        }
        std::string traceProblem;
        const int traced = CliTrace_start(&context, commands.empty() ? nullptr : commands.front(), &traceProblem);
        if (traced == kCliExitUsage) {
            throw CLI::ParseError(traceProblem, kCliExitUsage);
        }
        if (traced != kCliExitSucceeded) {
            std::fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(traceProblem).c_str());
            throw CLI::RuntimeError(traced);
        }
        CliProgress_init(&progress, CliProgress_styleFor(context.noProgress, STDERR_FILENO, context.jsonLines),
                         context.jsonLines ? stdout : stderr, CliProgress_columns(STDERR_FILENO));
        context.progress = &progress;
    });

    // A command that runs out of memory ends with a message and exit code 1, never with an uncaught
    // exception.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::RuntimeError &e) {
        // A failure before the command ran, its message already printed.
        return e.get_exit_code();
    } catch (const CLI::ParseError &e) {
        // One line that names the problem; no command has run. A word that is no command is named itself
        // rather than as a missing command.
        const std::vector<std::string> unknown = app.remaining();
        const std::string problem = app.get_subcommands().empty() && !unknown.empty()
                                        ? "unknown command: " + unknown.front()
                                        : std::string(e.what());
        return CliUsage_error(problem + " (see torvane-cli --help)");
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "torvane-cli: out of memory\n");
        return kCliExitFailed;
    }
    CliTrace_finish(&context);
    JobRecorder_close(&recorder);
    return context.exitCode;
}

}  // namespace

int main(int argc, char **argv) {
    // Closed standard descriptors would be handed to the log or the unit, and the progress written into
    // them; nothing is opened before this.
    if (!StandardFds_ensureOpen()) {
        return kCliExitFailed;
    }
    ProgramOutput_start();
    return ProgramOutput_finish("torvane-cli", runCommandLine(argc, argv));
}
