// check-version: the online version check of the window, run once: prints the newest version and the
// package address, or the language list.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"

#include "TorvaneConfig.h"
#include "common_k27/ShownText.h"
#include "tools/cli/CliVersionCheck.h"

#include <cstdio>
#include <memory>

namespace {

struct CheckVersionOptions {
    std::string brand = TorvaneConfig::kBuildBrand;
    std::string url;
};

}  // namespace

void CliCheckVersion_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<CheckVersionOptions>();
    CLI::App *command = app.add_subcommand("check-version",
                                           "Fetch the version file and print the newest version and package");
    CLI::Option *brand = command->add_option("--brand", options->brand,
                                             "Choose the version file for this brand (default: the build's)");
    command->add_option("--url,--version-url", options->url, "Fetch this version file instead")
        ->check(CliCheck_url())
        ->excludes(brand);
    command->callback([&context, options, brand] {
        const std::string url = options->url.empty() ? ChooseVersionUrl(options->brand.c_str()) : options->url;
        if (url.empty() && brand->empty()) {
            // As update --online says it: the build itself has none, nothing on the command line is wrong.
            fprintf(stderr, "torvane-cli: this build has no version file; give --version-url\n");
            context.exitCode = kCliExitFailed;
            return;
        }
        if (url.empty()) {
            context.exitCode = CliUsage_error("--brand: no version file for the brand '" + options->brand + "'");
            return;
        }
        VersionState state;
        if (!CliVersionCheck_run(url, &state)) {
            context.exitCode = 1;
            return;
        }
        if (state.listFlag == 0) {
            printf("internet version: %d\npackage URL: %s\n", state.internetVersion,
                   ShownText_fromGbk(state.packageUrl.c_str()).c_str());
        } else {
            printf("language list: %zu\n", state.languageList.size());
            for (const _LuanguageInfo &record : state.languageList) {
                printf("%s,%s,%s\n", ShownText_fromGbk(record.first).c_str(), ShownText_fromGbk(record.second).c_str(),
                       ShownText_fromGbk(record.third).c_str());
            }
        }
        context.exitCode = 0;
    });
}
