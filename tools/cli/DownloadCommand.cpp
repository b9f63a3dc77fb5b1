// download URL TARGET: one download with the tool's downloader, its messages printed one per line.
#include "tools/cli/CliCommands.h"

#include "online/HttpDownload.h"
#include "platform/CurlHttp.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

namespace {

struct DownloadOptions {
    std::string url;
    std::string target;
    uint32_t resume = 0;
    double maxRate = 0;
    std::string user;
    std::string password;
    std::string proxy;
};

// Prints every message as it is posted: "START length offset", "PERCENT p", "SPEED s bytes",
// "DONE code detail".
class PrintingSink : public DownloadSink {
public:
    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
        switch (message) {
        case UM_DOWNLOAD_START:
            printf("START %" PRIu64 " %" PRIu64 "\n", wParam, lParam);
            break;
        case UM_DOWNLOAD_PERCENT:
            printf("PERCENT %" PRIu64 "\n", wParam);
            break;
        case UM_DOWNLOAD_SPEED:
            printf("SPEED %" PRIu64 " %" PRIu64 "\n", wParam, lParam);
            break;
        case UM_DOWNLOAD_DONE:
            doneCode = int32_t(wParam);
            printf("DONE %" PRId32 " %" PRIu64 "\n", doneCode, lParam);
            break;
        default:
            break;
        }
        fflush(stdout);
    }
    int32_t doneCode = -1;
};

}  // namespace

void CliDownload_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<DownloadOptions>();
    CLI::App *command = app.add_subcommand("download", "Fetch URL into TARGET with the tool's downloader");
    command->add_option("URL", options->url, "Address of the file (http:// is assumed without a scheme)")
        ->required();
    command->add_option("TARGET", options->target, "Local file that receives the body")->required();
    command->add_option("--resume", options->resume, "Keep this many bytes of TARGET and fetch the rest");
    command->add_option("--max-rate", options->maxRate, "Average rate limit in bytes per millisecond");
    CLI::Option *user = command->add_option("--user", options->user, "Server user name");
    CLI::Option *password = command->add_option("--password", options->password, "Server password");
    user->needs(password);
    password->needs(user);
    command->add_option("--proxy", options->proxy, "Use this proxy (HOST:PORT) instead of the system's settings");
    command->callback([&context, options] {
        CurlHttpSession session;
        CHttpDownload downloader(&session);
        PrintingSink sink;
        DownloadInfo info;
        info.owner = &sink;
        info.url = options->url;
        info.targetPath = options->target;
        info.userName = options->user;
        info.password = options->password;
        if (!options->proxy.empty()) {
            info.accessType = DOWNLOAD_ACCESS_PROXY;
            info.proxyServer = options->proxy;
        }
        info.maxRate = options->maxRate;
        info.resumeOffset = options->resume;
        downloader.SetInfo(info);
        const std::string refusal = downloader.Start(true);
        downloader.Stop();
        if (!refusal.empty()) {
            fprintf(stderr, "%s%s", refusal.c_str(), refusal.back() == '\n' ? "" : "\n");
            context.exitCode = 1;
            return;
        }
        context.exitCode = sink.doneCode == DOWNLOAD_OK ? 0 : 1;
    });
}
