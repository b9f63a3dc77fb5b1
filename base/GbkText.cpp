#include "base/GbkText.h"

#include <iconv.h>
#include <cerrno>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Runs one conversion; with replace set, an unconvertible or cut-off sequence becomes U+FFFD and
// the next byte is tried, otherwise the conversion stops there. Returns true when nothing was
// replaced or stopped.
bool convert(const char *to, const char *from, const char *text, size_t length, bool replace, std::string *out) {
    out->clear();
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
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
        if (!replace) {
            break;
        }
        out->append(kReplacement);
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    return whole;
}

}  // namespace

int GbkText_toUtf8(const char *text, size_t length, std::string *utf8) {
    if (utf8 == nullptr) {
        return 0;
    }
    const char *end = text ? static_cast<const char *>(memchr(text, '\0', length)) : nullptr;
    const size_t used = text == nullptr ? 0 : end ? size_t(end - text) : length;
    return convert("UTF-8", "GBK", text, used, true, utf8) ? 1 : 0;
}

int GbkText_fromUtf8(const char *text, size_t length, std::string *gbk) {
    if (gbk == nullptr) {
        return 0;
    }
    if (text == nullptr && length > 0) {
        gbk->clear();
        return 0;
    }
    if (!convert("GBK", "UTF-8", text, length, false, gbk)) {
        gbk->clear();
        return 0;
    }
    return 1;
}

std::string GbkText_shown(const char *text, size_t length) {
    std::string utf8;
    GbkText_toUtf8(text, length, &utf8);
    return utf8;
}

std::string GbkText_shown(const char *text) {
    return GbkText_shown(text, text ? strlen(text) : 0);
}
