// dkvpack: builds database packages (".dkv") from a manifest, or the demo package.
#include "TorvaneConfig.h"
#include "base/FileBeside.h"
#include "base/StandardFds.h"
#include "common_k27/ShownText.h"
#include "package/PackageWriter.h"
#include "tools/OutputPath.h"
#include "tools/ProgramOutput.h"
#include "tools/dkvpack/DemoPackage.h"
#include "tools/dkvpack/Manifest.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Exit codes.
constexpr int kExitFailed = 1;  // the manifest or a file it names is bad, or the package cannot be written
constexpr int kExitUsage = 2;   // a bad command line; nothing was written

constexpr char kExitCodesHelp[] = R"(Exit codes:
  0  the package was written
  1  the manifest, a file it names or the output failed; one line says which
  2  usage error (unknown option, missing argument, bad value); nothing was written)";

int usageError(const std::string &problem) {
    fprintf(stderr, "dkvpack: %s\n", ShownText_escaped(problem).c_str());
    return kExitUsage;
}

int failed(const std::string &problem) {
    fprintf(stderr, "dkvpack: %s\n", ShownText_escaped(problem).c_str());
    return kExitFailed;
}

// Only a regular file (or a link, which is replaced and never followed) is replaced by a package: a FIFO
// or a device in its place would hold dkvpack up or take the bytes somewhere else. "" when path can be
// written, else why not. Nothing is opened.
std::string outputProblem(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return "not a regular file: " + path;
    }
    return "";
}

// Builds the package of writer and puts it in path's place whole, or leaves path as it was.
int writePackage(const PackageWriter &writer, const std::string &path) {
    std::vector<uint8_t> image;
    if (!PackageWriter_build(&writer, &image)) {
        return failed("the package for " + path + " cannot be built (it would pass 4 GiB)");
    }
    std::string error;
    if (!FileBeside_replace(path, image.data(), image.size(), &error)) {
        return failed("cannot write " + path + ": " + error + "; it is left as it was");
    }
    return 0;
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

    PackageWriter writer;
    if (!demoOption->empty()) {
        const bool oneBoard = !app.get_option("--demo-board")->empty();
        if (oneBoard && !DemoPackage_isBoardName(demoBoard.c_str())) {
            return usageError("--demo-board needs four printable ASCII characters, not \"" +
                              ShownText_escaped(demoBoard) + "\"");
        }
        if (const std::string problem = outputProblem(demoPath); !problem.empty()) {
            return failed(problem);
        }
        if (!DemoPackage_fill(&writer, oneBoard ? demoBoard.c_str() : nullptr)) {
            return failed("the demo package cannot be made");
        }
        return writePackage(writer, demoPath);
    }
    if (manifestOption->empty()) {
        return usageError("give a MANIFEST with -o OUTPUT, or --demo OUTPUT (see dkvpack --help)");
    }
    if (const std::string problem = outputProblem(outputPath); !problem.empty()) {
        return failed(problem);
    }
    std::string error;
    if (!DkvManifest_fill(manifestPath.c_str(), &writer, &error)) {
        return failed(error);
    }
    return writePackage(writer, outputPath);
}

}  // namespace

int main(int argc, char **argv) {
    // A closed standard descriptor would be handed to the package file; nothing is opened before this.
    if (!StandardFds_ensureOpen()) {
        return kExitFailed;
    }
    // A write past the file-size limit fails with EFBIG, reported as a failed write, instead of ending the
    // program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    ProgramOutput_start();
    return ProgramOutput_finish("dkvpack", runCommandLine(argc, argv));
}
