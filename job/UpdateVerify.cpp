/*
 * Reads back from a connected unit every area an update would write and compares it with the bytes
 * the update would send, giving one VerifyArea per area and an overall verdict. UpdateVerify_run
 * runs the same checks and layout as the update job, and a package the job would refuse yields
 * only a refusal text. The run then builds Expected entries: through planAreas, or as just the app
 * flag and program for a program-only package. Their byte pointers borrow the caller's stack
 * buffers and the package. compareArea reads each area in 64 KiB pieces under one progress run,
 * comparing bytes as sent and, for scrambled areas, as decoded by a scrambler carried across
 * pieces.
 */
#include "job/UpdateVerify.h"

#include "base/TextUtil.h"
#include "common_k27/KV_Machine.h"
#include "job/UpdateJob.h"
#include "package/Scramble.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Bytes read per command: a multiple of 256 and of 4 (the scrambler's word), small next to the 64 reports
// a frame cannot hold anyway.
constexpr uint32_t kReadChunk = 64 * 1024;
// Read modes handed to KV_Machine_readFlash for each piece; the literals 1 and 0 in planAreas'
// table and the boot's writeOption are passed the same way.
constexpr uint32_t kReadModeRecord = 0;
constexpr uint32_t kReadModeData = 1;

// One area the update writes: its bytes as sent (the 0xFF filler to 256 not included).
struct Expected {
    const char *name;
    uint32_t address;
    // Borrowed, not owned: it points into the package or into a buffer of UpdateVerify_run, so it
    // must stay valid until compareArea has read the area.
    const uint8_t *bytes;
    uint32_t length;
    bool scrambled;
    uint32_t mode;
};

// Offset of the first byte where a and b (n bytes each) differ; n when they do not.
uint32_t firstDifferent(const uint8_t *a, const uint8_t *b, uint32_t n) {
    // std::mismatch stops at the first unequal pair; with no difference its first iterator is a +
    // n, so the result is n.
    return uint32_t(std::mismatch(a, a + n, b).first - a);
}

// Compares one area, reading it in pieces. A scrambled area that differs as sent is also compared with
// what the unit decodes from it (a reset scrambler), which a unit may keep instead.
VerifyArea compareArea(UnitDevice *device, const Expected &expected) {
    // The area is read over its padded length, so the filler after the payload is checked as well.
    const uint32_t padded = uint32_t(Flash_wholeUnits(expected.length));
    VerifyArea area{expected.name, expected.address, padded, VERIFY_SAME, 0};
    std::unique_ptr<uint8_t[]> read(new uint8_t[kReadChunk]);
    std::unique_ptr<uint8_t[]> sent(new uint8_t[kReadChunk]);
    std::unique_ptr<uint8_t[]> decoded(new uint8_t[kReadChunk]);
    ScrambleState scramble;
    // Reset once for the whole area, so the decoder's state runs on from piece to piece as over
    // one stream.
    Scramble_reset(&scramble);
    bool rawSame = true;
    // An unscrambled area starts with this false, so it never takes the decoded path and
    // decodedDifference stays 0.
    bool decodedSame = expected.scrambled;
    uint32_t decodedDifference = 0;
    for (uint32_t done = 0; done < padded; done += kReadChunk) {
        const uint32_t n = std::min(kReadChunk, padded - done);
        if (!KV_Machine_readFlash(device, expected.address + done, read.get(), n, expected.mode)) {
            // A failed read ends the area at once: firstDifference stays 0 and the remaining
            // pieces are not read.
            area.state = VERIFY_READ_FAILED;
            return area;
        }
        // This is the share of the piece taken from expected.bytes. For example, with length 70000
        // padded to 70144, the piece at done 65536 has n 4608 and payload 4464, which leaves 144
        // bytes of filler.
        const uint32_t payload = done < expected.length ? std::min(n, expected.length - done) : 0;
        std::memset(sent.get(), kFlashFiller, n);
        if (payload != 0) {
            std::memcpy(sent.get(), expected.bytes + done, payload);
        }
        // Only the first raw difference is kept; later pieces still feed the decoded comparison.
        if (rawSame && std::memcmp(read.get(), sent.get(), n) != 0) {
            rawSame = false;
            area.firstDifference = expected.address + done + firstDifferent(read.get(), sent.get(), n);
        }
        if (decodedSame) {
            std::memcpy(decoded.get(), sent.get(), n);
            // Only payload bytes are decoded, so the filler is compared as filler in both forms.
            Scramble_decode(&scramble, payload, decoded.get());
            if (std::memcmp(read.get(), decoded.get(), n) != 0) {
                decodedSame = false;
                decodedDifference = expected.address + done + firstDifferent(read.get(), decoded.get(), n);
            }
        }
    }
    // With rawSame the state stays VERIFY_SAME even when the decoded form differed.
    if (!rawSame) {
        area.state = decodedSame ? VERIFY_STORED_UNSCRAMBLED : VERIFY_DIFFERENT;
        // A unit that keeps the area decoded differs where its decoded bytes stop matching, not at the
        // first byte the scrambling changes: the later of the two first differences is the one to show.
        area.firstDifference = std::max(area.firstDifference, decodedDifference);
    }
    return area;
}

