// torvane-cli verify: reads back every area an update with the package would write and compares it with
// what the update would send; update --verify runs the same comparison after a successful update.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliJobEvents.h"
#include "tools/cli/CliProvinces.h"
#include "tools/cli/CliUnit.h"
#include "tools/cli/CliVerify.h"

#include "job/UpdateJob.h"

#include <cstdio>
#include <memory>
#include <set>

namespace {

// The step verify shows its progress as.
constexpr char kVerifyStep[] = "verifying";

// The state of an area as the outcome event names it, by VerifyState.
constexpr const char *kVerifyStateNames[] = {"same", "different", "stored unscrambled", "read failed"};

// The province dialog takes 1 to 12 provinces.
constexpr size_t kMostProvinces = 12;

// The command-line options of verify; provinces holds the --provinces items as typed, numbers or
// names, before CliVerify_readProvinces turns them into province numbers.
struct VerifyOptions {
    std::string packagePath;
    bool national = false;
    std::vector<std::string> provinces;
};

// The province items are checked before the unit is opened, so a usage error touches no unit. A
// verify is recorded in the unit's history as a job of its own, with 0 as its unit code.
int runVerify(const CliContext &context, const VerifyOptions &options, nlohmann::ordered_json *verified) {
    std::vector<int> provinces;
    if (const int refused = CliVerify_readProvinces(options.provinces, options.packagePath, &provinces)) {
        return refused;
    }
    CliUnit unit;
    // The unit is closed on every return path, a failed open included.
    if (!CliUnit_open(context, &unit)) {
        CliUnit_close(&unit);
        return kCliExitFailed;
    }
    if (!unit.accepted) {
        fprintf(stderr, "%s\n", kCliNoHardware);
        CliUnit_close(&unit);
        return kCliExitFailed;
    }
    const ProvinceChoice choice = CliVerify_provinces(provinces);
    const JobPackage package = JobRecord_package(options.packagePath);
    CliUnit_recordBegin(&unit, kJobVerify, &package, &choice);
    std::string verdict;
    std::string message;
    const int exitCode = CliVerify_run(context, &unit, options.packagePath, choice, verified, &verdict, &message);
    // The history row takes the message and verdict CliVerify_run left; after a refusal the
    // verdict is still empty.
    CliUnit_recordEnd(&unit, exitCode == kCliExitSucceeded ? kHistorySucceeded : kHistoryFailed, 0, message,
                      verdict.c_str());
    CliUnit_close(&unit);
    return exitCode;
}

}  // namespace

// Each item is looked up in the package's own province list when the package loads, otherwise in
// the built-in table. The result is 0 or the code of a usage error. No items gives 0 and an empty
// list, which CliVerify_provinces turns into the national choice.
int CliVerify_readProvinces(const std::vector<std::string> &items, const std::string &packagePath,
                            std::vector<int> *provinces) {
    provinces->clear();
    if (items.empty()) {
        return 0;
    }
    // A package that fails to load falls back to the table, and the error message then names the
    // province table rather than the path.
    PackageDatabase *package = packagePath.empty() ? nullptr : PackageDatabase_load(packagePath.c_str());
    const bool loaded = package != nullptr;
    const std::vector<CliProvince> known = loaded ? CliProvinces_ofPackage(*package) : CliProvinces_table();
    PackageDatabase_free(package);
    // Every unknown item is gathered first, so one error names them all, e.g. "x, y".
    std::string missing;  // every item the package does not carry
    for (const std::string &item : items) {
        const int number = CliProvinces_find(known, item);
        if (number < 0) {
            missing += (missing.empty() ? "" : ", ") + item;
        } else {
            provinces->push_back(number);
        }
    }
    if (!missing.empty()) {
        const std::string list = CliProvinces_listText(known);
        return CliUsage_error("--provinces: " + (loaded ? packagePath : std::string("the province table")) +
                              " has no province " + missing +
                              (list.empty() ? " (it has no province data)" : "; its provinces: " + list));
    }
    // A number and a name of the same province count as a repeat: items {3, 5, 3} give a set of 2
    // against 3 numbers.
    const bool repeated = std::set<int>(provinces->begin(), provinces->end()).size() != provinces->size();
    // Non-empty items that all matched give at least one number, so only the upper bound of 12
    // needs checking here.
    if (provinces->size() > kMostProvinces || repeated) {
        return CliUsage_error("--provinces takes 1 to " + std::to_string(kMostProvinces) + " different provinces");
    }
    return 0;
}

