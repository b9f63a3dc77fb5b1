// Verifying a unit against a package: every area the update job would write, laid out by the same
// main-setting check (without anything sent but reads), is read back and compared with the bytes the job
// would send. A unit may keep a scrambled area unscrambled (its own business under the unit contract):
// such an area counts as the same when its bytes are those the unit decodes from what is sent, and its
// line says it is stored in that other form, so it is reported, not hidden.
#pragma once

#include "job/UpdateJobHost.h"
#include "package/PackageDatabase.h"

#include <cstdint>
#include <string>
#include <vector>

struct UnitDevice;

// How one area compares.
enum VerifyState : int32_t {
    VERIFY_SAME = 0,                // the unit holds exactly what the update sends
    VERIFY_DIFFERENT = 1,           // firstDifference is the first address whose byte differs (for a
                                    // scrambled area, in whichever form, as sent or decoded, matches longer)
    VERIFY_STORED_UNSCRAMBLED = 2,  // the unit holds the area's bytes decoded instead of as sent: the same
    VERIFY_READ_FAILED = 3,         // the unit did not answer the read
};

struct VerifyArea {
    std::string name;  // "boot", "program", "voice", ... (the job's own area names)
    uint32_t address;
    uint32_t length;  // bytes the update sends there, 0xFF filler to a multiple of 256 included
    VerifyState state;
    uint32_t firstDifference;  // VERIFY_DIFFERENT only
};

struct VerifyReport {
    std::string refusal;            // the update's error text when it would refuse the package; then no areas
    std::vector<VerifyArea> areas;  // in the order the update writes them
};

// Compares the connected unit with package; provinces is the update's choice, national or a list (which is
// applied to the package). Progress runs over
// every byte read. Fills *report; true when every area is the same (UpdateVerify_isSame).
[[nodiscard]] bool UpdateVerify_run(UnitDevice *device, PackageDatabase *package, const ProvinceChoice &provinces,
                                    VerifyReport *report);

// True when the area holds what the update sends, as sent or decoded (VERIFY_SAME, VERIFY_STORED_UNSCRAMBLED).
bool UpdateVerify_isSame(const VerifyArea &area);

// The text of an area's state: "same", "differs at 0x%X", "same (stored unscrambled)", "read failed".
std::string UpdateVerify_stateText(const VerifyArea &area);