// The areas a completed plan writes, in the order the job writes them (data areas, program, boot, client).
void planAreas(const UnitDevice *device, const UpdatePlan &plan, const UpdateLayout &layout,
               const PackageDatabase *package, uint8_t *mainArea, uint8_t *erased, uint8_t *appFlag,
               std::vector<Expected> *areas) {
    // A fixed layout compares both main-setting copies, in record mode, against the all-filler
    // erased buffer.
    if (layout.fixedLayout) {
        // Both main-setting copies are erased.
        areas->push_back(
            {"main setting", kMainSettingAddressClassic, erased, kMainSettingAreaSize, false, kReadModeRecord});
        areas->push_back(
            {"main setting 502", kMainSettingAddress502, erased, kMainSettingAreaSize, false, kReadModeRecord});
    } else {
        if (plan.layout502 != 0) {
            areas->push_back(
                {"classic main setting", kMainSettingAddressClassic, erased, kFlashUnit, false, kReadModeData});
        }
        // mainArea must arrive filled with kFlashFiller. Only its first unit, and the second when
        // the extended block is marked, are written here, so the rest is compared as filler.
        MainSettingBlock_store(&layout.image, mainArea, kFlashUnit);
        if (layout.extendedMarked) {
            ExtendedBlock_store(&layout.extended, mainArea + kFlashUnit, kFlashUnit);
        }
        areas->push_back({"main setting", plan.layout502 != 0 ? kMainSettingAddress502 : kMainSettingAddressClassic,
                          mainArea, kMainSettingAreaSize, false, kReadModeRecord});
    }
    const struct {
        const char *name;
        const PlanArea *area;
        bool scrambled;
        uint32_t mode;
    } data[] = {
        {"voice", &plan.voice, false, 1},
        {"radar mute", &plan.radarMute, true, 1},
        {"update tool", &plan.updateTool, false, 0},
        {"oled", &plan.oled, true, 1},
        {"gps", &plan.gps, true, 1},
    };
    for (const auto &step : data) {
        // An area of size 0 is one the plan does not write and is left out.
        if (step.area->size != 0) {
            areas->push_back(
                {step.name, step.area->address, step.area->payload, step.area->size, step.scrambled, step.mode});
        }
    }
    if (plan.programFlag != 0) {
        const ProgramEntry *entry = PackageDatabase_findProgram(
            package, MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_BOARD_NAME));
        // If the board's program or its app flag cannot be produced, neither area is listed, and
        // nothing here reports it.
        if (entry != nullptr && entry->payload != nullptr && KV_Machine_appFlag(entry, appFlag)) {
            areas->push_back({"app flag", kAppFlagAddress, appFlag, kAppFlagSize, false, kReadModeData});
            areas->push_back(
                {"program", kAppAddress, entry->payload, entry->payloadSize, entry->scrambled != 0, kReadModeData});
        }
    }
    if (plan.bootFlag != 0) {
        areas->push_back({"boot", kBootAddress, package->boot.payload, package->boot.size, package->boot.scrambled != 0,
                          uint32_t(package->boot.writeOption)});
    }
    if (UpdateJob_writesClient(device, &plan)) {
        areas->push_back({"client", plan.layout502 != 0 ? kClientAddress502 : kClientAddressClassic, package->client,
                          kPackageClientSize, false, kReadModeRecord});
    }
}

