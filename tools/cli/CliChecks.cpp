// The command line's option checks and its usage errors, shared by every command.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliUnit.h"

#include "common_k27/ShownText.h"
#include "online/HttpDownload.h"
#include "tools/OutputPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

int CliUsage_error(const std::string &problem) {
    // The one edge of every usage error: what the user typed is named in it, and shown escaped.
    fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(problem).c_str());
    return kCliExitUsage;
}

CLI::Validator CliCheck_fileToWrite() {
    return CLI::Validator([](std::string &path) { return OutputPath_problem(path); }, "FILE");
}

void CliUnit_addServiceOutput(CLI::App *command, CliServiceOutput *output, const char *description) {
    command->add_option("PATH", output->path, std::string(description) + " (- for standard output)")
        ->required()
        ->check(CliCheck_fileToWrite());
    command->add_flag("--force", output->force, "Overwrite PATH when it exists");
    // Once the command's own words are parsed: an existing file is the user's until --force says otherwise.
    command->parse_complete_callback([output] {
        struct stat st;
        if (output->path != "-" && !output->force && lstat(output->path.c_str(), &st) == 0) {
            throw CLI::ValidationError("PATH", output->path + " exists; give --force to overwrite it");
        }
    });
}

CLI::Validator CliCheck_unitImage() {
    return CLI::Validator(
        [](std::string &path) {
            const std::string problem = OutputPath_problem(path);
            struct stat st;
            if (!problem.empty() || lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
                return problem;
            }
            return "no unit image " + path + "; make one with: torvane-cli make-unit " + path;
        },
        "IMAGE");
}

CLI::Validator CliCheck_url() {
    return CLI::Validator(
        [](std::string &url) {
            return HttpDownload_isFetchable(url.c_str()) ? std::string() : "not an http or https address: " + url;
        },
        "URL");
}
