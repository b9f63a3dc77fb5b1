// torvane-cli history: the jobs the window and torvane-cli recorded on units, newest first, as a table, JSON or
// CSV, for one unit or since a day.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliFacts.h"

#include "common_k27/ShownText.h"
#include "history/HistoryFormat.h"
#include "history/JobHistory.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <regex>

namespace {

using nlohmann::ordered_json;

// Version of the history's JSON document.
constexpr int kHistoryJsonSchema = 1;

// Filled by CLI11 from --unit, --since, --json and --csv before the callback runs; the shared
// pointer keeps it alive until then, and --csv excluding --json means at most one output form is
// set.
struct HistoryOptions {
    std::string unit;
    std::string since;
    bool json = false;
    bool csv = false;
};

// Each field HistoryFormat_fields gives becomes one key, in that order since ordered_json keeps
// insertion order: a null field becomes JSON null, a number field its count, any other field its
// text.
ordered_json jsonOf(const HistoryJob &job) {
    ordered_json row;
    for (const HistoryField &field : HistoryFormat_fields(job)) {
        row[field.name] = field.null     ? ordered_json(nullptr)
                          : field.number ? ordered_json(field.count)
                                         : ordered_json(field.text);
    }
    return row;
}

// One job on one line: start, kind, outcome, the unit (its serial, else its node or image) and the message.
std::string lineOf(const HistoryJob &job) {
    // The unit column falls back from serial to path, and to "-" when both are empty.
    const std::string unit = !job.unitSerial.empty() ? job.unitSerial : job.unitPath.empty() ? "-" : job.unitPath;
    char head[128];
    // The first three columns are padded to 20, 11 and 11 characters; a longer value pushes the
    // later columns right rather than being cut, unless the whole head passes 127 bytes.
    snprintf(head, sizeof head, "%-20s  %-11s  %-11s  ", ShownText_escaped(job.started).c_str(),
             ShownText_escaped(job.kind).c_str(), HistoryFormat_outcome(job).c_str());
    std::string line = head + ShownText_escaped(unit);
    if (!job.message.empty()) {
        line += "  " + ShownText_escaped(job.message);
    }
    return line;
}

// Builds the filter, reads the jobs, closes the history, then prints one form; the run fails only
// when no history path exists or reading fails.
int runHistory(const CliContext &context, const HistoryOptions &options) {
    HistoryFilter filter;
    // An explicit --unit wins over the unit chosen for the whole tool.
    filter.unit = !options.unit.empty() ? options.unit : context.unitSelector;
    filter.since = options.since;
    const std::string path = JobHistory_path();
    if (path.empty()) {
        fprintf(stderr, "torvane-cli: no history is kept (%s=%s, or no HOME)\n", kHistoryVariable, kHistoryOff);
        return kCliExitFailed;
    }
    JobHistory history;
    std::string warning;
    std::vector<HistoryJob> jobs;
    // The && means the list is read only after the open succeeds; either call can leave its reason
    // in the warning.
    const bool read = JobHistory_open(path, &history, &warning) && JobHistory_list(&history, filter, &jobs, &warning);
    // Closed on every path, including a failed open, before anything is printed.
    JobHistory_close(&history);
    if (!read) {
        fprintf(stderr, "torvane-cli: the history cannot be read: %s\n", ShownText_escaped(warning).c_str());
        return kCliExitFailed;
    }
    // A warning on a successful read goes to stderr and leaves the exit code as success.
    if (!warning.empty()) {
        fprintf(stderr, "torvane-cli: warning: %s\n", ShownText_escaped(warning).c_str());
    }
    if (options.csv) {
        fputs(HistoryFormat_csv(jobs).c_str(), stdout);
    } else if (options.json) {
        // The schema number lets readers check the document's shape; with no jobs the document
        // still holds an empty "jobs" array.
        ordered_json document{{"schema", kHistoryJsonSchema}, {"jobs", ordered_json::array()}};
        for (const HistoryJob &job : jobs) {
            document["jobs"].push_back(jsonOf(job));
        }
        fputs(CliFacts_json(document).c_str(), stdout);
    } else if (jobs.empty()) {
        printf("No jobs recorded\n");
    } else {
        for (const HistoryJob &job : jobs) {
            printf("%s\n", lineOf(job).c_str());
        }
    }
    return kCliExitSucceeded;
}

}  // namespace

void CliHistory_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<HistoryOptions>();
    CLI::App *command = app.add_subcommand("history", "List the jobs recorded on units, newest first");
    command->add_option("--unit", options->unit,
                        "Only the jobs of this unit: its serial, USB port path, node or image");
    command
        ->add_option("--since", options->since,
                     "Only the jobs started on or after this UTC day or time (YYYY-MM-DD or "
                     "YYYY-MM-DDTHH:MM:SSZ)")
        ->check(
            [](const std::string &value) {
                // Compiled once, and regex_match needs the whole value to match: a day without
                // zero padding fails. Only the shape is checked, not whether the month or day
                // exists.
                static const std::regex kDay("[0-9]{4}-[0-9]{2}-[0-9]{2}(T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)?");
                // An empty string tells CLI11 the value passes; any other string is the error it
                // shows.
                return std::regex_match(value, kDay) ? std::string()
                                                     : std::string("--since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ");
            },
            "DATE");
    CLI::Option *json = command->add_flag("--json", options->json, "Print the jobs as JSON");
    command->add_flag("--csv", options->csv, "Print the jobs as CSV")->excludes(json);
    command->callback([options, &context] { context.exitCode = runHistory(context, *options); });
}
