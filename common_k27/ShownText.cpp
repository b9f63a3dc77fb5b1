#include "common_k27/ShownText.h"

#include "base/GbkText.h"

#include <cstdint>
#include <cstdio>

namespace {

bool isC0OrDelete(uint8_t byte) {
    return byte < 0x20 || byte == 0x7F;
}

// A C1 control in UTF-8 is the two bytes C2 80..C2 9F.
bool isC1At(const std::string &text, size_t at) {
    return uint8_t(text[at]) == 0xC2 && at + 1 < text.size() && uint8_t(text[at + 1]) >= 0x80 &&
           uint8_t(text[at + 1]) <= 0x9F;
}

}  // namespace

std::string ShownText_escaped(const std::string &utf8) {
    std::string shown;
    shown.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size(); ++at) {
        const uint8_t byte = uint8_t(utf8[at]);
        char escape[8];
        if (isC0OrDelete(byte)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(byte));
            shown += escape;
        } else if (isC1At(utf8, at)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(uint8_t(utf8[at + 1])));
            shown += escape;
            ++at;
        } else {
            shown += char(byte);
        }
    }
    return shown;
}

std::string ShownText_fromGbk(const char *text, size_t length) {
    return ShownText_escaped(GbkText_shown(text, length));
}

std::string ShownText_fromGbk(const char *text) {
    return ShownText_escaped(GbkText_shown(text));
}

bool ShownText_hasControl(const std::string &utf8) {
    for (size_t at = 0; at < utf8.size(); ++at) {
        if (isC0OrDelete(uint8_t(utf8[at])) || isC1At(utf8, at)) {
            return true;
        }
    }
    return false;
}
