/*
 * Builds the facts that torvane-cli prints about a unit, its port, a disk-mode volume and its
 * settings as ordered_json objects, and renders those objects as aligned text lines or as JSON
 * text. Each builder passes every text it takes from the unit or the system through ShownText,
 * either escaped or converted from GBK, before storing it. Each *Text function reads back the
 * object made by its matching builder, key by key, so the keys and their types must stay in step
 * between each pair. ordered_json keeps keys in the order they are inserted, which is the order
 * they appear in the output.
 */
#include "tools/cli/CliFacts.h"

#include "common_k27/KV_Machine.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDate.h"
#include "common_k27/UnitRecords.h"
#include "settings/CarrierTable.h"

#include <cstdarg>
#include <cstdio>

namespace {

using nlohmann::ordered_json;

// One printf-formatted line.
std::string line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the full length even when the output is cut short. When that length does not
// fit in 1024 bytes, the text is formatted a second time into a string of exactly that length. For
// example, a 1500-character result gives a 1501-byte buffer, which is then trimmed to 1500.
std::string line(const char *format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // A formatting error still yields a line end, so the caller's text keeps one line per field.
    if (length < 0) {
        return "\n";
    }
    if (size_t(length) < sizeof text) {
        return std::string(text, size_t(length));
    }
    std::string whole(size_t(length) + 1, '\0');
    // The first vsnprintf consumed the va_list, so it has to be started again before the second
    // pass.
    va_start(arguments, format);
    std::vsnprintf(whole.data(), whole.size(), format, arguments);
    va_end(arguments);
    // This drops the NUL that vsnprintf wrote into the extra byte.
    whole.resize(size_t(length));
    return whole;
}

// A data date as the window's title shows it ("yyyymmdd"); null when the unit carries none (erased flash).
ordered_json dateFact(const CalendarRecord &date) {
    char text[16];
    UnitDate_text(date, text, sizeof text);
    // An empty text from UnitDate_text is taken to mean the unit carries no date.
    return text[0] != '\0' ? ordered_json(text) : ordered_json(nullptr);
}

// A date fact as a text line shows it: empty when absent.
std::string dateShown(const ordered_json &fact) {
    return fact.is_null() ? "" : fact.get<std::string>();
}

// Null marks a setting the unit does not have; textOr later shows a placeholder for it.
ordered_json optionalInt(bool shown, int32_t value) {
    return shown ? ordered_json(value) : ordered_json(nullptr);
}

ordered_json optionalBool(bool shown, bool value) {
    return shown ? ordered_json(value) : ordered_json(nullptr);
}

// A null value shows none, a boolean shows on or off, and a string shows as it is. Any other value
// goes through dump, so the number 9 shows as "9" and -5 as "-5".
std::string textOr(const ordered_json &value, const char *none) {
    if (value.is_null()) {
        return none;
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "on" : "off";
    }
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

ordered_json CliFacts_port(const UnitPort &port) {
    // An empty text becomes null rather than "", so the JSON can tell an absent port path or
    // serial apart from a present one.
    const auto nullable = [](const std::string &text) {
        return text.empty() ? ordered_json(nullptr) : ordered_json(ShownText_escaped(text));
    };
    return {
        {"path", ShownText_escaped(port.node)}, {"port", nullable(port.portPath)}, {"serial", nullable(port.serial)}};
}

ordered_json CliFacts_diskUnit(const StorageVolume &volume) {
    return {{"path", ShownText_escaped(volume.device)},
            {"port", nullptr},
            {"serial", nullptr},
            {"mode", "disk mode"},
            {"mountPoint", ShownText_escaped(volume.root)}};
}

std::string CliFacts_portLine(const UnitPort &port) {
    std::string line = ShownText_escaped(port.node);
    line += "  port " + (port.portPath.empty() ? std::string("-") : ShownText_escaped(port.portPath));
    line += "  serial " + (port.serial.empty() ? std::string("-") : ShownText_escaped(port.serial));
    return line;
}

// The buffer is 8 bytes. KV_Machine_boardNameText is given this size and fills it, and the result
// is then converted from GBK.
std::string CliFacts_boardName(const UnitDevice *device) {
    char board[8];
    KV_Machine_boardNameText(device, board, sizeof board);
    return ShownText_fromGbk(board);
}

ordered_json CliFacts_unit(const UnitDevice *device, bool found, bool accepted, const std::string &serial) {
    // The buffer is one byte larger than kClientRecordSize.
    char client[kClientRecordSize + 1];
    KV_Machine_clientName(device, client, sizeof client);
    ordered_json out;
    out["connected"] = found;
    out["accepted"] = accepted;
    out["serial"] = serial.empty() ? ordered_json(nullptr) : ordered_json(ShownText_escaped(serial));
    // device is dereferenced here without a check, so a null device is not allowed.
    out["bootVersion"] = device->bootVersion;
    out["flashSize"] = device->flashSize;
    out["layout502"] = device->layout502;
    out["settingsVersion"] = device->settingsVersion;
    out["mainSettingValid"] = MainSettingBlock_hasMarker(&device->mainSetting);
    out["boardName"] = CliFacts_boardName(device);
    out["programVersion"] = MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_PROGRAM_VERSION);
    out["client"] = ShownText_fromGbk(client);
    out["gpsDate"] = dateFact(device->gpsDate);
    out["voiceDate"] = dateFact(device->voiceDate);
    out["radarMuteDate"] = dateFact(device->radarMuteDate);
    return out;
}

std::string CliFacts_unitText(const ordered_json &facts) {
    std::string text;
    // This reads every key that CliFacts_unit sets, with the same types. A null serial prints as
    // "-", and an absent date prints as an empty value.
    text += line("Connected          %s\n", facts["connected"].get<bool>() ? "yes" : "no");
    text += line("Accepted           %s\n", facts["accepted"].get<bool>() ? "yes" : "no");
    text += line("Serial             %s\n",
                 facts["serial"].is_null() ? "-" : facts["serial"].get<std::string>().c_str());
    text += line("Boot version       %u\n", facts["bootVersion"].get<uint32_t>());
    text += line("Flash size         %u bytes\n", facts["flashSize"].get<uint32_t>());
    text += line("502 layout         %u\n", facts["layout502"].get<uint32_t>());
    text += line("Settings version   %d\n", facts["settingsVersion"].get<int32_t>());
    text += line("Main setting       %s\n", facts["mainSettingValid"].get<bool>() ? "valid" : "absent");
    text += line("Board name         %s\n", facts["boardName"].get<std::string>().c_str());
    text += line("Program version    %u\n", facts["programVersion"].get<uint32_t>());
    text += line("Client             %s\n", facts["client"].get<std::string>().c_str());
    text += line("GPS data date      %s\n", dateShown(facts["gpsDate"]).c_str());
    text += line("Voice data date    %s\n", dateShown(facts["voiceDate"]).c_str());
    text += line("Radar mute date    %s\n", dateShown(facts["radarMuteDate"]).c_str());
    return text;
}

ordered_json CliFacts_settings(const SettingsEdit &edit) {
    ordered_json out;
    out["form"] = edit.form;
    ordered_json bands = ordered_json::array();
    // The loop uses one index i for the band table entry, for bandEnabled and for the "index"
    // field.
    for (int32_t i = 0; i < edit.bands.count; ++i) {
        bands.push_back(
            {{"index", i}, {"label", ShownText_fromGbk(edit.bands.bands[i].label)}, {"enabled", edit.bandEnabled[i]}});
    }
    out["bands"] = bands;
    out["timeZone"] = optionalInt(edit.zoneShown, edit.zone);
    out["daytimeHour"] = optionalInt(edit.dayShown, edit.dayHour);
    out["nighttimeHour"] = optionalInt(edit.nightShown, edit.nightHour);
    out["twelveHour"] = optionalBool(edit.twelveHourShown, edit.twelveHour);
    out["frequencyDisplay"] = optionalBool(edit.frequencyShown, edit.frequency);
    out["miles"] = optionalBool(edit.milesShown, edit.miles);
    if (edit.networkShown) {
        // The operator the settings dialog opens on: the one whose APN is stored, else "Others".
        const int32_t row = edit.carrierRow >= 0 && edit.carrierRow < kCarrierRowCount ? edit.carrierRow
                                                                                       : kCarrierRowCount - 1;
        // A carrierRow below 0, or at or past kCarrierRowCount, falls back to the table's last
        // row. For example, -1 gives row kCarrierRowCount - 1. The four stored texts are converted
        // from GBK as they are.
        out["network"] = {{"carrier", ShownText_fromGbk(CarrierTable[row].name)},
                          {"apn", ShownText_fromGbk(edit.stored[NETWORK_APN].c_str())},
                          {"user", ShownText_fromGbk(edit.stored[NETWORK_USER].c_str())},
                          {"server", ShownText_fromGbk(edit.stored[NETWORK_SERVER].c_str())},
                          {"port", ShownText_fromGbk(edit.stored[NETWORK_PORT].c_str())}};
    } else {
        out["network"] = nullptr;
    }
    return out;
}

std::string CliFacts_settingsText(const ordered_json &facts) {
    std::string text;
    // "Band " plus an index left-aligned in 13 columns makes 18 characters, the same width as the
    // other labels. This puts the band label in the same column as every other value, and the
    // label is padded to 28 columns before on or off.
    text += line("Settings form      %d\n", facts["form"].get<int>());
    for (const ordered_json &band : facts["bands"]) {
        text += line("Band %-13d %-28s %s\n", band["index"].get<int>(), band["label"].get<std::string>().c_str(),
                     band["enabled"].get<bool>() ? "on" : "off");
    }
    // Absent numeric settings print "none", while absent on/off settings print "not offered".
    text += line("Time zone          %s\n", textOr(facts["timeZone"], "none").c_str());
    text += line("Daytime start      %s\n", textOr(facts["daytimeHour"], "none").c_str());
    text += line("Nighttime start    %s\n", textOr(facts["nighttimeHour"], "none").c_str());
    text += line("12-hour clock      %s\n", textOr(facts["twelveHour"], "not offered").c_str());
    text += line("Frequency display  %s\n", textOr(facts["frequencyDisplay"], "not offered").c_str());
    text += line("Miles per hour     %s\n", textOr(facts["miles"], "not offered").c_str());
    const ordered_json &network = facts["network"];
    // Without network settings a single line stands for all five network fields.
    if (network.is_null()) {
        text += "Network            none\n";
        return text;
    }
    text += line("Carrier            %s\n", network["carrier"].get<std::string>().c_str());
    text += line("APN                %s\n", network["apn"].get<std::string>().c_str());
    text += line("User               %s\n", network["user"].get<std::string>().c_str());
    text += line("Server             %s\n", network["server"].get<std::string>().c_str());
    text += line("Port               %s\n", network["port"].get<std::string>().c_str());
    return text;
}

std::string CliFacts_json(const ordered_json &facts) {
    // The document is created with "schema" first, and any "schema" key in facts is skipped. This
    // keeps the constant value, and its place at the head of the document, from being overwritten.
    // If facts is not an object, the document holds only "schema".
    ordered_json document{{"schema", kCliJsonSchema}};
    if (facts.is_object()) {
        for (const auto &[key, value] : facts.items()) {
            if (key != "schema") {
                document[key] = value;
            }
        }
    }
    // With ensure_ascii false, UTF-8 is written as it is. The replace handler turns invalid UTF-8
    // into U+FFFD; without it, dump would throw.
    return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string CliFacts_jsonLine(const ordered_json &event) {
    // An indent of -1 gives compact output. dump escapes control characters inside strings, so the
    // only line end is the one appended here.
    return event.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}