// Each number is used directly as an index into selection.
ProvinceChoice CliVerify_provinces(const std::vector<int> &provinces) {
    ProvinceChoice choice;
    choice.kind = provinces.empty() ? PROVINCES_NATIONAL : PROVINCES_LIST;
    for (int index : provinces) {
        choice.selection[index] = 1;
    }
    return choice;
}

// The package is loaded, the unit is read back and compared with it, the per-area JSON is built
// when asked for, and a table is printed to the result stream. The verdict ends as "same" or
// "different", or stays empty on a refusal.
int CliVerify_run(const CliContext &context, CliUnit *unit, const std::string &packagePath,
                  const ProvinceChoice &provinces, nlohmann::ordered_json *verified, std::string *verdict,
                  std::string *message) {
    verdict->clear();
    PackageDatabase *package = PackageDatabase_load(packagePath.c_str());
    VerifyReport report;
    CliUnit_step(unit, kVerifyStep);
    const bool same = UpdateVerify_run(unit->device, package, provinces, &report);
    PackageDatabase_free(package);
    // The progress line is ended before any table or verdict is printed over it.
    CliUnit_endProgress(unit);
    // The JSON is built before the refusal check, so the outcome event carries the refusal too;
    // "same" is then false.
    if (verified != nullptr) {
        nlohmann::ordered_json areas = nlohmann::ordered_json::array();
        for (const VerifyArea &area : report.areas) {
            areas.push_back(
                {{"name", area.name},
                 {"address", area.address},
                 {"length", area.length},
                 {"state", kVerifyStateNames[area.state]},
                 {"firstDifference", area.state == VERIFY_DIFFERENT ? nlohmann::ordered_json(area.firstDifference)
                                                                    : nlohmann::ordered_json(nullptr)}});
        }
        *verified = {
            {"same", same && report.refusal.empty()}, {"refusal", CliJobEvents_text(report.refusal)}, {"areas", areas}};
    }
    // A refusal prints no table and sets no verdict.
    if (!report.refusal.empty()) {
        fprintf(stderr, "%s\n", report.refusal.c_str());
        *message = report.refusal;
        return kCliExitFailed;
    }
    FILE *out = CliJobEvents_resultStream(context);
    size_t differing = 0;
    for (const VerifyArea &area : report.areas) {
        // Each row shows the name padded to 20 characters, the address as six hex digits, and the
        // length right-aligned in 9 places.
        fprintf(out, "%-20s 0x%06X %9u  %s\n", area.name.c_str(), area.address, area.length,
                UpdateVerify_stateText(area).c_str());
        differing += UpdateVerify_isSame(area) ? 0 : 1;
    }
    fflush(out);
    char line[128];
    // With 2 of 7 areas differing, "Verify failed: 2 of 7 areas are not the same" goes to standard
    // error. The success line goes to the result stream instead.
    if (!same) {
        snprintf(line, sizeof line, "Verify failed: %zu of %zu areas are not the same", differing, report.areas.size());
        fprintf(stderr, "%s\n", line);
        *verdict = "different";
        *message = line;
        return kCliExitFailed;
    }
    snprintf(line, sizeof line, "Verify Ok: %zu areas are the same", report.areas.size());
    fprintf(out, "%s\n", line);
    *verdict = "same";
    *message = line;
    return kCliExitSucceeded;
}

void CliVerify_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<VerifyOptions>();
    CLI::App *command = app.add_subcommand("verify", "Compare the unit with what an update with PACKAGE would write");
    command->add_option("PACKAGE", options->packagePath, "Database package (.dkv)")
        ->required()
        ->check(CLI::ExistingFile);
    CLI::Option *national = command->add_flag("--national", options->national,
                                              "Compare with the national package of a province package");
    command
        ->add_option("--provinces", options->provinces,
                     "Comma-separated provinces for the per-province package: their numbers or names (see inspect)")
        ->delimiter(',')
        ->excludes(national);
    CliJobEvents_addOption(command, context);
    command->callback([options, &context] {
        CliJobEvents_started(context, "verify", {{"package", CliJobEvents_text(options->packagePath)}});
        // This stays null when runVerify returns before the comparison runs, e.g. on a bad
        // province or an unopened unit.
        nlohmann::ordered_json verified = nullptr;
        context.exitCode = runVerify(context, *options, &verified);
        CliJobEvents_outcome(context, context.exitCode == kCliExitSucceeded, context.exitCode, "",
                             {{"verify", verified}});
    });
}
