#include "base/GbkText.h"

#include <iconv.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

void appendReplacement(uint8_t, std::string *utf8) {
    utf8->append(kReplacement);
}

enum Conversion {
    CONVERTED_WHOLE,    // every byte converted
    CONVERTED_PART,     // something was marked, or the conversion stopped
    CONVERTER_MISSING,  // the C library has no such converter; *out is empty
};

// Runs one conversion; with mark set, the first byte of an unconvertible or cut-off sequence is handed to
// mark and the next byte is tried, otherwise the conversion stops there.
Conversion convert(const char *to, const char *from, const char *text, size_t length,
                   void (*mark)(uint8_t byte, std::string *out), std::string *out) {
    out->clear();
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return CONVERTER_MISSING;
    }
    bool whole = true;
    char *in = const_cast<char *>(text);
    size_t inLeft = length;
    char chunk[256];
    while (inLeft > 0) {
        char *outPosition = chunk;
        size_t outLeft = sizeof chunk;
        const size_t result = iconv(converter, &in, &inLeft, &outPosition, &outLeft);
        out->append(chunk, size_t(outPosition - chunk));
        if (result != size_t(-1) || errno == E2BIG) {
            continue;
        }
        whole = false;
        if (mark == nullptr) {
            break;
        }
        mark(uint8_t(*in), out);
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    return whole ? CONVERTED_WHOLE : CONVERTED_PART;
}

}  // namespace

int GbkText_toUtf8(const char *text, size_t length, std::string *utf8) {
    return GbkText_toUtf8Marking(text, length, &appendReplacement, utf8);
}

int GbkText_toUtf8Marking(const char *text, size_t length, void (*mark)(uint8_t byte, std::string *utf8),
                          std::string *utf8) {
    if (utf8 == nullptr || mark == nullptr) {
        return 0;
    }
    const char *end = text ? static_cast<const char *>(memchr(text, '\0', length)) : nullptr;
    const size_t used = text == nullptr ? 0 : end ? size_t(end - text) : length;
    const Conversion conversion = convert("UTF-8", "GBK", text, used, mark, utf8);
    if (conversion == CONVERTER_MISSING) {
        // ASCII reads the same in both; every other byte is marked, so nothing is lost unseen.
        for (size_t at = 0; at < used; ++at) {
            if (uint8_t(text[at]) < 0x80) {
                utf8->push_back(text[at]);
            } else {
                mark(uint8_t(text[at]), utf8);
            }
        }
    }
    return conversion == CONVERTED_WHOLE ? 1 : 0;
}

int GbkText_fromUtf8(const char *text, size_t length, std::string *gbk) {
    if (gbk == nullptr) {
        return 0;
    }
    if (text == nullptr && length > 0) {
        gbk->clear();
        return 0;
    }
    if (convert("GBK", "UTF-8", text, length, nullptr, gbk) != CONVERTED_WHOLE) {
        gbk->clear();
        return 0;
    }
    return 1;
}

std::string GbkText_shown(const char *text, size_t length) {
    std::string utf8;
    (void)GbkText_toUtf8(text, length, &utf8);  // shown whatever was replaced
    return utf8;
}

std::string GbkText_shown(const char *text) {
    return GbkText_shown(text, text ? strlen(text) : 0);
}
