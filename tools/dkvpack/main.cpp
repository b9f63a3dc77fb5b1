// dkvpack: builds database packages (".dkv") from a manifest, or the demo package.
#include "TorvaneConfig.h"
#include "common_k27/ShownText.h"
#include "package/PackageWriter.h"
#include "tools/OutputPath.h"
#include "tools/ProgramOutput.h"
#include "tools/dkvpack/DemoPackage.h"
#include "tools/dkvpack/Manifest.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace {

// Exit codes.
constexpr int kExitFailed = 1;  // the manifest or a file it names is bad, or the package cannot be written
constexpr int kExitUsage = 2;   // a bad command line; nothing was written

constexpr char kExitCodesHelp[] = R"(Exit codes:
  0  the package was written
  1  the manifest, a file it names or the output failed; one line says which
  2  usage error (unknown option, missing argument, bad value); nothing was written)";

int usageError(const std::string &problem) {
    fprintf(stderr, "dkvpack: %s\n", problem.c_str());
    return kExitUsage;
}

// Parses the command line and writes the package; the process exit code.
int runCommandLine(int argc, char **argv) {
    CLI::App app{"dkvpack: build a database package (.dkv) from a manifest, or the demo package"};
    app.name("dkvpack");
    app.footer(kExitCodesHelp);
    app.set_version_flag("--version", std::string("dkvpack ") + TorvaneConfig::kToolVersion);
    std::string manifestPath;
    std::string outputPath;
    std::string demoPath;
    std::string demoBoard;
    const CLI::Validator output([](std::string &path) { return OutputPath_problem(path); }, "FILE");
    CLI::Option *manifestOption =
        app.add_option("MANIFEST", manifestPath, "JSON manifest of the package")->check(CLI::ExistingFile);
    CLI::Option *outputOption = app.add_option("-o,--output", outputPath, "Package file to write")->check(output);
    CLI::Option *demoOption = app.add_option("--demo", demoPath, "Write the demo package to this file")->check(output);
    app.add_option("--demo-board", demoBoard, "Give the demo package one program entry, for this four-character board")
        ->needs(demoOption);
    demoOption->excludes(manifestOption)->excludes(outputOption);
    manifestOption->needs(outputOption);
    outputOption->needs(manifestOption);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return usageError(std::string(e.what()) + " (see dkvpack --help)");
    }

    if (!demoOption->empty()) {
        const bool oneBoard = !app.get_option("--demo-board")->empty();
        if (oneBoard && !DemoPackage_isBoardName(demoBoard.c_str())) {
            return usageError("--demo-board needs four printable ASCII characters, not \"" +
                              ShownText_escaped(demoBoard) + "\"");
        }
        if (!DemoPackage_writeFile(demoPath.c_str(), oneBoard ? demoBoard.c_str() : nullptr)) {
            fprintf(stderr, "dkvpack: cannot write the demo package %s\n", ShownText_escaped(demoPath).c_str());
            return kExitFailed;
        }
        return 0;
    }
    if (manifestOption->empty()) {
        return usageError("give a MANIFEST with -o OUTPUT, or --demo OUTPUT (see dkvpack --help)");
    }
    PackageWriter writer;
    std::string error;
    if (!DkvManifest_fill(manifestPath.c_str(), &writer, &error)) {
        fprintf(stderr, "dkvpack: %s\n", ShownText_escaped(error).c_str());
        return kExitFailed;
    }
    if (!PackageWriter_writeFile(&writer, outputPath.c_str())) {
        fprintf(stderr, "dkvpack: cannot write %s\n", ShownText_escaped(outputPath).c_str());
        return kExitFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    ProgramOutput_start();
    return ProgramOutput_finish("dkvpack", runCommandLine(argc, argv));
}
