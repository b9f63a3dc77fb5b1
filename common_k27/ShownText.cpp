#include "common_k27/ShownText.h"

#include "base/GbkText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The valid UTF-8 character at text[at]: its length (1..4) and code point, or 0 when the bytes there are
// not one (the decoder JSON writers use takes exactly these).
size_t characterAt(const std::string &text, size_t at, uint32_t *codePoint) {
    const uint8_t lead = uint8_t(text[at]);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80;  // the second byte's range, narrowed for the leads that could start an invalid form
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // overlong below U+0800
        high = lead == 0xED ? 0x9F : 0xBF;  // surrogates U+D800..U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // overlong below U+10000
        high = lead == 0xF4 ? 0x8F : 0xBF;  // past U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    uint32_t value = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = uint8_t(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    *codePoint = value;
    return length;
}

bool isC0OrDelete(uint32_t codePoint) {
    return codePoint < 0x20 || codePoint == 0x7F;
}

// C1 controls and the bidirectional embeddings, overrides and isolates.
bool isWideControl(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendByteEscape(uint8_t byte, std::string *shown) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(byte));
    shown->append(escape);
}

}  // namespace

std::string ShownText_escaped(const std::string &text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = characterAt(text, at, &codePoint);
        if (length == 0 || isC0OrDelete(codePoint)) {
            // An invalid byte is escaped alone; the bytes after it are read afresh.
            appendByteEscape(uint8_t(text[at]), &shown);
            ++at;
            continue;
        }
        if (isWideControl(codePoint)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(codePoint));
            shown.append(escape);
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

std::string ShownText_fromGbk(const char *text, size_t length) {
    std::string utf8;
    (void)GbkText_toUtf8Marking(text, length, &appendByteEscape, &utf8);  // shown whatever was marked
    return ShownText_escaped(utf8);
}

std::string ShownText_fromGbk(const char *text) {
    return ShownText_fromGbk(text, text ? strlen(text) : 0);
}

bool ShownText_hasControl(const std::string &utf8) {
    for (size_t at = 0; at < utf8.size();) {
        uint32_t codePoint = 0;
        const size_t length = characterAt(utf8, at, &codePoint);
        if (length != 0 && (isC0OrDelete(codePoint) || isWideControl(codePoint))) {
            return true;
        }
        at += length == 0 ? 1 : length;
    }
    return false;
}
