/*
 * Implements the header's helpers on NUL-terminated text, sharing one blank test across trimming,
 * integer parsing and field splitting. trimField narrows a pointer and length without writing, so
 * Text_splitFields can hand back views into the caller's line. Null text inputs give a neutral
 * result: null, -1, 0, false, "" or no change.
 */
#include "base/TextUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Moves start forward and shortens length past blanks at both ends, for example "  ab " with
// length 5 becomes start+2 and length 2. An all-blank field ends at length 0.
void trimField(const char *&start, int &length) {
    while (length > 0 && isBlank(*start)) {
        ++start;
        --length;
    }
    while (length > 0 && isBlank(start[length - 1])) {
        --length;
    }
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

char *Text_duplicate(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = strlen(text);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

int Text_format(char *destination, size_t size, const char *format, ...) {
    if (destination == nullptr || size == 0 || format == nullptr) {
        return -1;
    }
    // Clearing first leaves no stale bytes after the terminator, even when the text is cut short.
    memset(destination, 0, size);
    va_list args;
    va_start(args, format);
    const int result = vsnprintf(destination, size, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have, so a result equal to size means a
    // cut: with size 4, "abcd" gives 4, so -1, and destination keeps "abc".
    return (result < 0 || size_t(result) >= size) ? -1 : result;
}

void Text_trimLeft(char *text) {
    if (text == nullptr) {
        return;
    }
    size_t skip = 0;
    while (text[skip] != '\0' && isBlank(text[skip])) {
        ++skip;
    }
    if (skip > 0) {
        // Source and destination overlap, hence memmove; the +1 carries the terminator along.
        memmove(text, text + skip, strlen(text + skip) + 1);
    }
}

void Text_trimRight(char *text) {
    if (text == nullptr) {
        return;
    }
    size_t length = strlen(text);
    while (length > 0 && isBlank(text[length - 1])) {
        text[--length] = '\0';
    }
}

int32_t Text_parseInt(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    while (isBlank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Wrapping arithmetic: the value of an overlong number is its low 32 bits, never undefined.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + uint32_t(*text - '0');
        ++text;
    }
    // The sign is applied in unsigned arithmetic, so "-2147483648" gives 2147483648 and then
    // -2147483648 without signed overflow.
    return int32_t(negative ? 0u - value : value);
}

int Text_splitFields(const char *starts[kTextMaxFields], int lengths[kTextMaxFields], const char *line, int length) {
    if (line == nullptr) {
        return 0;
    }
    const size_t limit = length > 0 ? size_t(length) : strlen(line);
    if (limit == 0) {
        return 0;
    }
    int count = 0;
    const char *fieldStart = line;
    size_t i = 0;
    // A NUL before limit also ends the scan, so an overstated length stops at the text's end.
    for (; i < limit && line[i] != '\0'; ++i) {
        if (line[i] != ',') {
            continue;
        }
        const char *start = fieldStart;
        int fieldLength = int(line + i - fieldStart);
        trimField(start, fieldLength);
        starts[count] = start;
        lengths[count] = fieldLength;
        // The check runs before the last field is stored: 19 commas fill indexes 0 to 18, and the
        // last field takes index 19.
        if (++count == kTextMaxFields) {
            return 0;
        }
        fieldStart = line + i + 1;
    }
    // A trailing comma leaves an empty last field of length 0.
    const char *start = fieldStart;
    int fieldLength = int(line + i - fieldStart);
    trimField(start, fieldLength);
    starts[count] = start;
    lengths[count] = fieldLength;
    return count + 1;
}

void Text_copyBounded(size_t size, const char *source, char *destination, size_t limit) {
    if (source == nullptr || destination == nullptr || size == 0) {
        return;
    }
    memset(destination, 0, size);
    size_t copied = 0;
    // Stopping at size - 1 keeps the final byte as the NUL the memset wrote.
    while (copied < size - 1 && copied < limit && source[copied] != '\0') {
        destination[copied] = source[copied];
        ++copied;
    }
}

const char *Text_extension(const char *name) {
    if (name == nullptr) {
        return "";
    }
    const char *dot = strrchr(name, '.');
    // "a.b.tar" gives "tar"; "name." gives the empty text after the dot.
    return dot ? dot + 1 : name;
}

bool Text_equalsIgnoreCase(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b)) {
            return false;
        }
    }
    // One text has ended, so they match only if both have, and "ab" against "abc" is false.
    return *a == *b;
}
