// torvane-cli make-unit: a simulated unit as it leaves the factory, so that the settings, configure and
// the window's Setting button can be tried without hardware.
#include "tools/cli/CliChecks.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliJobEvents.h"
#include "tools/cli/CliUnit.h"

#include "TorvaneConfig.h"
#include "base/GbkText.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/ShownText.h"
#include "sim/FactoryUnit.h"
#include "sim/SimSerial.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kMiB = 0x100000;
constexpr uint32_t kWriteModeRecord = 0;

struct MakeUnitOptions {
    std::string image;
    uint32_t flashMiB = kSimDefaultFlashSize / kMiB;
    int32_t form = 3;
    bool network = false;
    std::string brand = TorvaneConfig::kBuildBrand;
    std::string serial;  // --serial: the unit's USB serial, kept beside the image
};

// A brand text is shown and stored as it is: control characters would reach the terminal and the log.
bool hasControlCharacter(const std::string &text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Writes one record area and reads it back; true when the unit holds exactly what was sent.
bool writeChecked(UnitDevice *device, uint32_t address, const uint8_t *bytes, uint32_t length) {
    if (!KV_Machine_writeArea(device, address, bytes, length, 0, kWriteModeRecord)) {
        return false;
    }
    std::vector<uint8_t> back(length);
    return KV_Machine_readFlash(device, address, back.data(), length, 0) &&
           std::memcmp(back.data(), bytes, length) == 0;
}

// The factory records into the connected blank unit: main setting (with the extended block), settings
// record, client record last.
bool writeFactoryRecords(UnitDevice *device, const FactoryUnit &factory) {
    uint8_t area[kMainSettingAreaSize];
    std::memset(area, kFlashFiller, sizeof area);
    MainSettingBlock_store(&factory.mainSetting, area, kFlashUnit);
    if (factory.hasExtended) {
        ExtendedBlock_store(&factory.extended, area + kFlashUnit, kFlashUnit);
    }
    return writeChecked(device, kMainSettingAddressClassic, area, sizeof area) &&
           writeChecked(device, kSettingsAddressClassic, factory.settings.bytes, kSettingsRecordSize) &&
           writeChecked(device, kClientAddressClassic, factory.client, sizeof factory.client);
}

int runMakeUnit(const CliContext &context, const MakeUnitOptions &options) {
    std::string brandGbk;
    if (options.brand.empty() || hasControlCharacter(options.brand) ||
        GbkText_fromUtf8(options.brand.data(), options.brand.size(), &brandGbk) != 1 || brandGbk.size() > 255) {
        return CliUsage_error("--brand takes 1 to 255 bytes of GBK text without control characters");
    }
    FactoryUnit factory;
    if (!FactoryUnit_make(options.flashMiB * kMiB, options.form, brandGbk, options.network, &factory)) {
        return CliUsage_error("make-unit: these records cannot be made");
    }
    // The image is this command's from before it has a name to the end: created locked, kept open and
    // locked while the records are written, and removed on a failure only while its name is still its own.
    std::string failure;
    CliUnit unit;
    unit.sim = SimUnit_createUnit(options.image.c_str(), options.flashMiB * kMiB, uint32_t(context.bootVersion),
                                  &failure);
    if (unit.sim == nullptr) {
        fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(failure).c_str());
        return kCliExitFailed;
    }
    const std::shared_ptr<SimUnit> made = unit.sim;
    bool written = CliUnit_open(context, &unit) && unit.accepted && writeFactoryRecords(unit.device, factory);
    // The serial's file is made last: a unit that is not made whole leaves neither file behind.
    if (written && !options.serial.empty() && !SimSerial_write(options.image, options.serial, &failure)) {
        fprintf(stderr, "torvane-cli: %s\n", ShownText_escaped(failure).c_str());
        written = false;
    }
    if (!written) {
        SimUnit_removeImage(made.get());
    }
    CliUnit_close(&unit);
    const std::string shown = ShownText_escaped(options.image);
    if (!written) {
        fprintf(stderr, "torvane-cli: the factory records could not be written into %s\n", shown.c_str());
        return kCliExitFailed;
    }
    fprintf(CliJobEvents_resultStream(context), "Made %s: %u MiB, settings form %d%s, brand %s%s\n", shown.c_str(),
            options.flashMiB, options.form, options.network ? ", network settings" : "", options.brand.c_str(),
            options.serial.empty() ? "" : (", serial " + options.serial).c_str());
    return kCliExitSucceeded;
}

}  // namespace

void CliMakeUnit_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<MakeUnitOptions>();
    CLI::App *command = app.add_subcommand("make-unit", "Make a simulated unit as it leaves the factory");
    command->add_option("IMAGE", options->image, "Image file to create (must not exist)")
        ->required()
        ->check(CliCheck_fileToWrite());
    command->add_option("--flash-size", options->flashMiB, "Flash size in MiB")
        ->check(CLI::Range(kSimImageMinSize / kMiB, kSimImageMaxSize / kMiB));
    command->add_option("--settings-form", options->form, "Form of the settings record")
        ->check(CLI::Range(kFactoryFormLowest, kFactoryFormHighest));
    command->add_flag("--network", options->network, "Give the unit the factory's network settings");
    command->add_option("--brand", options->brand, "Client brand the unit is made for");
    command
        ->add_option("--serial", options->serial,
                     "USB serial of the unit (printable ASCII, at most 126 characters), kept in IMAGE.serial")
        ->check(
            [](const std::string &value) {
                return SimSerial_isValid(value) ? std::string()
                                                : std::string("--serial takes 1 to 126 printable ASCII characters");
            },
            "SERIAL");
    CliJobEvents_addOption(command, context);
    command->callback([options, &context] {
        CliJobEvents_started(context, "make-unit", {{"image", CliJobEvents_text(options->image)}});
        context.exitCode = runMakeUnit(context, *options);
        const bool made = context.exitCode == kCliExitSucceeded;
        // What was made; null for a unit that was not.
        const nlohmann::ordered_json unit =
            made ? nlohmann::ordered_json{{"image", CliJobEvents_text(options->image)},
                                          {"flashSize", options->flashMiB * kMiB},
                                          {"settingsForm", options->form},
                                          {"network", options->network},
                                          {"brand", CliJobEvents_text(options->brand)},
                                          {"serial", options->serial.empty()
                                                         ? nlohmann::ordered_json(nullptr)
                                                         : nlohmann::ordered_json(CliJobEvents_text(options->serial))}}
                 : nlohmann::ordered_json(nullptr);
        CliJobEvents_outcome(context, made, context.exitCode, "", {{"unit", unit}});
    });
}
