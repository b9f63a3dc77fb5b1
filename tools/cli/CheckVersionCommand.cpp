// check-version: the online version check of the window, run once: prints the newest version and the
// package address, or the language list.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliJobEvents.h"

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

// The version file's record as the outcome event carries it: internetVersion (the newest gps data date as the
// file gives it, "yyyymmdd", a date like every date; null when the file has a language list) and packageUrl, or
// languageList ({first, second, third} each).
nlohmann::ordered_json versionFacts(const VersionState &state) {
    if (state.listFlag == 0) {
        return {{"internetVersion", state.internetVersion > 0
                                        ? nlohmann::ordered_json(std::to_string(state.internetVersion))
                                        : nlohmann::ordered_json(nullptr)},
                {"packageUrl", CliJobEvents_text(ShownText_fromGbk(state.packageUrl.c_str()))},
                {"languageList", nullptr}};
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const _LuanguageInfo &record : state.languageList) {
        list.push_back({{"first", ShownText_fromGbk(record.first)},
                        {"second", ShownText_fromGbk(record.second)},
                        {"third", ShownText_fromGbk(record.third)}});
    }
    return {{"internetVersion", nullptr}, {"packageUrl", nullptr}, {"languageList", list}};
}

// The check of url (empty: the brand has none; buildBrand: the brand is the build's own); the exit code, with
// *found set to the version file's facts when it was read.
int runCheck(const CliContext &context, const std::string &url, bool buildBrand, const std::string &brand,
             nlohmann::ordered_json *found) {
    if (url.empty() && buildBrand) {
        // As update --online says it: the build itself has none, nothing on the command line is wrong.
        fprintf(stderr, "torvane-cli: this build has no version file; give --version-url\n");
        return kCliExitFailed;
    }
    if (url.empty()) {
        return CliUsage_error("--brand: no version file for the brand '" + brand + "'");
    }
    VersionState state;
    if (!CliVersionCheck_run(url, &state)) {
        return kCliExitFailed;
    }
    *found = versionFacts(state);
    FILE *out = CliJobEvents_resultStream(context);
    if (state.listFlag == 0) {
        fprintf(out, "internet version: %d\npackage URL: %s\n", state.internetVersion,
                ShownText_fromGbk(state.packageUrl.c_str()).c_str());
    } else {
        fprintf(out, "language list: %zu\n", state.languageList.size());
        for (const _LuanguageInfo &record : state.languageList) {
            fprintf(out, "%s,%s,%s\n", ShownText_fromGbk(record.first).c_str(),
                    ShownText_fromGbk(record.second).c_str(), ShownText_fromGbk(record.third).c_str());
        }
    }
    return kCliExitSucceeded;
}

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
    CliJobEvents_addOption(command, context);
    command->callback([&context, options, brand] {
        const std::string url = options->url.empty() ? ChooseVersionUrl(options->brand.c_str()) : options->url;
        CliJobEvents_started(context, "check-version", {{"url", CliJobEvents_text(url)}});
        nlohmann::ordered_json found = nullptr;
        context.exitCode = runCheck(context, url, brand->empty(), options->brand, &found);
        CliJobEvents_outcome(context, context.exitCode == kCliExitSucceeded, context.exitCode, "",
                             {{"version", found}});
    });
}
