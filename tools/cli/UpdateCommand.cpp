// torvane-cli update: one update job with a local package, the province choice given on the command line.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliUnit.h"

#include "app/UpdateJob.h"
#include "platform/TempFolder.h"

#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace {

// The province dialog takes 1 to 12 provinces.
constexpr size_t kMostProvinces = 12;

struct UpdateOptions {
    std::string packagePath;
    bool national = false;
    std::vector<int> provinces;
};

// The headless window of one update job: progress and failures on standard error, success on standard
// output, the province question answered from the command line.
class CliUpdateHost final : public UpdateJobHost {
public:
    CliUpdateHost(const UpdateOptions &options, UnitDevice *device) : m_device(device) {
        m_window.localPackagePath = options.packagePath;
        if (!options.provinces.empty()) {
            m_window.provinceMode = 1;
            for (int index : options.provinces) {
                m_window.provinceSelection[index] = 1;
            }
        }
    }

    void SetCommandsEnabled(bool) override {}
    void SetProgressText(const char *text) override {
        if (text[0] != '\0') {
            fprintf(stderr, "%s\n", text);
        }
    }
    void SetProgressRange(uint32_t, uint32_t) override {}
    void SetProgressPosition(uint32_t) override {}
    // --provinces is the dialog ended with OK; --national or neither option is the answer No (mode 0).
    int32_t AskProvinces() override { return 0; }
    void ShowMessage(const char *text, const char *, UpdateMessageIcon icon) override {
        m_succeeded = icon == UPDATE_ICON_INFORMATION;
        fflush(stderr);
        fprintf(m_succeeded ? stdout : stderr, "%s\n", text);
        m_shown = true;
    }
    bool IsClosing() override { return false; }
    bool IsUnitConnected() override { return UnitDevice_isConnected(m_device); }
    UpdateJobSnapshot Snapshot() override { return m_window; }
    std::string TempFolder() override { return Platform_tempFolder(); }
    void ClearDownloadErrorText() override {}
    std::string DownloadErrorText() override { return ""; }
    void JobEnded() override {}

    bool succeeded() const { return m_shown && m_succeeded; }

private:
    UnitDevice *m_device;
    UpdateJobSnapshot m_window;
    bool m_shown = false;
    bool m_succeeded = false;
};

int runUpdate(const CliContext &context, const UpdateOptions &options) {
    if (options.provinces.size() > kMostProvinces ||
        std::set<int>(options.provinces.begin(), options.provinces.end()).size() != options.provinces.size()) {
        fprintf(stderr, "torvane-cli: --provinces takes 1 to %zu different province indexes\n", kMostProvinces);
        return 1;
    }
    CliUnit unit;
    if (!CliUnit_open(context, &unit)) {
        CliUnit_close(&unit);
        return 1;
    }
    if (!unit.accepted) {
        // As the Update button: a refused unit is not kept connected.
        fprintf(stderr, "%s\n", kCliNoHardware);
        CliUnit_close(&unit);
        return 1;
    }
    CliUpdateHost host(options, unit.device);
    RunUpdateJob(&host, unit.device, nullptr);
    const bool saved = CliUnit_close(&unit);
    return host.succeeded() && saved ? 0 : 1;
}

}  // namespace

void CliUpdate_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<UpdateOptions>();
    CLI::App *command = app.add_subcommand("update", "Write a database package into the unit");
    command->add_option("PACKAGE", options->packagePath, "Database package (.dkv)")->required();
    CLI::Option *national =
        command->add_flag("--national", options->national, "Write the national package of a province package");
    command->add_option("--provinces", options->provinces,
                        "Comma-separated province indexes 0..33 for the per-province package")
        ->delimiter(',')
        ->check(CLI::Range(0, kProvinceCount - 1))
        ->excludes(national);
    command->callback([options, &context] { context.exitCode = runUpdate(context, *options); });
}