// Appends two spaces and the shown code unless the code is 0; for example, text "X" with code 7
// gives "X  7".
std::string refusalText(const char *text, int32_t code) {
    char suffix[24] = "";
    if (code != 0) {
        Text_format(suffix, sizeof suffix, "  %d", int(code));
    }
    return std::string(text) + suffix;
}

}  // namespace

bool UpdateVerify_run(UnitDevice *device, PackageDatabase *package, const ProvinceChoice &provinces,
                      VerifyReport *report) {
    // Cleared first, so a refusal leaves the area list empty, as VerifyReport promises.
    report->refusal.clear();
    report->areas.clear();
    if (package == nullptr || !UpdateJob_isForThisBuild(package)) {
        report->refusal = kUpdateOpenFailed;
        return false;
    }
    UpdatePlan plan{};
    UpdateJob_requestAll(&plan);
    // Provinces apply only when the package has regions and a list was chosen; the selection
    // changes the package itself.
    if (package->province.regionCount != 0 && provinces.kind == PROVINCES_LIST) {
        if (!PackageDatabase_selectProvinces(package, provinces.selection)) {
            report->refusal = kUpdateOpenFailed;
            return false;
        }
        plan.provinceFlag = 1;
    }
    UpdateLayout layout{};
    // These buffers back the Expected entries and must outlive the comparison loop below.
    uint8_t mainArea[kMainSettingAreaSize];
    uint8_t erased[kMainSettingAreaSize];
    uint8_t appFlag[kAppFlagSize];
    std::memset(mainArea, kFlashFiller, sizeof mainArea);
    std::memset(erased, kFlashFiller, sizeof erased);
    std::vector<Expected> areas;
    // A program-only package skips KV_Machine_layOut and is verified on the app flag and program
    // alone.
    if (UpdateJob_isProgramOnly(package)) {
        plan.programFlag = 1;
        const ProgramEntry *entry = PackageDatabase_findProgram(
            package, MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_BOARD_NAME));
        if (entry == nullptr || entry->payload == nullptr || !KV_Machine_appFlag(entry, appFlag)) {
            report->refusal = kUpdateFailed;
            return false;
        }
        areas.push_back({"app flag", kAppFlagAddress, appFlag, kAppFlagSize, false, kReadModeData});
        areas.push_back(
            {"program", kAppAddress, entry->payload, entry->payloadSize, entry->scrambled != 0, kReadModeData});
    } else {
        const int32_t result = KV_Machine_layOut(device, &plan, package, &layout);
        if (result != KV_CHECK_OK) {
            report->refusal = refusalText(UpdateJob_checkErrorText(result), UpdateJob_shownCheckCode(result));
            return false;
        }
        if (plan.voice.size == 0) {
            report->refusal = kUpdateFailed;
            return false;
        }
        planAreas(device, plan, layout, package, mainArea, erased, appFlag, &areas);
    }

    // Summed in 64 bits over the padded lengths, then clamped to UINT32_MAX for Progress_begin.
    uint64_t total = 0;
    for (const Expected &area : areas) {
        total += Flash_wholeUnits(area.length);
    }
    Progress_prepare(device, PROGRESS_MODE_CALLER, nullptr);
    Progress_begin(device, uint32_t(std::min<uint64_t>(total, UINT32_MAX)));
    bool same = true;
    for (const Expected &area : areas) {
        // compareArea runs before the && test, so every area is read and reported even after one
        // differs.
        report->areas.push_back(compareArea(device, area));
        same = same && UpdateVerify_isSame(report->areas.back());
    }
    Progress_finish(device);
    return same;
}

bool UpdateVerify_isSame(const VerifyArea &area) {
    // A unit that keeps a scrambled area in decoded form still counts as holding the update.
    return area.state == VERIFY_SAME || area.state == VERIFY_STORED_UNSCRAMBLED;
}

std::string UpdateVerify_stateText(const VerifyArea &area) {
    switch (area.state) {
    case VERIFY_SAME:
        return "same";
    case VERIFY_DIFFERENT: {
        char text[32];
        Text_format(text, sizeof text, "differs at 0x%X", area.firstDifference);
        return text;
    }
    case VERIFY_STORED_UNSCRAMBLED:
        return "same (stored unscrambled)";
    // Covers VERIFY_READ_FAILED and any value outside the enum.
    default:
        return "read failed";
    }
}
