/*
 * Picks the single unit a unit command drives. CliSelect_resolve collects the units in HID mode,
 * first switching disk-mode units on storage when none are in HID mode. It then takes the only
 * unit present, or filters the units through CliSelect_matches against context->unitSelector. The
 * chosen unit lands in context->unitPath and context->unitPort for the command to open later. A
 * missing or ambiguous choice prints the connected units on standard error and gives a usage exit
 * code.
 */
#include "tools/cli/CliSelect.h"

#include "tools/cli/CliDiskUnit.h"
#include "tools/cli/CliFacts.h"

#include <cstdio>
#include <filesystem>
#include <set>

namespace {

void printPorts(const std::vector<UnitPort> &ports) {
    for (const UnitPort &port : ports) {
        fprintf(stderr, "  %s\n", CliFacts_portLine(port).c_str());
    }
}

}  // namespace

// A command named here that declares --all drives one unit only while --all is absent, so "update
// --all" gives false.
bool CliSelect_drivesOneUnit(const CLI::App *command) {
    static const std::set<std::string> kUnitCommands = {"info",        "update",   "verify",   "write-info",
                                                        "dump-server", "settings", "configure"};
    if (kUnitCommands.count(command->get_name()) == 0) {
        return false;
    }
    const CLI::Option *all = command->get_option_no_throw("--all");
    return all == nullptr || all->count() == 0;
}

bool CliSelect_matches(const UnitPort &port, const std::string &selector) {
    if (selector.empty()) {
        return false;
    }
    // Empty serials and port paths never match, and a port whose portPath is kVirtualPortPath is
    // not compared by port path at all.
    if (selector == port.path || selector == port.node || (!port.serial.empty() && selector == port.serial) ||
        (!port.portPath.empty() && port.portPath != kVirtualPortPath && selector == port.portPath)) {
        return true;
    }
    // The same file named another way (a relative path, a link).
    std::error_code error;
    // The error_code overload does not throw: a selector naming no existing file just gives false.
    return std::filesystem::equivalent(selector, port.node, error) && !error;
}

int CliSelect_resolve(CliContext *context, RemovableStorage *storage, std::chrono::milliseconds deadline,
                      std::string *problem) {
    std::vector<UnitPort> units = CliDiskUnit_hidUnits();
    // Only when no unit is in HID mode are disk-mode units switched. One that misses the deadline
    // fails the command rather than being passed over.
    if (units.empty()) {
        const CliDiskSwitch outcome = CliDiskUnit_switchAll(storage, 0, deadline);
        if (outcome.missing > 0) {
            *problem = CliDiskUnit_notBackText(outcome, deadline);
            return kCliExitFailed;
        }
        units = outcome.units;
    }
    // With no --unit, zero units leaves unitPath empty so the command reports no hardware; one
    // unit is taken; two or more are refused.
    if (context->unitSelector.empty()) {
        if (units.size() > 1) {
            fprintf(stderr, "Units connected:\n");
            printPorts(units);
            *problem = "several units are connected; choose one with --unit";
            return kCliExitUsage;
        }
        context->unitPath = units.empty() ? std::string() : units.front().path;
        context->unitPort = units.empty() ? UnitPort() : units.front();
        return kCliExitSucceeded;
    }
    std::vector<UnitPort> chosen;
    for (const UnitPort &unit : units) {
        if (CliSelect_matches(unit, context->unitSelector)) {
            chosen.push_back(unit);
        }
    }
    // A selector matching two units (a shared image file, say) is refused like one matching none.
    if (chosen.size() == 1) {
        context->unitPath = chosen.front().path;
        context->unitPort = chosen.front();
        return kCliExitSucceeded;
    }
    fprintf(stderr, "Units connected:%s\n", units.empty() ? " none" : "");
    printPorts(units);
    *problem = (chosen.empty() ? "no unit matches --unit " : "more than one unit matches --unit ") +
               context->unitSelector;
    return kCliExitUsage;
}
