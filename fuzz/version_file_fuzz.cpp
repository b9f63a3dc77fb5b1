// Fuzz target: a version file of arbitrary bytes, as the version server might send it.
#include "fuzz/FuzzInput.h"
#include "online/VersionCheck.h"

#include <string>

namespace {

// The window as the parser sees it: it only shows status texts.
class QuietWindow : public VersionWindow {
public:
    void SetStatusLine(const char *text) override { lastStatus = text; }
    void EnableOpenButton(bool) override {}
    void EnableUpdateButton() override {}
    bool IsUnitConnected() override { return true; }
    void ShowFinalDownloadStatistics() override {}
    void SetDownloadErrorText(const char *) override {}
    std::string TempFolder() override { return "/tmp/"; }
    CHttpDownload *Downloader() override { return nullptr; }
    DownloadSink *DownloadOwner() override { return nullptr; }

    std::string lastStatus;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = FuzzInput_writeFile(data, size);
    if (path.empty()) {
        return 0;
    }
    VersionState state;
    QuietWindow window;
    (void)ParseVersionFile(&state, &window, path.c_str());  // any outcome but a fault is fine
    return 0;
}
