/*
 * Writes a job command's "started" and "outcome" events only when --json was given and a progress
 * display is attached; otherwise each call writes nothing. The fixed fields come first and the
 * caller's details are merged after them.
 */
#include "tools/cli/CliJobEvents.h"

#include "common_k27/ShownText.h"

void CliJobEvents_addOption(CLI::App *command, CliContext &context) {
    command->add_flag("--json", context.jsonLines,
                      "Write the job's events as JSON Lines on standard output (see docs/json.md); words for "
                      "people go to standard error");
}

namespace {

// A details value that is not an object, such as null, adds nothing. A details key equal to a
// fixed one overwrites that field in its place.
void emit(const CliContext &context, nlohmann::ordered_json event, const nlohmann::ordered_json &details) {
    if (!context.jsonLines || context.progress == nullptr) {
        return;
    }
    if (details.is_object()) {
        for (const auto &[key, value] : details.items()) {
            event[key] = value;
        }
    }
    CliProgress_event(context.progress, event);
}

}  // namespace

void CliJobEvents_started(const CliContext &context, const char *command, const nlohmann::ordered_json &details) {
    emit(context, {{"event", "started"}, {"command", command}}, details);
}

void CliJobEvents_outcome(const CliContext &context, bool succeeded, int exitCode, const std::string &message,
                          const nlohmann::ordered_json &details) {
    emit(context,
         {{"event", "outcome"},
          {"succeeded", succeeded},
          {"exitCode", exitCode},
          {"message", CliJobEvents_text(message)}},
         details);
}

FILE *CliJobEvents_resultStream(const CliContext &context) {
    // With --json, standard output carries events only, so result words move to standard error.
    return context.jsonLines ? stderr : stdout;
}

nlohmann::ordered_json CliJobEvents_text(const std::string &text) {
    // An empty text becomes JSON null rather than "".
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(ShownText_escaped(text));
}
