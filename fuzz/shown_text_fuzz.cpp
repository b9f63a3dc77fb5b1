// Fuzz target: the texts a unit or a package reports, as torvane-cli prints them in text lines and in JSON.
// The oracle: no text line carries a control character, a bidirectional control or a byte that is not UTF-8;
// every JSON document parses and carries the same texts as the text lines; escaping what is shown again
// changes nothing; and a text that needs no escape is shown unchanged.
//
//     shown_text_fuzz --make-seeds DIR   writes hostile names (ESC, newline, 0xFF, C1, U+202E, GBK) into DIR
//     shown_text_fuzz DIR [libFuzzer options]
//
// Input: one control byte, then the texts. Control & 3 chooses where they go: 0 a unit (the first four bytes its
// board name, the rest its client record), 1 the network texts of a unit's settings (each text a length byte and
// that many bytes: APN, user, server, port), 2 and 3 one text shown as UTF-8 and as GBK (a package's client or
// province name, a serial number, a path).
#include "TorvaneConfig.h"
#include "base/Bytes.h"
#include "base/Log.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDevice.h"
#include "common_k27/UnitRecords.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "sim/FactoryUnit.h"
#include "tools/cli/CliFacts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using nlohmann::ordered_json;

// A text as the tool shows it: nothing left to escape.
void checkShown(const std::string &text, const char *where) {
    FuzzCheck(ShownText_escaped(text) == text, where);
    FuzzCheck(!ShownText_hasControl(text), where);
}

// Text output: whole lines, none of which holds anything left to escape.
void checkLines(const std::string &output) {
    FuzzCheck(!output.empty() && output.back() == '\n', "text output ends with a line end");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        checkShown(line, "a text line holds a control character or a byte that is not UTF-8");
    }
}

// A JSON document parses and is the facts it was made of (so nothing in them was replaced on the way).
ordered_json checkJson(const ordered_json &facts) {
    const std::string document = CliFacts_json(facts);
    ordered_json parsed = ordered_json::parse(document, nullptr, false);
    FuzzCheck(!parsed.is_discarded(), "the JSON output does not parse");
    FuzzCheck(parsed.value("schema", 0) == kCliJsonSchema, "the JSON output does not carry its schema");
    parsed.erase("schema");
    FuzzCheck(parsed == facts, "the JSON output does not carry the texts as shown");
    return parsed;
}

// The text output holds the line "label" + value.
void checkLine(const std::string &output, const char *label, const std::string &value) {
    FuzzCheck(output.find(std::string("\n") + label + value + "\n") != std::string::npos ||
                  output.rfind(std::string(label) + value + "\n", 0) == 0,
              "the text line does not show what the JSON output shows");
}

void unitTexts(const uint8_t *data, size_t size) {
    static UnitDevice *device = UnitDevice_create(nullptr, nullptr, nullptr, nullptr);
    uint8_t board[4] = {};
    std::memcpy(board, data, std::min<size_t>(size, 4));
    MainSettingBlock_setWord(&device->mainSetting, MAIN_SETTING_BOARD_NAME, Bytes_u32(board, 4, 0));
    std::memset(device->clientRecord.bytes, 0, sizeof device->clientRecord.bytes);
    if (size > 4) {
        std::memcpy(device->clientRecord.bytes, data + 4, std::min(size - 4, sizeof device->clientRecord.bytes));
    }
    const ordered_json facts = CliFacts_unit(device, true, true, std::string());
    const ordered_json parsed = checkJson(facts);
    const std::string text = CliFacts_unitText(facts);
    checkLines(text);
    checkLine(text, "Board name         ", parsed["boardName"].get<std::string>());
    checkLine(text, "Client             ", parsed["client"].get<std::string>());
}

void networkTexts(const uint8_t *data, size_t size) {
    static FactoryUnit unit;
    static const bool made = FactoryUnit_make(8u << 20, 3, TorvaneConfig::kBuildBrand, true, &unit);
    FuzzCheck(made, "the factory unit is made");
    SettingsEdit edit;
    (void)SettingsEdit_open(&edit, &unit.settings, &unit.extended, 3, TorvaneConfig::kBuildBrand);  // form 3: opens
    size_t at = 0;
    for (int field : {NETWORK_APN, NETWORK_USER, NETWORK_SERVER, NETWORK_PORT}) {
        const size_t length = at < size ? std::min<size_t>(data[at], size - at - 1) : 0;
        edit.stored[field] = at < size ? std::string(reinterpret_cast<const char *>(data + at + 1), length) : "";
        at += length + 1;
    }
    const ordered_json facts = CliFacts_settings(edit);
    const ordered_json parsed = checkJson(facts);
    const std::string text = CliFacts_settingsText(facts);
    checkLines(text);
    checkLine(text, "APN                ", parsed["network"]["apn"].get<std::string>());
    checkLine(text, "User               ", parsed["network"]["user"].get<std::string>());
    checkLine(text, "Server             ", parsed["network"]["server"].get<std::string>());
    checkLine(text, "Port               ", parsed["network"]["port"].get<std::string>());
}

void oneText(const uint8_t *data, size_t size) {
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string shown = ShownText_escaped(raw);
    checkShown(shown, "an escaped text holds something left to escape");
    // A text that is valid UTF-8 (as the JSON writer judges it) and holds no control is shown as it is.
    bool utf8 = true;
    try {
        (void)ordered_json(raw).dump();
    } catch (const ordered_json::type_error &) {
        utf8 = false;
    }
    FuzzCheck(shown == raw || !utf8 || ShownText_hasControl(raw), "a text with nothing to escape was changed");
    FuzzCheck(shown != raw || utf8, "a text that is not UTF-8 was shown unchanged");
    const std::string gbk = ShownText_fromGbk(raw.data(), raw.size());
    checkShown(gbk, "a GBK text as shown holds something left to escape");
    checkJson(ordered_json{{"client", gbk}, {"name", shown}});
}

int makeSeeds(const char *folder) {
    const std::string names[] = {
        std::string("K27\xff"),
        std::string("K2\x9b"
                    "7"),
        std::string("\x1b[2J"),
        std::string("a\nBoot version       9999"),
        std::string("\xc2\x9b"
                    "2J"),
        std::string("abc\xe2\x80\xae"
                    "fdp"),
        std::string("\xe2\x81\xa6x\xe2\x81\xa9"),
        std::string("del\x7f"),
        std::string("TQA \xB1\xB1\xBE\xA9"),
    };
    int count = 0;
    for (const std::string &name : names) {
        for (uint8_t control = 0; control < 3; ++control) {
            std::string input(1, char(control));
            if (control == 1) {
                for (int field = 0; field < 4; ++field) {
                    input += char(name.size());
                    input += name;
                }
            } else {
                input += name;
                if (control == 0) {
                    input += name;  // as board name and as client
                }
            }
            std::ofstream out(std::string(folder) + "/seed" + std::to_string(count++), std::ios::binary);
            out << input;
            if (!out.flush()) {
                return 1;
            }
        }
    }
    return 0;
}

void dropRecord(uint32_t, const char *, int32_t, const char *, uint32_t, int32_t, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Log_setSink(dropRecord, 0);
    FuzzInput_handleMakeSeeds(*argc, *argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    switch (data[0] & 3) {
    case 0:
        unitTexts(data + 1, size - 1);
        break;
    case 1:
        networkTexts(data + 1, size - 1);
        break;
    default:
        oneText(data + 1, size - 1);
        break;
    }
    return 0;
}
