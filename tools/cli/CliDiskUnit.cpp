/*
 * Switches units that storage shows in disk mode over to HID mode, then asks the USB discovery
 * again and again until enough HID units are listed or the deadline passes. CliDiskUnit_hidUnits
 * is both the count that callers take beforehand (hidBefore) and the poll that decides when the
 * wait ends. The outcome records how many units were switched and how many stayed away, and
 * CliDiskUnit_notBackText turns that into the user's message.
 */
#include "tools/cli/CliDiskUnit.h"

#include "common_k27/KV_Usb.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

// Rounds up to whole seconds: 1 ms gives 1, 20000 ms gives 20, 20001 ms gives 21.
long long wholeSeconds(std::chrono::milliseconds span) {
    return (span.count() + 999) / 1000;
}

}  // namespace

// Keeps only the listed ports whose path KV_Usb_isUnitPath accepts, in the discovery's order.
std::vector<UnitPort> CliDiskUnit_hidUnits() {
    std::vector<UnitPort> ports;
    UsbDiscovery_listPorts(&ports);
    std::vector<UnitPort> units;
    for (UnitPort &port : ports) {
        if (KV_Usb_isUnitPath(port.path.c_str())) {
            units.push_back(std::move(port));
        }
    }
    return units;
}

CliDiskSwitch CliDiskUnit_switchAll(RemovableStorage *storage, size_t hidBefore, std::chrono::milliseconds deadline) {
    CliDiskSwitch outcome;
    const std::vector<StorageVolume> volumes = KV_Usb_diskUnits(storage);
    if (volumes.empty()) {
        outcome.units = CliDiskUnit_hidUnits();
        return outcome;
    }
    outcome.switched = int(volumes.size());
    fprintf(stderr, "Switching %d unit%s in disk mode to HID mode (waiting up to %lld s)\n", outcome.switched,
            outcome.switched == 1 ? "" : "s", wholeSeconds(deadline));
    fflush(stderr);
    for (const StorageVolume &volume : volumes) {
        KV_Usb_switchVolume(storage, volume);
    }
    // Example: 1 HID unit before and 2 volumes switched means waiting until 3 are listed.
    const size_t wanted = hidBefore + volumes.size();
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        outcome.units = CliDiskUnit_hidUnits();
        if (outcome.units.size() >= wanted) {
            return outcome;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            break;
        }
        // Sleeps no longer than the time left, so the last poll falls at the deadline itself.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kCliDiskPollInterval, end - now));
    }
    // The loop only ends here with fewer units than wanted, so the subtraction cannot wrap. The
    // cap matters when a unit present before has gone: with hidBefore 2, 1 switched and 1 now
    // listed, 3 - 1 = 2 is capped to 1.
    outcome.missing = int(std::min(volumes.size(), wanted - outcome.units.size()));
    return outcome;
}

std::string CliDiskUnit_notBackText(const CliDiskSwitch &outcome, std::chrono::milliseconds deadline) {
    char text[160];
    snprintf(text, sizeof text, "%d unit%s switched out of disk mode did not come back in HID mode within %lld s",
             outcome.missing, outcome.missing == 1 ? "" : "s", wholeSeconds(deadline));
    return text;
}
