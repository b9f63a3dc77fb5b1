// Fuzz target: a version file of arbitrary bytes, as the version server might send it.
#include "fuzz/FuzzInput.h"
#include "online/VersionCheck.h"

#include <string>

namespace {

// The parser's status line, kept.
class QuietStatus : public VersionStatus {
public:
    void SetStatusLine(const char *text) override { lastStatus = text; }

    std::string lastStatus;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = FuzzInput_writeFile(data, size);
    if (path.empty()) {
        return 0;
    }
    VersionState state;
    QuietStatus status;
    (void)ParseVersionFile(&state, &status, path.c_str());  // any outcome but a fault is fine
    return 0;
}
