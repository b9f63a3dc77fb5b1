// dkvpack: builds database packages (".dkv") from a manifest, or the demo package.
#include "package/PackageWriter.h"
#include "tools/dkvpack/DemoPackage.h"
#include "tools/dkvpack/Manifest.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    CLI::App app{"dkvpack: build a database package (.dkv) from a manifest, or the demo package"};
    std::string manifestPath;
    std::string outputPath;
    std::string demoPath;
    std::string demoBoard;
    CLI::Option *manifestOption = app.add_option("MANIFEST", manifestPath, "JSON manifest of the package");
    CLI::Option *outputOption = app.add_option("-o,--output", outputPath, "Package file to write");
    CLI::Option *demoOption = app.add_option("--demo", demoPath, "Write the demo package to this file");
    app.add_option("--demo-board", demoBoard,
                   "Give the demo package one program entry, for this four-character board")
        ->needs(demoOption);
    demoOption->excludes(manifestOption)->excludes(outputOption);
    manifestOption->needs(outputOption);
    outputOption->needs(manifestOption);
    CLI11_PARSE(app, argc, argv);

    if (!demoOption->empty()) {
        const bool oneBoard = !app.get_option("--demo-board")->empty();
        if (oneBoard && !DemoPackage_isBoardName(demoBoard.c_str())) {
            fprintf(stderr, "dkvpack: --demo-board needs four printable ASCII characters, not \"%s\"\n",
                    demoBoard.c_str());
            return 1;
        }
        if (!DemoPackage_writeFile(demoPath.c_str(), oneBoard ? demoBoard.c_str() : nullptr)) {
            fprintf(stderr, "dkvpack: cannot write the demo package %s\n", demoPath.c_str());
            return 1;
        }
        return 0;
    }
    if (manifestOption->empty()) {
        fprintf(stderr, "dkvpack: give a MANIFEST with -o OUTPUT, or --demo OUTPUT\n%s", app.help().c_str());
        return 1;
    }
    PackageWriter writer;
    std::string error;
    if (!DkvManifest_fill(manifestPath.c_str(), &writer, &error)) {
        fprintf(stderr, "dkvpack: %s\n", error.c_str());
        return 1;
    }
    if (!PackageWriter_writeFile(&writer, outputPath.c_str())) {
        fprintf(stderr, "dkvpack: cannot write %s\n", outputPath.c_str());
        return 1;
    }
    return 0;
}
